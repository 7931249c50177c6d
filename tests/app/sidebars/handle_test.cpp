/*
 * Checks the handle that resizes a side panel: where it sits, and how keys and drags turn into new
 * widths and saves. The handle keeps no width itself; it reads, changes and saves it through three
 * callbacks, which the test connects to plain fields.
 */
#include "app/sidebars/handle.h"

#include <gtest/gtest.h>
#include <QAccessible>
#include <QTest>

namespace quorvel::app::sidebars {
namespace {

struct Window {
  float viewport = 1200;
  Panels panels{true, 260, 300};
  int saves = 0;
  QWidget panel;

  // The callbacks capture this object, so it must stay in place while the handle is in use; the
  // handle is a child of `panel`.
  ResizeHandle* handle(Side side) {
    return new ResizeHandle(side, &panel,
                            {[this, side] {
                               Widths w = sidebar_widths(viewport, panels, true);
                               return side == Side::Workspace ? w.sidebar : w.inspector;
                             },
                             [this, side](float requested) {
                               panels = resize_sidebar(side, viewport, requested, panels, true);
                             },
                             [this] { ++saves; }});
  }
};

TEST(ResizeHandle, SitsOnTheInnerEdge) {
  Window w;
  w.panel.resize(260, 500);
  ResizeHandle* left = w.handle(Side::Workspace);
  ResizeHandle* right = w.handle(Side::Inspector);
  EXPECT_EQ(left->objectName(), QStringLiteral("Resize workspace sidebar"));
  EXPECT_EQ(right->objectName(), QStringLiteral("Resize files and changes sidebar"));
  // The handle is 8 wide: at the right end of a 260 panel it starts at 252, and the inspector's
  // lies at the left end.
  EXPECT_EQ(left->geometry(), QRect(252, 0, 8, 500));
  EXPECT_EQ(right->geometry(), QRect(0, 0, 8, 500));
  w.panel.show();
  w.panel.resize(300, 400);
  // Lets the pending resize reach the handles before their geometry is read.
  QCoreApplication::processEvents();
  EXPECT_EQ(left->geometry(), QRect(292, 0, 8, 400));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(left)->role(), QAccessible::Splitter);
}

TEST(ResizeHandle, KeysResizeAndSaveAtOnce) {
  Window w;
  w.panel.resize(300, 500);
  ResizeHandle* inspector = w.handle(Side::Inspector);
  QTest::keyClick(inspector, Qt::Key_Right);
  // The inspector's inner edge is its left one, so moving it right narrows the panel, here by 10.
  EXPECT_EQ(w.panels.inspector_width, 290);
  EXPECT_EQ(w.saves, 1);
  QTest::keyClick(inspector, Qt::Key_Left);
  EXPECT_EQ(w.panels.inspector_width, 300);
  QTest::keyClick(inspector, Qt::Key_Up);  // not handled
  EXPECT_EQ(w.saves, 2);
}

TEST(ResizeHandle, DragSavesOnceWhenReleased) {
  Window w;
  w.panel.resize(260, 500);
  ResizeHandle* sidebar = w.handle(Side::Workspace);
  w.panel.show();
  QTest::mousePress(sidebar, Qt::LeftButton, {}, QPoint(4, 100));
  EXPECT_TRUE(sidebar->dragging());
  // Built by hand so that the event carries the held left button.
  QMouseEvent move(QEvent::MouseMove, QPointF(44, 100), sidebar->mapToGlobal(QPointF(44, 100)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(sidebar, &move);
  // The pointer went from x 4 to 44, which adds 40 to the 260.
  EXPECT_EQ(w.panels.sidebar_width, 300);
  EXPECT_EQ(w.saves, 0);
  QTest::mouseRelease(sidebar, Qt::LeftButton, {}, QPoint(44, 100));
  EXPECT_FALSE(sidebar->dragging());
  EXPECT_EQ(w.saves, 1);
}

}  // namespace
}  // namespace quorvel::app::sidebars
