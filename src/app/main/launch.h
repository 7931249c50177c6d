#pragma once

class QWidget;

namespace quorvel {

// The launch routine: registers the fonts, the key map and the menu, then opens the main window,
// or, when another copy holds the data folder, the already-open window. Gives the window it
// opened. Main thread only, with the QApplication running.
QWidget* launch(bool already_open);

// The process entry: the status-line mode, or the desktop application. Gives the exit status.
int main(int argc, char** argv);

}  // namespace quorvel
