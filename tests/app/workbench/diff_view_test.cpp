/*
 * Checks the measurements of the diff and code lists, then the horizontal scrollbar and the
 * painting of long files. The bar and the lists take their offset from a shared Scroll object,
 * where zero is the start and scrolling on makes the value negative. The tests therefore read or
 * set that object directly and compare it with what the widget did.
 */
#include <memory>
#include <string>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "app/workbench/diff_view.h"
#include "app/workbench/view.h"
#include "theme/palette.h"

namespace quorvel::app::workbench {
namespace {

TEST(DiffMetrics, RowHeightAndGutterFollowTheTextSize) {
  struct Case {
    std::uint8_t size;
    int row;
  };
  // Sizes 20 and 30 both give 31, so the row height stops growing with the text at the top of the
  // range.
  for (const Case c : {Case{9, 18}, Case{13, 21}, Case{14, 22}, Case{20, 31}, Case{30, 31}})
    EXPECT_EQ(row_height(c.size), c.row) << int(c.size);
  // The gutter reserves room for at least three digits: 5 and 999 rows both give 47, and 1000 rows
  // need a fourth digit and give 56.
  EXPECT_DOUBLE_EQ(gutter_width(5, 14), 3 * 15 * 0.6 + 20);
  EXPECT_DOUBLE_EQ(gutter_width(999, 14), 3 * 15 * 0.6 + 20);
  EXPECT_DOUBLE_EQ(gutter_width(1000, 14), 4 * 15 * 0.6 + 20);
  EXPECT_DOUBLE_EQ(text_width(10, 14), 10 * 15 * 0.6);
}

class Scrollbar : public ::testing::Test {
 public:
  void SetUp() override {
    bar.resize(400, 12);
    bar.show();
  }
  void set(double offset, double most = 400) {
    scroll->x = offset;
    bar.set_state(scroll, pan, 400, most, theme::palette(theme::Theme::Dark));
  }
  void press(double x) {
    QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(static_cast<int>(x), 6));
  }
  void key(Qt::Key k) { QTest::keyClick(&bar, k); }

  ScrollHandle scroll = std::make_shared<Scroll>();
  std::shared_ptr<Pan> pan = std::make_shared<Pan>();
  DiffScrollbar bar;
};

TEST_F(Scrollbar, PressesAndKeysMoveTheSharedOffset) {
  // Track 400, visible 400, most 400: the thumb is 200 wide with 200 of travel.
  struct Case {
    const char* name;
    double offset;
    std::function<void(Scrollbar&)> act;
    double after;
  };
  // At -400 the thumb covers 200 to 400. A press at 150 puts its left edge at 50, a quarter of the
  // 200 of travel, hence -100. A press at 50 would put the edge at -50, which is held at 0.
  const std::vector<Case> cases{
      {"a press left of the thumb centres it there", -400, [](Scrollbar& s) { s.press(150); },
       -100},
      {"near the start it stops at the end", -400, [](Scrollbar& s) { s.press(50); }, 0},
      {"a press on the thumb keeps it", -400, [](Scrollbar& s) { s.press(250); }, -400},
      {"left at -20", -20, [](Scrollbar& s) { s.key(Qt::Key_Left); }, 0},
      {"right near the end", -390, [](Scrollbar& s) { s.key(Qt::Key_Right); }, -400},
      {"home", -250, [](Scrollbar& s) { s.key(Qt::Key_Home); }, 0},
      {"end", -10, [](Scrollbar& s) { s.key(Qt::Key_End); }, -400},
  };
  for (const Case& c : cases) {
    set(c.offset);
    bar.setFocus();
    c.act(*this);
    // Ends the drag a press may have begun, since the same bar and Pan serve the next case.
    QTest::mouseRelease(&bar, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(scroll->x, c.after) << c.name;
  }
}

TEST_F(Scrollbar, NothingToScrollDrawsNoThumbAndIgnoresTheMouse) {
  EXPECT_FALSE(thumb(400, 400, 0, 0));
  EXPECT_FALSE(thumb(400, 400, -5, 0));
  set(0, 0);
  press(200);
  EXPECT_FALSE(pan->dragging);
  EXPECT_DOUBLE_EQ(scroll->x, 0);
  bar.setFocus();
  key(Qt::Key_End);
  key(Qt::Key_Right);
  EXPECT_DOUBLE_EQ(scroll->x, 0);
}

TEST_F(Scrollbar, ADragGoesOnOutsideAndEndsWithTheButton) {
  QWidget elsewhere;
  elsewhere.resize(800, 100);
  elsewhere.show();
  set(0);
  press(100);  // on the thumb, 100 from its left edge
  ASSERT_TRUE(pan->dragging);
  // Sends the move to another widget, as happens once the pointer has left the bar. Going through
  // global coordinates keeps x relative to the bar wherever the two windows stand.
  const auto move = [&](int x, Qt::MouseButtons buttons) {
    const QPointF global = bar.mapToGlobal(QPointF(x, 6));
    QMouseEvent event(QEvent::MouseMove, elsewhere.mapFromGlobal(global), global, Qt::NoButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(&elsewhere, &event);
  };
  move(200, Qt::LeftButton);
  // The thumb was held 100 from its left edge, so x 200 puts that edge at 100, half of the travel
  // and half of 400.
  EXPECT_DOUBLE_EQ(scroll->x, -200);
  move(700, Qt::LeftButton);  // past the track's end
  EXPECT_DOUBLE_EQ(scroll->x, -400);
  move(300, Qt::NoButton);  // the button went up elsewhere
  EXPECT_FALSE(pan->dragging);
  EXPECT_DOUBLE_EQ(scroll->x, -400);
}

TEST(PaintedRows, PaintsOnlyTheRowsInView) {
  std::string text;
  for (int i = 0; i < 1000; ++i)
    text += "int line" + std::to_string(i) + ";\n";
  const theme::Palette palette = theme::palette(theme::Theme::Dark);
  auto view = prepare("a.cpp", text, false, palette.code);
  PaintedRows rows(QStringLiteral("code-view"), PaintedRows::Kind::Code);
  rows.resize(300, 220);
  rows.show();
  auto scroll = std::make_shared<Scroll>();
  rows.set_view(view, scroll, 14, palette, 600);
  EXPECT_EQ(rows.count(), 1000u);
  EXPECT_EQ(rows.row_height(), 22);
  EXPECT_DOUBLE_EQ(rows.gutter(), 4 * 15 * 0.6 + 20);
  // Grabbing the widget makes it paint at once, which is what fills in the first painted row and
  // the painted count.
  rows.grab();
  EXPECT_EQ(rows.first_painted(), 0u);
  // Ten rows of 22 fill the height of 220, and the bound leaves room for one more.
  EXPECT_LE(rows.painted(), 11u);
  scroll->y = -22 * 500;
  // The offset was written straight into the shared object, so the list has to be told to follow
  // it before the next grab.
  rows.sync_scroll();
  rows.grab();
  EXPECT_EQ(rows.first_painted(), 500u);
}

}  // namespace
}  // namespace quorvel::app::workbench
