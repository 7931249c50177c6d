#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>

#include "app/quorvel.h"
#include "shortcuts/shortcuts.h"
#include "widgets/control.h"

namespace quorvel::app {

namespace {

// Runs a command when its element is clicked, or gets Enter or Space while focused; the event
// stops there, so an enclosing element with a command of its own does not run too.
class Activator final : public QObject {
 public:
  Activator(QWidget* element, QPointer<Quorvel> root, Command command)
      : QObject(element), root_(std::move(root)), command_(std::move(command)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* element = qobject_cast<QWidget*>(watched);
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        pressed_ = mouse->button() == Qt::LeftButton;
        return pressed_;
      }
      case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !pressed_)
          return false;
        pressed_ = false;
        if (element && element->rect().contains(mouse->position().toPoint()))
          run();
        return true;
      }
      case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool activates = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                               key->key() == Qt::Key_Space;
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
  element->setFocusPolicy(Qt::StrongFocus);
  element->setCursor(Qt::PointingHandCursor);
  element->installEventFilter(new Activator(element, QPointer<Quorvel>(this), std::move(command)));
}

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
      return Command::ToggleInspectorView{InspectorView::Files};
    case Action::ShowChanges:
      return Command::ToggleInspectorView{InspectorView::Changes};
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
      if (workspace_page)
        return Command::CloseWorkspacePage{};
      if (inspector.shown_document())
        return Command::CloseDocument{*inspector.shown};
      const layout::Pane* pane = layout.active();
      const layout::Tab* tab = pane ? pane->shown() : nullptr;
      if (!tab)
        return std::nullopt;
      if (tab->kind == layout::ViewKind::Agent)
        return Command::CloseAgentSession{tab->id};
      return Command::ClosePaneTab{pane->id, tab->id};
    }
    case Action::Quit:
      return std::nullopt;
  }
  return std::nullopt;
}

void Quorvel::on_action(shortcuts::Action action) {
  if (std::optional<Command> command = command_for(action))
    execute(*command);
}

}  // namespace quorvel::app
