#pragma once

#include <cstdint>
#include <utility>

#include <QString>

#include "app/command.h"

class QWidget;

namespace quorvel::widgets {
class Control;
}

namespace quorvel::app {

// What the widgets of every region ask of the window: run a command, wire an element to one,
// give it a tooltip, and the text size of the moment. Each region's host adds what that region
// reads. Main thread only.
class Host {
 public:
  virtual ~Host() = default;

  virtual void execute(const Command& command) = 0;
  // A shared control runs `command` on a click, Enter or Space.
  virtual void on_activate(widgets::Control* control, Command command) = 0;
  // Any element: a click, or Enter or Space while it has focus, runs the command.
  virtual void on_activate(QWidget* element, Command command) = 0;
  // A one-line tooltip in the palette's text colour.
  virtual void tooltip(QWidget* anchor, const QString& text) = 0;
  // The settings record's font size.
  virtual std::uint8_t font_size() const = 0;
};

// A region's host that hands the window's part (commands, activation, tooltips) on to the
// window's own host; a room's link adds what its region reads.
template <typename Region = Host>
class WindowRelay : public Region {
 public:
  void execute(const Command& command) override { window_host().execute(command); }
  void on_activate(widgets::Control* control, Command command) override {
    window_host().on_activate(control, std::move(command));
  }
  void on_activate(QWidget* element, Command command) override {
    window_host().on_activate(element, std::move(command));
  }
  void tooltip(QWidget* anchor, const QString& text) override {
    window_host().tooltip(anchor, text);
  }

 protected:
  virtual Host& window_host() const = 0;
};

}  // namespace quorvel::app
