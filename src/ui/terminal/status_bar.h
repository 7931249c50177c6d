#pragma once

#include <functional>

#include <QString>
#include <QWidget>

#include "theme/palette.h"

namespace quorvel::terminal {

class ReconnectButton;

// The line along the bottom of a terminal view while its program has exited or its connection
// failed: the status text, cut with an ellipsis, and "Reconnect terminal" where that can help.
// Main thread only.
class TerminalStatusBar final : public QWidget {
 public:
  TerminalStatusBar(std::function<void()> reconnect, QWidget* parent);

  void set(const QString& text, bool reconnect, const theme::Palette& palette);
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  theme::Palette palette_;
  ReconnectButton* reconnect_;
};

}  // namespace quorvel::terminal
