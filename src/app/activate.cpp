/*
 * Turns clicks, key presses and shortcut actions into commands that the Quorvel object executes. A
 * Control takes its command as a callback; other widgets get an event filter whose shape decides
 * which events run the command and which are stopped. Shortcut actions pass through command_for,
 * which chooses by what is open at that moment and may choose nothing. Callbacks and filters hold
 * the Quorvel object through a QPointer, so an event that comes after its destruction does
 * nothing.
 */
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>

#include "app/chat/hub.h"
#include "app/quorvel.h"
#include "app/workbench/workbench.h"
#include "app/workspaces/workspaces.h"
#include "shortcuts/shortcuts.h"
#include "ui/widgets/control.h"

namespace quorvel::app {

namespace {

// Runs a command from an element's events. `Activate`: a click, or Enter or Space while it has
// focus, and the event stops there, so an enclosing element with a command of its own does not
// run too. `Press`: on mouse down, without taking focus. `DoubleClick`: a double click only.
// `Click`: a click that goes on to enclosing elements.
class Listener final : public QObject {
 public:
  enum class Shape : std::uint8_t { Activate, Press, DoubleClick, Click };

  // The element becomes the QObject parent and deletes the listener with itself, which is why the
  // functions that install one keep no pointer to it.
  Listener(QWidget* element, QPointer<Quorvel> root, Command command, Shape shape)
      : QObject(element), root_(std::move(root)), command_(std::move(command)), shape_(shape) {}

 protected:
  // Returning true stops the event before the element and its parents get it; returning false lets
  // it go on.
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* element = qobject_cast<QWidget*>(watched);
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
          return false;
        if (shape_ == Shape::Press) {
          run();
          return true;
        }
        // Remembers that the press began here, so that a release counts only as the end of a click
        // on this element. Activate also stops the press, to keep an enclosing element from
        // starting a click of its own.
        pressed_ = true;
        return shape_ == Shape::Activate;
      }
      // Qt delivers the second press of a double click as this event and not as a
      // MouseButtonPress. `pressed_` therefore stays false for the second release, and a double
      // click on an Activate or Click element runs its command once.
      case QEvent::MouseButtonDblClick:
        if (shape_ != Shape::DoubleClick ||
            static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
          return false;
        run();
        return true;
      case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !pressed_)
          return false;
        pressed_ = false;
        if (shape_ != Shape::Activate && shape_ != Shape::Click)
          return false;
        // Dragging off the element before letting go cancels the click. The position is relative
        // to the element, as is rect().
        if (element && element->rect().contains(mouse->position().toPoint()))
          run();
        return shape_ == Shape::Activate;
      }
      case QEvent::KeyPress: {
        if (shape_ == Shape::DoubleClick || shape_ == Shape::Click)
          return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const bool activates = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                               key->key() == Qt::Key_Space;
        // The keypad's Enter carries KeypadModifier and has to pass; with another modifier, as in
        // Ctrl+Enter, the key is left for others to handle.
        if (!activates || key->modifiers() & ~Qt::KeypadModifier)
          return false;
        run();
        return true;
      }
      default:
        return false;
    }
  }

 private:
  void run() {
    if (root_)
      root_->execute(command_);
  }

  QPointer<Quorvel> root_;
  Command command_;
  Shape shape_;
  bool pressed_ = false;
};

}  // namespace

void Quorvel::on_activate(widgets::Control* control, Command command) {
  control->set_command([root = QPointer<Quorvel>(this), command = std::move(command)] {
    if (root)
      root->execute(command);
  });
}

void Quorvel::on_activate(QWidget* element, Command command) {
  // Without a focus policy the element would get no key events, and Enter and Space could not run
  // the command. StrongFocus accepts focus by Tab and by click.
  element->setFocusPolicy(Qt::StrongFocus);
  element->setCursor(Qt::PointingHandCursor);
  element->installEventFilter(new Listener(element, QPointer<Quorvel>(this), std::move(command),
                                           Listener::Shape::Activate));
}

void Quorvel::on_mouse_down(QWidget* element, Command command) {
  // The element never takes focus, so the field the user was typing in keeps it.
  element->setFocusPolicy(Qt::NoFocus);
  element->installEventFilter(
      new Listener(element, QPointer<Quorvel>(this), std::move(command), Listener::Shape::Press));
}

// Single clicks pass through this listener, so one of another shape can sit on the same element.
void Quorvel::on_double_click(QWidget* element, Command command) {
  element->installEventFilter(new Listener(element, QPointer<Quorvel>(this), std::move(command),
                                           Listener::Shape::DoubleClick));
}

// An Activate element inside this one stops both press and release, so a click on it does not run
// this command too.
void Quorvel::on_click(QWidget* element, Command command) {
  element->installEventFilter(
      new Listener(element, QPointer<Quorvel>(this), std::move(command), Listener::Shape::Click));
}

// The choice depends on the current state only for CloseTab; the other actions map to a fixed
// command or to none.
std::optional<Command> Quorvel::command_for(shortcuts::Action action) const {
  using shortcuts::Action;
  switch (action) {
    case Action::OpenProject:
      return Command::OpenProject{};
    case Action::ToggleDock:
      return Command::ToggleDock{};
    case Action::ToggleSidebar:
      return Command::ToggleSidebar{};
    case Action::ShowSearch:
      return Command::ShowSearch{};
    case Action::FindInChat:
      return Command::FindInChat{};
    case Action::ShowSettings:
      return Command::ShowSettings{};
    case Action::ShowFiles:
      return Command::ToggleInspectorView{Panel::Files};
    case Action::ShowChanges:
      return Command::ToggleInspectorView{Panel::Changes};
    case Action::SplitRight:
      return Command::Split{layout::Axis::Horizontal};
    case Action::SplitDown:
      return Command::Split{layout::Axis::Vertical};
    case Action::NewTerminal:
      return Command::NewTab{layout::ViewKind::Terminal};
    case Action::NewAgent:
      return Command::NewTab{layout::ViewKind::Agent};
    case Action::CloseTab: {
      // The innermost open thing: the page, then a shown document, then the active tab.
      if (hub().workspace_page())
        return Command::CloseWorkspacePage{};
      if (workbench().inspector().shown_document())
        return Command::CloseDocument{*workbench().inspector().selected};
      // With no active pane, or a pane that shows no tab, there is nothing to close and the action
      // is dropped.
      const layout::Pane* pane = workspaces().layout().active();
      const layout::Tab* tab = pane ? pane->shown() : nullptr;
      if (!tab)
        return std::nullopt;
      // An agent tab is closed as a session, by its tab id alone; other kinds need the pane as
      // well.
      if (tab->kind == layout::ViewKind::Agent)
        return Command::CloseAgentSession{tab->id};
      return Command::ClosePaneTab{pane->id, tab->id};
    }
    // Quit has no command, so on_action does nothing for it.
    case Action::Quit:
      return std::nullopt;
  }
  // The switch has no default, which lets the compiler warn about an action without a case.
  return std::nullopt;
}

void Quorvel::on_action(shortcuts::Action action) {
  if (std::optional<Command> command = command_for(action))
    execute(*command);
}

}  // namespace quorvel::app
