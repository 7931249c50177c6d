/*
 * Checks the rows of a changed-files list at three levels: what a row derives from its path and
 * how it reports activation, the mark and colour chosen for a status, and the pixels of a full
 * list in two themes. The same six sample files feed the first and last tests, which ask
 * change_rows for a range of them. With a null parent the test deletes the rows itself; in the
 * screenshot test the list widget is their parent and destroys them.
 */
#include <gtest/gtest.h>
#include <QTest>
#include <QVBoxLayout>

#include "support/screenshot.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/change_row.h"
#include "ui/widgets/color.h"

namespace quorvel::widgets {
namespace {

// Gives the opaque colour seen when top is painted on under, weighting each channel by top's
// alpha: white at alpha 0.5 over black gives 0.5 per channel. The alpha of under is ignored, so
// under has to be opaque.
QColor over(QColor top, QColor under) {
  const double a = top.alphaF();
  return QColor::fromRgbF(static_cast<float>(top.redF() * a + under.redF() * (1 - a)),
                          static_cast<float>(top.greenF() * a + under.greenF() * (1 - a)),
                          static_cast<float>(top.blueF() * a + under.blueF() * (1 - a)));
}

std::vector<ChangedFile> sample() {
  return {
      {"src/app/main.rs", 12, 3, 0},
      {"README.md", 4, 0, 1},
      {"src/old/legacy_parser.cpp", 0, 140, 2},
      {"docs/notes/new-idea.md", 27, 0, 3},
      {"package.json", 2, 2, 4},
      {"tests/very/deep/folder/structure/that/keeps/going/fixture_with_a_long_name.ts", 1, 1, 0}};
}

TEST(ChangeRows, SplitPathsAndLookUpIcons) {
  theme::Palette p = theme::palette(theme::Theme::Dark);
  std::vector<std::size_t> clicked;
  // The range 0, 3 excludes its end, so six files yield rows 0, 1 and 2.
  auto rows = change_rows(
      sample(), 0, 3, std::string("README.md"), p, 14, [&](std::size_t i) { clicked.push_back(i); },
      nullptr);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]->objectName(), QStringLiteral("change-entry-0"));
  EXPECT_EQ(rows[0]->name(), QStringLiteral("main.rs"));
  EXPECT_EQ(rows[0]->folder(), QStringLiteral("src/app"));
  EXPECT_EQ(rows[0]->icon(), "rust");
  EXPECT_EQ(rows[0]->accessibleName(), QStringLiteral("src/app/main.rs"));
  EXPECT_EQ(rows[1]->folder(), QString());
  EXPECT_EQ(rows[1]->icon(), "readme");
  EXPECT_EQ(rows[1]->height(), 22);
  // Without a parent the row is a hidden window of its own, so it is shown before input is
  // simulated.
  rows[2]->show();
  QTest::mouseClick(rows[2], Qt::LeftButton);
  QTest::keyClick(rows[2], Qt::Key_Space);
  EXPECT_EQ(clicked, (std::vector<std::size_t>{2, 2}));
  auto later = change_rows(
      sample(), 4, 6, std::nullopt, p, 14, [](std::size_t) {}, nullptr);
  // Names use the index in the whole list, so the first row of the range 4, 6 is entry 4, not 0.
  EXPECT_EQ(later[0]->objectName(), QStringLiteral("change-entry-4"));
  for (auto* row : rows)
    delete row;
  for (auto* row : later)
    delete row;
}

TEST(ChangeRows, StatusLookAndSizes) {
  theme::Palette p = theme::palette(theme::Theme::Kanagawa);
  EXPECT_STREQ(status_look(0, p).mark, "M");
  EXPECT_EQ(status_look(0, p).color, p.code.modified);
  EXPECT_EQ(status_look(1, p).color, p.code.inserted);
  EXPECT_STREQ(status_look(2, p).mark, "D");
  EXPECT_EQ(status_look(2, p).color, p.code.deleted);
  EXPECT_EQ(status_look(3, p).color, p.code.untracked);
  EXPECT_STREQ(status_look(4, p).mark, "!");
  EXPECT_STREQ(status_look(9, p).mark, "!");
  EXPECT_EQ(status_look(9, p).color, p.warning);
  // These results fit one less than the given size, held between 11 and 19: 8 gives 7, raised to
  // 11, and 24 gives 23, lowered to 19.
  EXPECT_EQ(small_text_size(8), 11);
  EXPECT_EQ(small_text_size(12), 11);
  EXPECT_EQ(small_text_size(16), 15);
  EXPECT_EQ(small_text_size(24), 19);
}

TEST(ChangeRows, ListScreenshot) {
  for (theme::Theme t : {theme::Theme::Dark, theme::Theme::Light}) {
    theme::Palette p = theme::palette(t);
    QWidget list;
    list.setAutoFillBackground(true);
    QPalette colours = list.palette();
    colours.setColor(QPalette::Window, qcolor(p.surfaces[theme::kInspector]));
    list.setPalette(colours);
    auto* column = new QVBoxLayout(&list);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(0);
    auto rows = change_rows(
        sample(), 0, 6, std::string("README.md"), p, 14, [](std::size_t) {}, &list);
    for (auto* row : rows)
      column->addWidget(row);
    // Six rows of 22 pixels and two margins of 8 make 148, which leaves the layout no spare height
    // to share out.
    list.resize(340, 8 + 22 * 6 + 8);
    list.show();
    testing::save_screenshot(
        &list, t == theme::Theme::Dark ? "changed-files-dark" : "changed-files-light");
    // The open file's row is filled as selected; the others show the list beneath them.
    const QColor under = qcolor(p.surfaces[theme::kInspector]);
    EXPECT_TRUE(testing::colour_near(testing::colour_at(rows[0], QPoint(2, 2)), under, 2));
    EXPECT_TRUE(testing::colour_near(testing::colour_at(rows[1], QPoint(2, 2)),
                                     over(qcolor(row_focus_fill(p)), under), 2));
    EXPECT_TRUE(testing::colour_near(testing::colour_at(&list, QPoint(170, 3)), under, 2));
  }
}

}  // namespace
}  // namespace quorvel::widgets
