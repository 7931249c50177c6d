/*
 * Checks that the interface and file type icons can be loaded, parse as SVG and have the expected
 * size, and that tinting gives the right pixels. Icons::load answers for both sets by path, while
 * file_icons::svg answers only for the file type set, and the tests compare the two. The last two
 * tests draw the icons in a grid and save the pictures to be looked at, since they assert little
 * themselves.
 */
#include <gtest/gtest.h>
#include <QPainter>
#include <QSvgRenderer>
#include <QWidget>

#include "file_icons/file_icons.h"
#include "support/painted_sheet.h"
#include "support/screenshot.h"
#include "theme/palette.h"
#include "ui/file_icons/element.h"
#include "ui/icons/icon_view.h"
#include "ui/icons/icons.h"
#include "ui/widgets/color.h"

namespace quorvel::icons {
namespace {

TEST(Icons, ServesEveryInterfaceIconFromTheExecutable) {
  for (Icon icon : all_icons()) {
    auto svg = Icons::load(path(icon));
    ASSERT_TRUE(svg) << name(icon);
    QSvgRenderer renderer(*svg);
    EXPECT_TRUE(renderer.isValid()) << name(icon);
    EXPECT_EQ(renderer.defaultSize(), QSize(24, 24)) << name(icon);
  }
  // Served in place: two loads point at the same bytes.
  EXPECT_EQ(Icons::load("icons/sun.svg")->constData(), Icons::load("icons/sun.svg")->constData());
  EXPECT_TRUE(Icons::load("icons/sun.svg")->contains("stroke-width=\"1.6\""));
}

TEST(Icons, ServesEveryFileTypeIcon) {
  for (std::string_view name : file_icons::names()) {
    std::string asset = "icons/material/" + std::string(name) + ".svg";
    auto svg = file_icons::svg(asset);
    ASSERT_TRUE(svg) << name;
    QSvgRenderer renderer(*svg);
    EXPECT_TRUE(renderer.isValid()) << name;
    EXPECT_EQ(renderer.defaultSize(), QSize(32, 32)) << name;
    // The general loader must give the same content for this path as the file type set does.
    EXPECT_EQ(Icons::load(asset), svg);
  }
  // These must miss: an empty name, a name with a capital letter, names that do not exist, and a
  // path without the leading icons folder.
  for (std::string_view none : {"icons/material/.svg", "icons/material/Rust.svg",
                                "icons/unknown.svg", "icons/marks/logo.svg", "marks/logo.svg"})
    EXPECT_FALSE(Icons::load(none)) << none;
  // Both sets have a folder-open icon, so the folder in the path has to decide which one is
  // served, and the file type set must refuse the interface path.
  EXPECT_NE(*Icons::load("icons/material/folder-open.svg"), *Icons::load("icons/folder-open.svg"));
  EXPECT_FALSE(file_icons::svg("icons/folder-open.svg"));
}

TEST(Icons, ListGivesSharedStrings) {
  std::vector<QString> listed = Icons::list("icons/");
  ASSERT_EQ(listed.size(), 51u);
  EXPECT_EQ(listed.front(), QStringLiteral("icons/sidebar.svg"));
  // File type icons can be loaded by path but are left out of listings, so asking for their folder
  // gives an empty list and not an error.
  EXPECT_TRUE(Icons::list("icons/material/").empty());
}

TEST(Icons, TintKeepsCoverage) {
  // The middle of the icon is fully covered and must take exactly the colour asked for, while the
  // corner is uncovered and must stay transparent.
  QImage picture = pixmap(Icon::stop, QSize(24, 24), QColor(200, 40, 10)).toImage();
  QColor middle = picture.pixelColor(12, 12);
  EXPECT_EQ(middle.rgb(), QColor(200, 40, 10).rgb());
  EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0);
  EXPECT_FALSE(logo_document().isEmpty());
  // Codex keeps its colour image whatever colour is asked for.
  QColor codex = provider_mark(Icon::codex, Qt::white, 48).toImage().pixelColor(4, 24);
  EXPECT_NEAR(codex.red(), 0x00, 2);
  EXPECT_NEAR(codex.green(), 0x70, 2);
  EXPECT_NEAR(codex.blue(), 0xD9, 2);
}

TEST(Icons, SheetPerTheme) {
  constexpr int kCell = 40, kColumns = 16, kRowsPerTheme = 4, kLabel = 110;
  const int height = static_cast<int>(theme::kThemes.size()) * kRowsPerTheme * kCell;
  testing::PaintedSheet sheet(QSize(kLabel + kColumns * kCell, height), [&](QPainter& painter) {
    // Starts at 0 inside the callback, so a repaint of the sheet begins at the first theme's band
    // again.
    int top = 0;
    for (theme::Theme t : theme::kThemes) {
      theme::Palette p = theme::palette(t);
      QRect band(0, top, kLabel + kColumns * kCell, kRowsPerTheme * kCell);
      painter.fillRect(band, widgets::qcolor(p.background));
      painter.setPen(widgets::qcolor(p.text_secondary));
      painter.drawText(QRect(8, top, kLabel - 8, kCell), Qt::AlignVCenter,
                       QString::fromUtf8(theme::label(t).data()));
      for (Icon icon : all_icons()) {
        int i = static_cast<int>(icon);
        // The icon's number gives its cell: number 20 lands in column 20 % 16 = 4 and row 20 / 16
        // = 1, so x = 110 + 160 + 11 = 281. The 11 centres an 18 pixel picture in a 40 pixel cell.
        // A band has 4 * 16 = 64 cells, and a number of 64 or more would run into the next theme's
        // band.
        QPoint at(kLabel + (i % kColumns) * kCell + 11, top + (i / kColumns) * kCell + 11);
        QPixmap picture = is_provider(icon) ? provider_mark(icon, widgets::qcolor(p.text), 18)
                                            : pixmap(icon, QSize(18, 18), widgets::qcolor(p.text));
        painter.drawPixmap(at, picture);
      }
      top += kRowsPerTheme * kCell;
    }
  });
  testing::save_screenshot(&sheet, "icons-per-theme");
}

TEST(Icons, FileTypeSheet) {
  constexpr int kCell = 24, kColumns = 27;
  auto all = file_icons::names();
  // Rounds up so that a partly filled last row still counts: 27 names give 53 / 27 = 1 row and 28
  // give 54 / 27 = 2.
  int rows = static_cast<int>((all.size() + kColumns - 1) / kColumns);
  testing::PaintedSheet sheet(QSize(kColumns * kCell, rows * kCell), [&](QPainter& painter) {
    painter.fillRect(QRect(0, 0, kColumns * kCell, rows * kCell), QColor(0x27, 0x29, 0x28));
    for (std::size_t i = 0; i < all.size(); ++i) {
      auto svg = file_icons::svg("icons/material/" + std::string(all[i]) + ".svg");
      QPoint at(static_cast<int>(i % kColumns) * kCell + 4,
                static_cast<int>(i / kColumns) * kCell + 4);
      painter.drawPixmap(at, render(*svg, QSize(16, 16), std::nullopt));
    }
  });
  testing::save_screenshot(&sheet, "file-type-icons");
  // The element form is a fixed 16 by 16 picture.
  std::unique_ptr<IconView> element(file_icons::element(file_icons::file("main.rs")));
  EXPECT_EQ(element->size(), QSize(16, 16));
}

}  // namespace
}  // namespace quorvel::icons
