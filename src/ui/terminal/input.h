#pragma once

#include <cstdint>
#include <string>

#include <QPointF>

#include "terminal_engine/engine.h"

class QKeyEvent;
class QMimeData;
class QMouseEvent;
class QWheelEvent;
class QWidget;

namespace quorvel::terminal {

class Session;
class TerminalSelection;
struct GridGeometry;

// Turns what the user does in a terminal view into what its session sends: keys through the
// engine's encoding, mouse reports and wheel turns where the program tracks the mouse (and
// selections where it does not), pastes from the clipboard and the primary selection, and
// dropped files as quoted paths. Main thread only.
class TerminalInput final {
 public:
  TerminalInput(QWidget& view, Session& session, TerminalSelection& selection,
                const GridGeometry& grid)
      : view_(view), session_(session), selection_(selection), grid_(grid) {}

  // Whether the terminal takes the key before the application's shortcuts see it.
  bool takes_shortcut(const QKeyEvent& event) const;
  // False when the key passes on to the application.
  bool key_press(const QKeyEvent& event);
  bool key_release(const QKeyEvent& event);
  bool key_down(const terminal_engine::Keystroke& keystroke);

  void mouse_press(const QMouseEvent& event);
  void mouse_move(const QMouseEvent& event);
  void mouse_release(const QMouseEvent& event);
  void wheel(const QWheelEvent& event);
  // Sends one mouse report at a point in view coordinates, when the program tracks the mouse.
  void report_mouse(vt::mouse::Action action, std::uint8_t button, std::uint16_t modifiers,
                    QPointF position);

  // Whether a drag carries files the view takes.
  static bool takes_drop(const QMimeData& data);
  void drop(const QMimeData& data);

 private:
  // Clipboard text, refused over 1 MiB.
  void paste(const std::string& text);
  // Pastes the window system's primary selection (a middle click).
  void paste_selection(bool shift);
  // The horizontal position a report gives: whole-pixel cells unless the program asked for
  // pixel positions.
  float report_x(QPointF at);

  QWidget& view_;
  Session& session_;
  TerminalSelection& selection_;
  const GridGeometry& grid_;
  // The fraction of a line left over from wheel turns.
  float wheel_remainder_ = 0;
  // A press went to the program; its release is due.
  bool mouse_pressed_ = false;
};

}  // namespace quorvel::terminal
