/*
 * Remembers the appearance last set, Dark until then, and passes it on to Qt from 6.8; with an
 * older Qt it is only remembered.
 */
#include "app/appearance.h"

#include <QGuiApplication>
#include <QStyleHints>

namespace quorvel::app {

namespace {
Appearance current = Appearance::Dark;
}

void set_window_appearance(Appearance appearance) {
  current = appearance;
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
  QGuiApplication::styleHints()->setColorScheme(
      appearance == Appearance::Light ? Qt::ColorScheme::Light : Qt::ColorScheme::Dark);
#endif
}

Appearance window_appearance() {
  return current;
}

}  // namespace quorvel::app
