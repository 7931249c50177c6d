/*
 * Drives the widgets with synthetic mouse and key events and checks what shows on the outside:
 * command runs, accessibility data, stored values and pixels. Slider rows reach their values
 * through callbacks from SliderFixture, which counts saves instead of writing anything, so a test
 * can tell storing a value from saving it. The remaining tests build one widget each and query it
 * directly.
 */
#include <gtest/gtest.h>
#include <QAccessible>
#include <QTest>

#include "ui/widgets/buttons.h"
#include "ui/widgets/change_row.h"
#include "ui/widgets/hint.h"
#include "ui/widgets/slider.h"

namespace quorvel::widgets {
namespace {

// The interface is used without a null check, so w must be a widget for which Qt can supply one.
QAccessible::Role role(QWidget* w) {
  return QAccessible::queryAccessibleInterface(w)->role();
}

TEST(TextButton, DisabledDoesNothing) {
  TextButton button(QStringLiteral("save"), QStringLiteral("Save"));
  int runs = 0;
  button.set_command([&] { ++runs; });
  button.resize(button.sizeHint());
  button.show();
  QTest::mouseClick(&button, Qt::LeftButton);
  QTest::keyClick(&button, Qt::Key_Return);
  QTest::keyClick(&button, Qt::Key_Space);
  EXPECT_EQ(runs, 3);
  button.set_button_enabled(false);
  QTest::mouseClick(&button, Qt::LeftButton);
  QTest::keyClick(&button, Qt::Key_Return);
  QTest::keyClick(&button, Qt::Key_Space);
  // Still 3: the click and both keys after disabling added nothing, though the command is still
  // set.
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(role(&button), QAccessible::Button);
  EXPECT_EQ(button.objectName(), QStringLiteral("save"));
}

TEST(IconButton, IdsRolesAndActivation) {
  IconButton button(QStringLiteral("pane-close"), 7, icons::Icon::close, QStringLiteral("Close"));
  EXPECT_EQ(button.objectName(), QStringLiteral("pane-close-7"));
  EXPECT_EQ(button.size(), QSize(30, 30));
  EXPECT_EQ(role(&button), QAccessible::Button);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(&button)->text(QAccessible::Name),
            QStringLiteral("Close"));
  int runs = 0;
  button.set_command([&] { ++runs; });
  button.show();
  QTest::mouseClick(&button, Qt::LeftButton);
  QTest::keyClick(&button, Qt::Key_Enter);
  EXPECT_EQ(runs, 2);
  // A press that is released outside the button is no click.
  QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(5, 5));
  // The button is 30 px square, so (50, 50) lies outside it and the count must stay at 2.
  QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(50, 50));
  EXPECT_EQ(runs, 2);
}

TEST(IconButton, ProviderIconsShowTheirMark) {
  theme::Palette p = theme::palette(theme::Theme::Light);
  IconButton claude(QStringLiteral("agent"), 1, icons::Icon::claude, QStringLiteral("Claude"));
  claude.set_palette(p);
  QImage picture = claude.grab().toImage();
  // The corner pixel serves as the background colour, so the test needs no knowledge of which
  // palette entry fills the button.
  const QColor empty = picture.pixelColor(0, 0);
  // The mark is 16 px, so nothing is drawn in the outer 7 px.
  for (int y = 0; y < 30; ++y) {
    // (30 - 16) / 2 leaves 7 px on each side, that is columns 0 to 6 and 23 to 29; columns 3 and
    // 26 sample the middle of each margin.
    EXPECT_EQ(picture.pixelColor(3, y), empty);
    EXPECT_EQ(picture.pixelColor(26, y), empty);
  }
  // One differing pixel in the middle 16 by 16 square is enough; the shape of the mark is not
  // compared.
  bool drawn = false;
  for (int y = 7; y < 23; ++y)
    for (int x = 7; x < 23; ++x)
      drawn = drawn || picture.pixelColor(x, y) != empty;
  EXPECT_TRUE(drawn);
}

