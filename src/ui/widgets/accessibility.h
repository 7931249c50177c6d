#pragma once

#include <QAccessible>

class QWidget;

namespace quorvel::widgets {

// Gives a custom-drawn widget an accessibility role of its own (button, switch, slider,
// splitter) instead of the generic one. Call it before anything that may create the widget's
// accessible interface (such as setting its accessible name). Main thread.
void set_role(QWidget* widget, QAccessible::Role role);

// Marks a switch's state for assistive tools.
void set_checked(QWidget* widget, bool checked);

}  // namespace quorvel::widgets
