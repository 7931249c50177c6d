#pragma once

#include <functional>
#include <string_view>

#include <QKeySequence>
#include <QList>

#include "shortcuts/shortcuts.h"

class QAction;
class QMenuBar;
class QWidget;

namespace quorvel::shortcuts {

// The Qt key sequence of a keystroke text, as a list of one; empty when the text names no key.
// "secondary-shift-\" gives Ctrl+|, the name under which every platform offers that press.
QList<QKeySequence> key_sequences(std::string_view keystroke);

// Adds the fourteen actions to `window` as application-wide shortcuts. `Quit` asks the application
// to quit; every other action goes to `handler`, when one is given. Main thread only.
QList<QAction*> install(QWidget* window, std::function<void(Action)> handler = {});

// The application menu: one menu "Quorvel" with the one item "Quit Quorvel". Main thread only.
QMenuBar* application_menu();

}  // namespace quorvel::shortcuts
