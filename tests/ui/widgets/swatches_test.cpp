/*
 * Paints one labelled sheet of palette colours per theme, saves it as an image and then checks
 * pixels of the painted result. A single list of name and colour pairs drives the grid size, the
 * painting and the checks, so a new entry is drawn and tested once it is added. The painting
 * callback and the pixel loop compute cell positions separately and have to agree on the same
 * offsets.
 */
#include <gtest/gtest.h>
#include <QPainter>

#include "support/painted_sheet.h"
#include "support/screenshot.h"
#include "theme/palette.h"
#include "ui/widgets/change_row.h"
#include "ui/widgets/color.h"

namespace quorvel::widgets {
namespace {

// Every colour of a theme's palette, labelled, on its own background: a sheet to look at.
TEST(Swatches, SheetPerTheme) {
  for (theme::Theme t : theme::kThemes) {
    const theme::Palette p = theme::palette(t);
    std::vector<std::pair<QString, theme::Color>> entries;
    for (int i = 0; i < 10; ++i)
      entries.emplace_back(QStringLiteral("surfaces[%1]").arg(i), p.surfaces[i]);
    auto add = [&](const char* name, const theme::Color& c) {
      entries.emplace_back(QString::fromLatin1(name), c);
    };
    add("background", p.background);
    add("text_strong", p.text_strong);
    add("text", p.text);
    add("text_secondary", p.text_secondary);
    add("text_muted", p.text_muted);
    add("text_faint", p.text_faint);
    add("overlay_1..4", p.overlay_1);
    add("accent_text", p.accent_text);
    add("accent", p.accent);
    add("accent_soft", p.accent_soft);
    add("on_accent", p.on_accent);
    add("danger", p.danger);
    add("info", p.info);
    add("warning", p.warning);
    add("success", p.success);
    add("selection", p.selection);
    add("shadow", p.shadow);
    add("emphasis", p.emphasis);
    // Names are paired with colours by index, so this order has to follow that of the palette's
    // syntax colours. A swapped pair would mislabel two swatches without failing a check, since
    // the checks compare colours and not labels.
    static const char* syntax[] = {"keyword", "control",  "string", "constant", "function",
                                   "type",    "property", "plain",  "comment",  "invalid"};
    for (int i = 0; i < 10; ++i)
      add(syntax[i], p.code.syntax.colors[i]);
    add("gutter", p.code.gutter);
    add("inserted_background", p.code.inserted_background);
    add("deleted_background", p.code.deleted_background);
    add("inserted", p.code.inserted);
    add("modified", p.code.modified);
    add("deleted", p.code.deleted);
    add("untracked", p.code.untracked);
    for (std::uint64_t n = 1; n <= 8; ++n)
      entries.emplace_back(QStringLiteral("workspace(%1)").arg(n), p.workspace(n));

    constexpr int kColumns = 4, kCellW = 210, kCellH = 34;
    // Rounds up so that a partly filled last row still gets its space: 53 entries in 4 columns
    // give 56 / 4 = 14 rows.
    const int rows = static_cast<int>((entries.size() + kColumns - 1) / kColumns);
    // The callback captures by reference and runs whenever the sheet is painted, so the palette
    // and the entries have to outlive the sheet and stay unchanged until the grab below is done.
    testing::PaintedSheet sheet(
        QSize(kColumns * kCellW, 40 + rows * kCellH), [&](QPainter& painter) {
          painter.fillRect(QRect(0, 0, kColumns * kCellW, 40 + rows * kCellH),
                           qcolor(p.background));
          QFont title = painter.font();
          title.setPixelSize(16);
          title.setBold(true);
          painter.setFont(title);
          painter.setPen(qcolor(p.text_strong));
          painter.drawText(QRect(12, 0, 600, 40), Qt::AlignVCenter,
                           QString::fromUtf8(theme::label(t).data()) + QStringLiteral("  (") +
                               QString::fromUtf8(theme::key(t).data()) + QStringLiteral(")"));
          // This copy starts from the bold title font, so bold has to be switched off again.
          QFont small = painter.font();
          small.setPixelSize(11);
          small.setBold(false);
          painter.setFont(small);
          for (std::size_t i = 0; i < entries.size(); ++i) {
            // Entries fill the grid row by row: entry 5 is in column 1 of row 1, so its swatch
            // starts at x = 222, y = 79.
            int x = static_cast<int>(i % kColumns) * kCellW + 12;
            int y = 40 + static_cast<int>(i / kColumns) * kCellH + 5;
            QColor c = qcolor(entries[i].second);
            // A checkerboard shows what is translucent.
            for (int cy = 0; cy < 24; cy += 6)
              for (int cx = 0; cx < 36; cx += 6)
                painter.fillRect(
                    x + cx, y + cy, 6, 6,
                    ((cx + cy) / 6) % 2 ? QColor(200, 200, 200) : QColor(120, 120, 120));
            // Drawn after the checkerboard, so an opaque colour hides the squares and a
            // translucent one blends with them.
            painter.fillRect(x, y, 36, 24, c);
            painter.setPen(qcolor(p.text_secondary));
            painter.drawText(QRect(x + 44, y - 2, kCellW - 56, 14), Qt::AlignLeft,
                             entries[i].first);
            painter.setPen(qcolor(p.text_muted));
            painter.drawText(QRect(x + 44, y + 12, kCellW - 56, 14), Qt::AlignLeft,
                             c.name(c.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb).toUpper());
          }
        });
    testing::save_screenshot(&sheet, std::string("swatches-") + std::string(theme::key(t)));
    // The sheet's background, and each opaque colour in its swatch.
    const QImage image = sheet.grab().toImage();
    // This point is in the title band, to the right of the title's rectangle, so no text or swatch
    // covers it. Positions in the sheet match image pixels at a device pixel ratio of 1.
    EXPECT_TRUE(
        testing::colour_near(image.pixelColor(kColumns * kCellW - 4, 4), qcolor(p.background)))
        << theme::key(t);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const QColor c = qcolor(entries[i].second);
      // A translucent swatch shows a mix with the grey squares, so its pixels would not equal the
      // palette colour.
      if (c.alpha() != 255)
        continue;
      // Adds half of the 36 by 24 swatch to its corner; entry 5 is read at x = 240, y = 91.
      const QPoint centre(static_cast<int>(i % kColumns) * kCellW + 12 + 18,
                          40 + static_cast<int>(i / kColumns) * kCellH + 5 + 12);
      EXPECT_TRUE(testing::colour_near(image.pixelColor(centre), c, 1))
          << theme::key(t) << " " << entries[i].first.toStdString();
    }

    // The usage page's legend items sit on the same sheet's colours.
    std::unique_ptr<QWidget> legend(legend_item(p, QStringLiteral("Codex"), 1));
    // The item has no part in the painted sheet; its object name is what is checked, and the
    // unique_ptr deletes it.
    EXPECT_EQ(legend->objectName(), QStringLiteral("legend-item"));
  }
}

}  // namespace
}  // namespace quorvel::widgets
