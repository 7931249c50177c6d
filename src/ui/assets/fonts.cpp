/*
 * Loads the bundled font files into Qt's font database and remembers the family name Qt reports
 * for them; until then mono_family() returns the literal default.
 */
#include "ui/assets/fonts.h"

#include <QFontDatabase>
#include <QStringList>
#include <QtGlobal>

namespace quorvel::assets {

namespace {
QString& family() {
  static QString value = QStringLiteral("JetBrains Mono");
  return value;
}
}  // namespace

void register_fonts() {
  for (const char* file : {":/fonts/JetBrainsMono-Medium.ttf", ":/fonts/JetBrainsMono-Bold.ttf"}) {
    const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(file));
    const QStringList families =
        id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty())
      qFatal("could not load bundled Quorvel fonts");
    // Each file overwrites the name, so the Bold file's family is kept.
    family() = families.front();
  }
}

const QString& mono_family() {
  return family();
}

}  // namespace quorvel::assets
