#pragma once

#include <cstdint>
#include <optional>

#include <QWidget>

#include "ui/chat/state.h"

class QLabel;

namespace quorvel::widgets {
class TextButton;
}

namespace quorvel::chat_ui {

// A chat card that embeds a live terminal: the agent-controls card ("agent-controls-card", with
// "restart-agent" and "hide-agent-controls") or the command panel ("chat-command", with
// "hide-chat-command"). Both offer "show-command-terminal" when the terminal is on screen
// elsewhere, since a terminal view is never drawn twice. Main thread only.
class ControlsCard final : public QWidget {
  Q_OBJECT
 public:
  enum class Kind : std::uint8_t { AgentControls, Command };
  ControlsCard(ColumnHost& host, std::uint64_t chat, Kind kind, QWidget* parent);

  void sync(const std::optional<TerminalCard>& card, const ColumnState& state);
  // Where the terminal view goes.
  QWidget* terminal_box() const { return box_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ColumnHost& host_;
  Kind kind_;
  std::optional<TerminalCard> card_;
  QColor fill_, border_;
  QLabel* title_;
  QLabel* note_;
  widgets::TextButton* restart_ = nullptr;
  widgets::TextButton* hide_;
  widgets::TextButton* open_;
  QWidget* box_;
  QLabel* connecting_;
};

}  // namespace quorvel::chat_ui
