#include "ui/shortcuts/key_map.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

namespace quorvel::shortcuts {

namespace {

const QString& quit_text() {
  static const QString text = QStringLiteral("Quit Quorvel");
  return text;
}

}  // namespace

QList<QKeySequence> key_sequences(std::string_view keystroke) {
  Qt::KeyboardModifiers modifiers;
  std::string_view key = keystroke;
  for (;;) {
    if (key.starts_with("secondary-")) {
      modifiers |= Qt::ControlModifier;  // Qt maps Ctrl to Command on macOS.
      key.remove_prefix(10);
    } else if (key.starts_with("shift-")) {
      modifiers |= Qt::ShiftModifier;
      key.remove_prefix(6);
    } else {
      break;
    }
  }
  if (key.size() != 1)
    return {};
  const char c = key.front();
  Qt::Key code;
  if (c >= 'a' && c <= 'z') {
    code = static_cast<Qt::Key>(Qt::Key_A + (c - 'a'));
  } else if (c == ',') {
    code = Qt::Key_Comma;
  } else if (c == '\\') {
    code = Qt::Key_Backslash;
  } else {
    return {};
  }
  // One sequence only: a second name for the same keystroke would make Qt refuse the press as
  // ambiguous. A shifted backslash goes by its symbol without Shift, the one name every
  // platform offers for the press.
  if (code == Qt::Key_Backslash && modifiers.testFlag(Qt::ShiftModifier))
    return {QKeySequence(QKeyCombination(modifiers & ~Qt::ShiftModifier, Qt::Key_Bar))};
  return {QKeySequence(QKeyCombination(modifiers, code))};
}

QList<QAction*> install(QWidget* window, std::function<void(Action)> handler) {
  QList<QAction*> actions;
  for (const auto& binding : bindings()) {
    auto* action = new QAction(window);
    action->setObjectName(QString::fromUtf8(name(binding.action)));
    action->setShortcuts(key_sequences(binding.keystroke));
    action->setShortcutContext(Qt::ApplicationShortcut);
    const Action which = binding.action;
    if (which == Action::Quit) {
      action->setText(quit_text());
      QObject::connect(action, &QAction::triggered, qApp, &QApplication::quit,
                       Qt::QueuedConnection);
    } else if (handler) {
      QObject::connect(action, &QAction::triggered, window, [handler, which] { handler(which); });
    }
    window->addAction(action);
    actions.append(action);
  }
  return actions;
}

QMenuBar* application_menu() {
  // Without a parent the bar is the global menu on macOS and stays out of the window elsewhere.
  static QMenuBar* bar = [] {
    auto* menu_bar = new QMenuBar(nullptr);
    QMenu* menu = menu_bar->addMenu(QStringLiteral("Quorvel"));
    QAction* quit = menu->addAction(quit_text());
    quit->setMenuRole(QAction::QuitRole);
    QObject::connect(quit, &QAction::triggered, qApp, &QApplication::quit, Qt::QueuedConnection);
    return menu_bar;
  }();
  return bar;
}

}  // namespace quorvel::shortcuts
