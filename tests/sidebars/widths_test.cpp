#include "sidebars/widths.h"

#include <gtest/gtest.h>

namespace quorvel::sidebars {
namespace {

TEST(SidebarWidths, Cases) {
  struct Row {
    float viewport;
    Panels panels;
    bool inspector;
    float sidebar, inspector_width;
  };
  for (const Row& row : {
           // Both shown at 300 in an 800 window: the excess shrinks in proportion (sum 512).
           Row{800, {true, 300, 300}, true, 251.8f, 260.2f},
           // Too narrow for the content minimum: both at their minimums.
           Row{600, {true, 300, 300}, true, 208, 224},
           // Stored widths outside the limits are clamped.
           Row{2000, {true, 100, 1000}, true, 208, 560},
           Row{2000, {true, 1000, 100}, true, 420, 224},
           // Hidden panels are 0 wide; the inspector alone is held to the window.
           Row{700, {false, 300, 560}, true, 0, 412},
           Row{400, {false, 300, 560}, true, 0, 224},
           Row{1200, {true, 260, 300}, false, 260, 0},
       }) {
    Widths w = sidebar_widths(row.viewport, row.panels, row.inspector);
    EXPECT_NEAR(w.sidebar, row.sidebar, 0.05f) << row.viewport;
    EXPECT_NEAR(w.inspector, row.inspector_width, 0.05f) << row.viewport;
  }
}

TEST(SidebarWidths, WhichPanelsShow) {
  EXPECT_TRUE(inspector_shown(false, false, true, false, false));    // files or changes
  EXPECT_FALSE(inspector_shown(true, false, true, false, false));    // a board page is open
  EXPECT_FALSE(inspector_shown(false, true, true, false, false));    // a settings tab
  EXPECT_FALSE(inspector_shown(false, false, false, false, false));  // closed
  EXPECT_FALSE(inspector_shown(false, false, true, true, false));    // tasks, no coordinator
  EXPECT_TRUE(inspector_shown(false, false, true, true, true));
}

TEST(ResizeSidebar, ClampsToTheWindowAndStoresBoth) {
  // 600 wide, inspector at 224: the sidebar cannot pass 208.
  Panels narrow = resize_sidebar(Side::Workspace, 600, 400, {true, 300, 224}, true);
  EXPECT_EQ(narrow.sidebar_width, 208);
  EXPECT_EQ(narrow.inspector_width, 224);
  // Resizing the inspector while the sidebar is shrunk to 251.8 stores 251 for it.
  Panels both = resize_sidebar(Side::Inspector, 800, 260, {true, 300, 300}, true);
  EXPECT_EQ(both.sidebar_width, 251);
  EXPECT_EQ(both.inspector_width, 260);
  // Dragging the inspector 50 points to the left widens it by 50.
  Panels wide{true, 220, 300};
  float start = sidebar_widths(1600, wide, true).inspector;
  EXPECT_EQ(resize_sidebar(Side::Inspector, 1600, start + 50, wide, true).inspector_width, 350);
  EXPECT_EQ(resize_sidebar(Side::Inspector, 1600, 9999, wide, true).inspector_width, 560);
  EXPECT_EQ(resize_sidebar(Side::Workspace, 1600, 300.5f, wide, true).sidebar_width, 301);
  // A hidden inspector keeps its stored width.
  EXPECT_EQ(resize_sidebar(Side::Workspace, 1600, 300, {true, 220, 333}, false).inspector_width,
            333);
}

TEST(ResizeSidebar, ArrowKeysMoveTheEdge) {
  EXPECT_EQ(keyboard_width(Side::Workspace, 250, true), 260);
  EXPECT_EQ(keyboard_width(Side::Workspace, 250, false), 240);
  EXPECT_EQ(keyboard_width(Side::Inspector, 300, true), 290);  // "right" narrows the inspector
  EXPECT_EQ(keyboard_width(Side::Inspector, 300, false), 310);
}

}  // namespace
}  // namespace quorvel::sidebars
