#pragma once

#include <QWidget>

namespace quorvel::shortcuts {
enum class Action : unsigned char;
}

namespace quorvel::app {

// The root view of the main window. It will hold all application state; for now it is the empty
// frame the window shows.
class Quorvel final : public QWidget {
  Q_OBJECT
 public:
  explicit Quorvel(QWidget* window);

  // Runs the command bound to a key-map action. Main thread only.
  void on_action(shortcuts::Action action);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace quorvel::app
