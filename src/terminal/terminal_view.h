#pragma once

#include <optional>
#include <string>

#include <QWidget>

#include "theme/palette.h"

namespace quorvel::terminal {

// A terminal view of a tab or of the dock. Waits on the runtime client and terminals, which
// give it its engine, its runtime connection and its drawing. Main thread only.
class TerminalView : public QWidget {
 public:
  explicit TerminalView(QWidget* parent = nullptr) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
  }

  // The runtime terminal it is attached to, once the runtime confirms it.
  const std::optional<std::string>& address() const { return address_; }
  const std::string& title() const { return title_; }

  // Recolours the view.
  void set_theme(theme::Theme theme) { theme_ = theme; }
  theme::Theme theme() const { return theme_; }
  // Asks the runtime to close its terminal.
  void request_close() { closing_ = true; }
  bool closing() const { return closing_; }

 private:
  std::optional<std::string> address_;
  std::string title_;
  theme::Theme theme_ = theme::Theme::Dark;
  bool closing_ = false;
};

}  // namespace quorvel::terminal
