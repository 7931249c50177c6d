#pragma once

#include <cstdint>

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include "agent_records/provider.h"
#include "theme/palette.h"
#include "ui/chat/state.h"

class QLabel;

namespace quorvel::chat_ui {

// The phase in [0, 1) of the 2.4-second loop at `elapsed_ms`.
double loop_phase(std::int64_t elapsed_ms);
// The four looping animations at phase `t`.
double glow_amount(double t);  // 0…1, drives the glow's blur and opacity
double orbit_angle(double t);  // radians
double pulse_top(double t);    // the sprite's top inset, px
double bar_opacity(double t, int bar);

// The working status strip ("agent-status"): the animated badge, the title, the estimate and
// the energy bars. While shown it asks for at most 24 frames a second, and each frame repaints
// only the badge and the bars, never the rest of the window. Main thread only.
class StatusStrip final : public QWidget {
  Q_OBJECT
 public:
  StatusStrip(std::uint64_t chat, QWidget* parent);

  void sync(const Strip& strip, agent::Provider provider, const QColor& colour,
            const theme::Palette& palette, int size);
  // Animation frames painted so far, for tests.
  int frames() const { return frames_; }
  QWidget* badge() const { return badge_; }
  QWidget* energy() const { return energy_; }
  bool animating() const { return timer_.isActive(); }
  double phase() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void tick();

  QWidget* badge_;
  QWidget* energy_;
  QLabel* title_;
  QLabel* time_left_;
  QWidget* row_;
  QTimer timer_;
  QElapsedTimer clock_;
  int frames_ = 0;
  friend class Badge;
  friend class Energy;

 public:
  // What the painters read.
  agent::Provider provider = agent::Provider::Codex;
  QColor colour;
};

}  // namespace quorvel::chat_ui
