/*
 * Shows a small window saying that the application is already open, and ends this process once the
 * prompt closes. The saved theme supplies both the application palette and the window's fill. The
 * window is shown first, then the prompt opens on it as its child, and the prompt's finished
 * signal quits the event loop.
 */
#include "ui/instance/blank.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "preferences/preferences.h"
#include "theme/palette.h"
#include "ui/widgets/color.h"

namespace quorvel::instance {

namespace {

// The saved theme; the default one when the settings cannot be read. This window never saves,
// so an unreadable file is left where it is.
theme::Theme saved_theme() {
  using preferences::Preferences;
  auto saved = Preferences::load(Preferences::Unreadable::Leave);
  return saved ? saved->theme : Preferences{}.theme;
}

}  // namespace

Blank::Blank(QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) {
  setObjectName(QStringLiteral("already-open"));
  // Qt no longer clears the background, so paintEvent has to fill the whole rectangle itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void Blank::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), colour_);
}

QMessageBox* explain_and_quit(QWidget* window) {
  auto* box =
      new QMessageBox(QMessageBox::Warning, QStringLiteral("Quorvel"),
                      QStringLiteral("Quorvel is already open"), QMessageBox::NoButton, window);
  box->setObjectName(QStringLiteral("already-open-prompt"));
  box->setInformativeText(
      QStringLiteral("Only one copy of Quorvel can use your workspace at a time. Switch to the "
                     "open copy, or quit it before opening this one."));
  box->addButton(QStringLiteral("Quit"), QMessageBox::AcceptRole);
  box->setWindowModality(Qt::WindowModal);
  // Whatever the answer, or none, the second copy ends.
  QObject::connect(box, &QDialog::finished, qApp, &QApplication::quit, Qt::QueuedConnection);
  // Returns at once instead of running a nested loop, so the caller gets the box while it is still
  // open.
  box->open();
  return box;
}

Blank* open_already_open_window() {
  const theme::Palette colours = theme::palette(saved_theme());
  // Set before the prompt is created so that it is built with the theme's colours.
  QApplication::setPalette(widgets::dialog_palette(colours));
  auto* window = new Blank(widgets::qcolor(colours.background));
  // Closing deletes the window and the prompt with it, so the returned pointer is valid only until
  // then.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(QStringLiteral("Quorvel"));
  window->setFixedSize(480, 280);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // On an available area of 1920 by 1040 at 0, 0, the centre 959, 519 less 239, 139 puts the
    // corner at 720, 380.
    window->move(screen->availableGeometry().center() - window->rect().center());
  }
  window->show();
  explain_and_quit(window);
  window->activateWindow();
  window->raise();
  return window;
}

}  // namespace quorvel::instance
