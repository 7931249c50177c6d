/*
 * Builds the grid's font in its four weight and style pairs and measures one cell from the upright
 * medium face, so bold and italic text keep to the same grid.
 */
#include "ui/terminal/fonts.h"

#include "terminal/grid.h"
#include "ui/assets/fonts.h"

namespace quorvel::terminal {

namespace {

constexpr int kFontSize = 15;

QFont grid_font(bool bold, bool italic) {
  QFont font(assets::mono_family());
  font.setPixelSize(kFontSize);
  font.setWeight(bold ? QFont::Bold : QFont::Medium);
  font.setItalic(italic);
  // Kerning would pull letter pairs off their cells.
  font.setKerning(false);
  font.setStyleHint(QFont::Monospace);
  return font;
}

}  // namespace

TerminalFonts::TerminalFonts()
    : metrics_(grid_font(false, false)),
      cell_width_(
          usable_cell_width(static_cast<float>(metrics_.horizontalAdvance(QStringLiteral("M"))))),
      baseline_((kLineHeight - metrics_.height()) / 2 + metrics_.ascent()) {}

QFont TerminalFonts::font(bool bold, bool italic) const {
  return grid_font(bold, italic);
}

const QRawFont& TerminalFonts::raw(bool bold, bool italic) {
  // Bold counts 2 and italic 1, so bold italic is slot 3; a slot is filled on first use and then
  // kept.
  std::optional<QRawFont>& font = raw_[(bold ? 2 : 0) + (italic ? 1 : 0)];
  if (!font)
    font = QRawFont::fromFont(grid_font(bold, italic));
  return *font;
}

}  // namespace quorvel::terminal
