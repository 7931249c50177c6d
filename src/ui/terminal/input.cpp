/*
 * Turns Qt key, mouse, wheel, clipboard and drop events into calls on the terminal session. A key
 * event becomes a Keystroke, and the answer of key_action decides whether it copies, pastes, types
 * text, is encoded for the program or passes on to the application. The left button either reports
 * to a program that tracks the mouse or drags a selection, and Shift at the press chooses the
 * selection. A press that went to the program sets mouse_pressed_, which later moves and the
 * release follow. Modes are read from the engine when an event arrives, because the program can
 * change them between events.
 */
#include "ui/terminal/input.h"

#include <cmath>
#include <filesystem>
#include <optional>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWheelEvent>
#include <QWidget>

#include "attachments/attachments.h"
#include "terminal/keys.h"
#include "terminal/session.h"
#include "ui/terminal/geometry.h"
#include "ui/terminal/selection.h"

namespace quorvel::terminal {

namespace {

using terminal_engine::Keystroke;

// Counted in UTF-8 bytes, not characters: a text of exactly 1,048,576 bytes still passes.
constexpr std::size_t kPasteLimit = 1'048'576;

// The engine's name of a key the window system reports.
std::string key_name(const QKeyEvent& event) {
  // Qt gives "a" and "A" the same key code, so a letter's name is lower case and Shift shows in
  // the modifiers and the typed text.
  const int key = event.key();
  if (key >= Qt::Key_A && key <= Qt::Key_Z)
    return std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
  if (key >= Qt::Key_0 && key <= Qt::Key_9)
    return std::string(1, static_cast<char>('0' + (key - Qt::Key_0)));
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
    return "f" + std::to_string(key - Qt::Key_F1 + 1);
  switch (key) {
    case Qt::Key_Space:
      return "space";
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return "enter";
    // Qt reports Shift+Tab as a key of its own; both share one name and the Shift modifier tells
    // them apart.
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return "tab";
    case Qt::Key_Backspace:
      return "backspace";
    case Qt::Key_Delete:
      return "delete";
    case Qt::Key_Escape:
      return "escape";
    case Qt::Key_Home:
      return "home";
    case Qt::Key_End:
      return "end";
    case Qt::Key_Insert:
      return "insert";
    case Qt::Key_PageUp:
      return "pageup";
    case Qt::Key_PageDown:
      return "pagedown";
    case Qt::Key_Up:
      return "up";
    case Qt::Key_Down:
      return "down";
    case Qt::Key_Left:
      return "left";
    case Qt::Key_Right:
      return "right";
    case Qt::Key_QuoteLeft:
      return "`";
    case Qt::Key_Backslash:
      return "\\";
    case Qt::Key_BracketLeft:
      return "[";
    case Qt::Key_BracketRight:
      return "]";
    case Qt::Key_Comma:
      return ",";
    case Qt::Key_Equal:
      return "=";
    case Qt::Key_Minus:
      return "-";
    case Qt::Key_Period:
      return ".";
    case Qt::Key_Apostrophe:
      return "'";
    case Qt::Key_Semicolon:
      return ";";
    case Qt::Key_Slash:
      return "/";
    default:
      break;
  }
  // Other keys are named by the one character they type, if any.
  const QString text = event.text();
  // A control character, or a character of two UTF-16 units, gives an empty name; its text is
  // still handed to keystroke() beside the name.
  if (text.size() == 1 && text[0].isPrint())
    return text.toLower().toStdString();
  return {};
}

Modifiers modifiers_of(Qt::KeyboardModifiers m) {
  // Filled by position: control, alt, shift, then Meta.
  return {m.testFlag(Qt::ControlModifier), m.testFlag(Qt::AltModifier),
          m.testFlag(Qt::ShiftModifier), m.testFlag(Qt::MetaModifier)};
}

// The key under a shifted punctuation symbol on a US keyboard.
std::optional<Qt::Key> unshifted(Qt::Key symbol) {
  switch (symbol) {
    case Qt::Key_Less:
      return Qt::Key_Comma;
    case Qt::Key_Greater:
      return Qt::Key_Period;
    case Qt::Key_Bar:
      return Qt::Key_Backslash;
    case Qt::Key_Question:
      return Qt::Key_Slash;
    case Qt::Key_Colon:
      return Qt::Key_Semicolon;
    case Qt::Key_QuoteDbl:
      return Qt::Key_Apostrophe;
    case Qt::Key_BraceLeft:
      return Qt::Key_BracketLeft;
    case Qt::Key_BraceRight:
      return Qt::Key_BracketRight;
    case Qt::Key_Plus:
      return Qt::Key_Equal;
    case Qt::Key_Underscore:
      return Qt::Key_Minus;
    case Qt::Key_AsciiTilde:
      return Qt::Key_QuoteLeft;
    default:
      // Letters need no entry, since Qt reports them under the same key with and without Shift.
      return std::nullopt;
  }
}

Keystroke keystroke_of(const QKeyEvent& event) {
  return keystroke(key_name(event), event.text().toStdString(), modifiers_of(event.modifiers()));
}

// Mouse modifier bits: shift 1, control 2, alt 4, platform 8.
std::uint16_t mouse_modifiers(Qt::KeyboardModifiers m) {
  // Going through keystroke() gives mouse reports the same reading of the modifiers as keys. Shift
  // and alt together make 1 + 4 = 5.
  const terminal_engine::Keystroke k = keystroke({}, {}, modifiers_of(m));
  return static_cast<std::uint16_t>((k.shift ? 1 : 0) | (k.control ? 2 : 0) | (k.alt ? 4 : 0) |
                                    (k.platform ? 8 : 0));
}

}  // namespace

// Asks the same key_action as key_down, so a key claimed here is one that key_down then uses up.
bool TerminalInput::takes_shortcut(const QKeyEvent& event) const {
  return key_action(keystroke_of(event)) != KeyAction::PassOn;
}

bool TerminalInput::key_press(const QKeyEvent& event) {
  Keystroke keystroke = keystroke_of(event);
  if (event.isAutoRepeat())
    keystroke.action = vt::key::Action::Repeat;
  if (key_down(keystroke))
    return true;
  // Control alone belongs to the shell here, so Control with Shift reaches the application's
  // Control shortcut that no binding of its own took.
  if (kOs == Os::Other && keystroke.platform && view_.window()) {
    const auto key = static_cast<Qt::Key>(event.key());
    // Shift turns the punctuation key under it into another symbol ("Ctrl+Shift+," arrives as
    // "<"): the shortcut is looked up under the symbol first, then under the unshifted key.
    QList<QKeySequence> plain{QKeySequence(QKeyCombination(Qt::ControlModifier, key))};
    if (const auto base = unshifted(key))
      plain.append(QKeySequence(QKeyCombination(Qt::ControlModifier, *base)));
    for (const QKeySequence& sequence : plain)
      for (QAction* action : view_.window()->actions())
        if (action->isEnabled() && action->shortcuts().contains(sequence)) {
          action->trigger();
          return true;
        }
  }
  return false;
}

bool TerminalInput::key_release(const QKeyEvent& event) {
  // Releases reach only a program that asked for key events; a held key's repeats come as
  // release and press pairs, of which the press tells.
  Keystroke keystroke = keystroke_of(event);
  keystroke.action = vt::key::Action::Release;
  const KeyAction action = key_action(keystroke);
  // Flag 2 is the request for key events. A copy, a paste or a key passed on sent the program no
  // press, so its release is withheld too; the program would otherwise see the end of a press it
  // never got.
  if (event.isAutoRepeat() || (session_.engine().terminal().keyboard_flags() & 2) == 0 ||
      action == KeyAction::Copy || action == KeyAction::Paste || action == KeyAction::PassOn ||
      session_.exited() || session_.failed())
    return false;
  session_.key_release(keystroke);
  return true;
}

bool TerminalInput::key_down(const Keystroke& keystroke) {
  vt::Terminal& terminal = session_.engine().terminal();
  // The main screen's history pages with Shift; a full-screen program gets the key instead.
  if (const int page = scroll_page(keystroke); page != 0 && !terminal.alternate_screen()) {
    // A page is one row less than the grid, so one line stays in sight: 24 rows move by 23. A grid
    // of one row still moves by 1.
    terminal.scroll_viewport(vt::Terminal::Scroll::Delta,
                             -page * std::max<std::int64_t>(session_.grid().rows - 1, 1));
    view_.update();
    return true;
  }
  switch (key_action(keystroke)) {
    case KeyAction::Copy:
      selection_.copy(session_.engine(), session_.grid().columns);
      return true;
    case KeyAction::Paste:
      paste(QApplication::clipboard()->text().toStdString());
      return true;
    case KeyAction::PassOn:
      return false;
    case KeyAction::Commit:
      // A program that takes every key as an escape code gets typing keys as keys too.
      if ((terminal.keyboard_flags() & 8) == 0) {
        // The text is dereferenced directly, so key_action may answer Commit only for a keystroke
        // that carries text.
        session_.type_text(*keystroke.text);
        return true;
      }
      [[fallthrough]];
    case KeyAction::Encode:
      session_.key(keystroke);
      return true;
  }
  return false;
}

float TerminalInput::report_x(QPointF at) {
  // The program measures in the cells of mouse_size, 9 pixels wide when the grid's are 8.4. The
  // left edge of column 10, at 84, becomes 84 * 9 / 8.4 = 90, which is column 10 again. The
  // vertical position needs no scaling because the line height is a whole number.
  float x = static_cast<float>(at.x());
  // Without SGR pixel positions, positions line up with whole-pixel cells.
  if (!session_.engine().terminal().mode(1016).value_or(false))
    x *= std::ceil(grid_.cell_width) / grid_.cell_width;
  return x;
}

void TerminalInput::report_mouse(vt::mouse::Action action, std::uint8_t button,
                                 std::uint16_t modifiers, QPointF position) {
  if (session_.exited() || session_.failed() || !session_.engine().terminal().is_mouse_tracking())
    return;
  const QPointF at = grid_.grid_point(position);
  // The selection is cleared only after session_.mouse returns true; on false it stays as it is.
  if (session_.mouse(action, button, modifiers, grid_.mouse_size(), report_x(at),
                     static_cast<float>(at.y())) &&
      selection_.clear())
    view_.update();
}

void TerminalInput::mouse_press(const QMouseEvent& event) {
  if (event.button() == Qt::MiddleButton) {
    paste_selection(event.modifiers().testFlag(Qt::ShiftModifier));
    return;
  }
  if (event.button() != Qt::LeftButton)
    return;
  // Focus comes before the bounds test, so a click in the padding still focuses the view although
  // it starts nothing.
  view_.setFocus(Qt::MouseFocusReason);
  const QPointF position = event.position();
  if (!grid_.bounds.contains(position))
    return;
  const bool shift = event.modifiers().testFlag(Qt::ShiftModifier);
  if (!shift && session_.engine().terminal().is_mouse_tracking()) {
    // From here the drag belongs to the program: a selection drag is stopped first, so that
    // mouse_move does not extend it in place of reporting.
    mouse_pressed_ = true;
    selection_.stop_dragging();
    report_mouse(vt::mouse::Action::Press, 1, mouse_modifiers(event.modifiers()), position);
    return;
  }
  selection_.start(grid_.cell_at(position));
  view_.update();
}

void TerminalInput::mouse_move(const QMouseEvent& event) {
  const QPointF position = event.position();
  // The order decides who gets the move: a selection being dragged, then a program that got the
  // press, then plain hovering. The program's own drag is reported even outside the grid, while
  // hovering counts only inside it and without Shift.
  if (event.buttons().testFlag(Qt::LeftButton) && selection_.extend(grid_.cell_at(position))) {
    view_.update();
  } else if (mouse_pressed_) {
    report_mouse(vt::mouse::Action::Motion, 1, mouse_modifiers(event.modifiers()), position);
  } else if (!event.modifiers().testFlag(Qt::ShiftModifier) && grid_.bounds.contains(position)) {
    report_mouse(vt::mouse::Action::Motion, vt::mouse::kNoButton,
                 mouse_modifiers(event.modifiers()), position);
  }
}

void TerminalInput::mouse_release(const QMouseEvent& event) {
  if (event.button() != Qt::LeftButton)
    return;
  if (mouse_pressed_) {
    report_mouse(vt::mouse::Action::Release, 1, mouse_modifiers(event.modifiers()),
                 event.position());
    // The flag falls even when report_mouse sent nothing, as when the program stopped tracking
    // during the drag; later moves would otherwise still count as that drag.
    mouse_pressed_ = false;
  }
  if (selection_.finish(session_.engine(), session_.grid().columns))
    view_.update();
}

void TerminalInput::paste(const std::string& text) {
  if (text.size() > kPasteLimit)
    session_.set_status("Paste exceeds 1 MiB", true);
  else
    session_.paste(text);
}

void TerminalInput::paste_selection(bool shift) {
  // A program that takes the mouse gets the middle button itself, unless Shift is held.
  QClipboard* clipboard = QApplication::clipboard();
  // A platform without a primary selection, such as macOS, ends here, so a middle click there
  // pastes nothing.
  if (!clipboard->supportsSelection() ||
      (!shift && session_.engine().terminal().is_mouse_tracking()))
    return;
  view_.setFocus(Qt::MouseFocusReason);
  paste(clipboard->text(QClipboard::Selection).toStdString());
}

void TerminalInput::wheel(const QWheelEvent& event) {
  const bool shift = event.modifiers().testFlag(Qt::ShiftModifier);
  float lines = 0;
  // Pixel deltas come from devices such as touchpads and win over wheel angles when both are
  // given. With 22-pixel lines, 11 pixels are half a line.
  if (!event.pixelDelta().isNull()) {
    const int pixels =
        event.pixelDelta().y() != 0 ? event.pixelDelta().y() : (shift ? event.pixelDelta().x() : 0);
    lines = static_cast<float>(pixels) / kLineHeight;
  } else {
    // Some platforms turn a shifted wheel sideways.
    const int angle =
        event.angleDelta().y() != 0 ? event.angleDelta().y() : (shift ? event.angleDelta().x() : 0);
    // A usual wheel notch is 120 units: at 3 scroll lines it gives 3 lines, and half a notch gives
    // 1.5.
    lines =
        static_cast<float>(angle) / 120.0f * static_cast<float>(QApplication::wheelScrollLines());
  }
  lines += wheel_remainder_;
  // Truncation goes towards zero, so both directions behave alike: 1.2 lines scroll 1 and keep
  // 0.2, and -1.2 scroll -1 and keep -0.2. Small turns thus add up instead of being lost.
  const float whole = std::trunc(lines);
  wheel_remainder_ = lines - whole;
  const auto n = static_cast<std::int32_t>(whole);
  // Leaving here keeps the selection until a whole line has built up.
  if (n == 0)
    return;
  // Shift moves the view through the history itself; a turn without it is left to the session.
  if (shift) {
    session_.engine().terminal().scroll_viewport(vt::Terminal::Scroll::Delta, -n);
  } else {
    const QPointF at = grid_.grid_point(event.position());
    session_.wheel(n, grid_.mouse_size(), report_x(at), static_cast<float>(at.y()));
  }
  selection_.clear();
  view_.update();
}

bool TerminalInput::takes_drop(const QMimeData& data) {
  return data.hasUrls();
}

void TerminalInput::drop(const QMimeData& data) {
  std::vector<std::filesystem::path> paths;
  // Links to remote places are skipped, so a mixed drop pastes just its local files.
  for (const QUrl& url : data.urls())
    if (url.isLocalFile())
      paths.emplace_back(url.toLocalFile().toStdString());
  Result<std::string> quoted = attachments::quoted_paths(paths);
  if (!quoted) {
    session_.set_status(quoted.error().text(), true);
    return;
  }
  if (!quoted->empty()) {
    view_.setFocus(Qt::OtherFocusReason);
    // The space separates the paths from what is typed or dropped next.
    session_.paste(*quoted + " ");
  }
  view_.update();
}

}  // namespace quorvel::terminal
