#pragma once

#include <array>

#include <QWidget>

#include "app/host.h"
#include "app/onboarding/onboarding.h"
#include "theme/palette.h"

class QLabel;
class QScrollArea;

namespace quorvel::widgets {
class TextButton;
}
namespace quorvel::app::workspaces {
class TextLine;
}

namespace quorvel::app::onboarding {

class Card;

// What the guide's screen reads of the first run and asks of the window. Main thread only.
class ScreenHost : public Host {
 public:
  virtual const std::optional<Onboarding>& onboarding() const = 0;
  virtual const FennowSetup& fennow_setup() const = 0;
  // The profile editor's form, made under `parent`.
  virtual QWidget* profile_form(QWidget* parent) = 0;
  virtual void focus_active() = 0;
};

// The first-run guide's screen ("onboarding-scroll" and what it holds): the profile form, the
// provider rows or the tour page, the error line and the footer. It keeps no state; `sync`
// draws the guide as it is. Main thread only.
class Screen final : public QWidget {
  Q_OBJECT
 public:
  Screen(ScreenHost& host, QWidget* region);

  void sync(const theme::Palette& palette);

 private:
  struct ProviderRow {
    Card* row = nullptr;
    QLabel* mark = nullptr;
    QLabel* name = nullptr;
    widgets::TextButton* connect = nullptr;
    widgets::TextButton* guide = nullptr;
  };

  ScreenHost& host_;
  QScrollArea* scroll_;
  QLabel* eyebrow_;
  QLabel* heading_;
  QLabel* body_;

  QWidget* profile_;

  QWidget* connect_;
  std::array<ProviderRow, 4> rows_{};
  QLabel* connect_note_;

  QWidget* tour_;
  Card* card_;
  QLabel* icon_;
  QLabel* example_;
  QLabel* note_;
  QLabel* fennow_status_;
  widgets::TextButton* retry_;

  QLabel* error_;
  QWidget* footer_;
  widgets::TextButton* back_;
  widgets::TextButton* cancel_;
  widgets::TextButton* next_;
};

}  // namespace quorvel::app::onboarding
