#pragma once

#include <QColor>
#include <QWidget>

class QMessageBox;

namespace quorvel::instance {

// The root view of the already-open window: one colour, filling the window.
class Blank final : public QWidget {
  Q_OBJECT
 public:
  explicit Blank(QColor colour, QWidget* parent = nullptr);
  QColor colour() const { return colour_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor colour_;
};

// Shows the "Quorvel is already open" prompt on `window` and quits the application once it is
// answered or dismissed. Gives the prompt so a test can answer it. Main thread only.
QMessageBox* explain_and_quit(QWidget* window);

// Opens the already-open window (480 x 280, coloured by the saved theme) with its prompt.
// Main thread only.
Blank* open_already_open_window();

}  // namespace quorvel::instance