TEST(Switch, ReportsItsState) {
  Switch toggle(QStringLiteral("wallpaper"), QStringLiteral("Wallpaper"));
  EXPECT_EQ(role(&toggle), QAccessible::CheckBox);
  toggle.set_on(true);
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(&toggle)->state().checked);
  toggle.set_on(false);
  EXPECT_FALSE(QAccessible::queryAccessibleInterface(&toggle)->state().checked);
}

// The callbacks capture this, so a fixture must stay in place and outlive the rows built from it.
// The tests declare it first, which destroys it last.
struct SliderFixture {
  SliderValues values{150, 4, 9, 80};
  int saves = 0;
  int changes = 0;
  // Gives the read, store and save callbacks for setting n. Storing and saving are separate so
  // that a drag can store many values and save once.
  SliderRow::Actions actions(Slider n) {
    return {[this, n] { return setting(values, n); },
            [this, n](std::uint8_t v) { changes += set_slider(values, n, v); },
            [this] { ++saves; }};
  }
};

TEST(Slider, KeysStoreAndSaveAtOnce) {
  SliderFixture f;
  SliderRow size(kSize, f.actions(kSize));
  QWidget* track = size.track();
  EXPECT_EQ(track->objectName(), QStringLiteral("Size"));
  EXPECT_EQ(role(track), QAccessible::Slider);
  EXPECT_EQ(track->accessibleDescription(), QStringLiteral("11 px"));
  QTest::keyClick(track, Qt::Key_Right);
  EXPECT_EQ(f.values.font_size, 12);
  EXPECT_EQ(f.saves, 1);
  EXPECT_EQ(track->accessibleDescription(), QStringLiteral("12 px"));

  SliderRow blur(kBlur, f.actions(kBlur));
  QTest::keyClick(blur.track(), Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_EQ(f.values.blur, 0);
  QTest::keyClick(blur.track(), Qt::Key_Tab);  // not a slider key: no save
  // Both rows share the fixture, so the count runs on from 1: Shift+Left on the blur row made it
  // 2.
  EXPECT_EQ(f.saves, 2);

  SliderRow transparency(kTransparency, f.actions(kTransparency));
  // No key was sent to this row, so the description must be filled in when the row is built.
  EXPECT_EQ(transparency.track()->accessibleDescription(), QStringLiteral("100%"));
}

TEST(Slider, DragSetsValuesAndSavesOnRelease) {
  SliderFixture f;
  SliderRow row(kTransparency, f.actions(kTransparency));
  row.show();
  QWidget* track = row.track();
  QRectF rail = row.rail();
  EXPECT_EQ(rail.width(), 160);
  QTest::mousePress(track, Qt::LeftButton, {}, QPoint(0, 12));  // left of the rail
  // The position is held to the rail's left end, which gives 0, and the press itself stores it
  // before any move.
  EXPECT_EQ(f.values.transparency, 0);
  EXPECT_TRUE(row.dragging());
  // A move has no button of its own, hence NoButton; the held left button goes in the next
  // argument, which marks this as a drag.
  QMouseEvent move(QEvent::MouseMove, QPointF(rail.center().x(), 12),
                   track->mapToGlobal(QPointF(rail.center().x(), 12)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(track, &move);
  // The centre is 80 px along the 160 px rail, so half of the range: 50.
  EXPECT_EQ(f.values.transparency, 50);
  EXPECT_EQ(f.saves, 0);
  QTest::mouseRelease(track, Qt::LeftButton, {}, QPoint(175, 12));
  EXPECT_EQ(f.saves, 1);
  EXPECT_FALSE(row.dragging());
}

TEST(Hint, KeepsTheLookItWasBuiltWith) {
  theme::Palette p = theme::palette(theme::Theme::Kanagawa);
  Hint hint({{{QStringLiteral("Ready"), p.info}}, std::nullopt, p, hint_text_size(8), nullptr});
  EXPECT_EQ(hint.objectName(), QStringLiteral("tooltip"));
  // The size came from hint_text_size(8), so 8 is raised to 11, while below 16 gives 15 and 30
  // gives only 19.
  EXPECT_EQ(hint.content().text_size, 11);
  EXPECT_EQ(hint_text_size(16), 15);
  EXPECT_EQ(hint_text_size(30), 19);
  EXPECT_TRUE(hint.isWindow());
}

}  // namespace
}  // namespace quorvel::widgets
