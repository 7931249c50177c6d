/*
 * Shows the small window that a second copy of the program puts up before it ends. The saved theme
 * picks a light or dark palette, a plain `Blank` is centred on the screen, and a message box on
 * top of it says why. Closing that box quits the application. A `QApplication` must already exist,
 * and its event loop has to run for the box to be answered.
 */
#include "instance/blank.h"

#include <fstream>
#include <string>

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <nlohmann/json.hpp>

#include "base/folders.h"

namespace quorvel::instance {

namespace {

// The saved theme key; "zed" when the settings cannot be read.
std::string saved_theme() {
  auto folder = folders::quorvel_data();
  if (!folder)
    return "zed";
  std::ifstream in(*folder / "settings.json");
  if (!in)
    return "zed";
  // With exceptions turned off, malformed or empty input gives a discarded value, which is not an
  // object and so ends in the default below.
  auto json = nlohmann::json::parse(in, nullptr, false);
  if (!json.is_object())
    return "zed";
  auto theme = json.find("theme");
  if (theme == json.end() || !theme->is_string())
    return "zed";
  return theme->get<std::string>();
}

// Any other key, "zed" and unknown ones included, counts as dark.
bool is_light(const std::string& theme) {
  return theme == "light" || theme == "rosepine";
}

QPalette plain_palette(bool light) {
  QPalette palette;
  const QColor window = light ? QColor(0xf5, 0xf5, 0xf5) : QColor(0x1e, 0x1e, 0x1e);
  const QColor text = light ? QColor(0x1e, 0x1e, 0x1e) : QColor(0xe6, 0xe6, 0xe6);
  const QColor base = light ? QColor(0xff, 0xff, 0xff) : QColor(0x26, 0x26, 0x26);
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, base);
  palette.setColor(QPalette::ButtonText, text);
  return palette;
}

}  // namespace

Blank::Blank(QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) {
  setObjectName(QStringLiteral("already-open"));
  // Promises Qt that painting covers every pixel, so Qt does not clear the background first.
  // `paintEvent` must therefore fill the whole rectangle.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void Blank::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), colour_);
}

// The window is the box's parent and deletes it, so the caller must not keep the pointer beyond
// the window.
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
  // Returns at once, unlike `exec`, so the answer arrives through the connection made before.
  // Being queued, the quit runs from the event loop after the box has finished closing.
  box->open();
  return box;
}

Blank* open_already_open_window() {
  const std::string theme = saved_theme();
  const bool light = is_light(theme);
  // Set before any widget is made, so the message box gets the same colours as the window.
  QApplication::setPalette(plain_palette(light));
  auto* window = new Blank(plain_palette(light).color(QPalette::Window));
  // The window frees itself when closed, which ends the returned pointer too.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(QStringLiteral("Quorvel"));
  window->setFixedSize(480, 280);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // Needs the fixed size set above. On a free area of 1920 by 1040 at the origin, (959, 519)
    // less (239, 139) puts the corner at (720, 380).
    window->move(screen->availableGeometry().center() - window->rect().center());
  }
  window->show();
  explain_and_quit(window);
  window->activateWindow();
  window->raise();
  return window;
}

}  // namespace quorvel::instance
