/*
 * Drives a RootView with real Qt mouse events and direct row activation, then reads back what
 * changed: the current workspace, the sidebar preference, the open picker, the finder and the
 * calls recorded in log. The fixture adds nothing to RootView, so view, log and store() are
 * inherited from it. Within a test the steps build on each other, because toggle commands give a
 * different result depending on the state the previous click left.
 */
#include <gtest/gtest.h>
#include <QLabel>
#include <QTest>

#include "app/chat/hub.h"
#include "app/recorder.h"
#include "app/rows.h"
#include "app/search/search.h"
#include "app/settings/settings.h"
#include "app/workbench/workbench.h"

namespace quorvel::testing {
namespace {

using app::Command;

class Rows : public RootView {};

TEST_F(Rows, SearchResultsWithTheirKindHeaders) {
  auto* results = new app::SearchResults(view);
  const std::vector<app::SearchItem> items{
      {"New terminal", "⌘ + T", Command::NewTab{layout::ViewKind::Terminal}, "Quick actions"},
      {"Split right", "", Command::Split{layout::Axis::Horizontal}, "Quick actions"},
      {"api", "~/src/api", Command::SelectWorkspace{2}, "Workspaces"},
  };
  const theme::Palette palette = theme::palette(theme::Theme::Dark);
  results->sync(view->host(), items, 1, palette, 14);
  results->resize(400, 300);
  results->show();
  const auto headers = results->findChildren<QLabel*>(QStringLiteral("search-group"));
  int shown = 0;
  // Counts visible labels, since a label can exist while hidden. Three items in two kinds must
  // show two headers: the second "Quick actions" item gets none of its own.
  for (QLabel* header : headers)
    shown += header->isVisibleTo(results) ? 1 : 0;
  EXPECT_EQ(shown, 2);
  auto* row = results->findChild<app::SearchResultRow*>(QStringLiteral("search-result-1"));
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->selected());
  EXPECT_EQ(row->accessibleName(), QStringLiteral("Split right"));

  // Fewer items reuse the rows and hide the rest; activating a row runs its command.
  results->sync(view->host(), {items[2]}, std::nullopt, palette, 14);
  auto* first = results->findChild<app::SearchResultRow*>(QStringLiteral("search-result-0"));
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(results->findChild<app::SearchResultRow*>(QStringLiteral("search-result-1"))
                   ->isVisibleTo(results));
  // Row 0 now carries SelectWorkspace{2}, so a workspace with id 2 has to be stored before the row
  // is activated.
  workspace::WorkspaceState stored;
  stored.info.id = 2;
  stored.layout = view->workspaces().layout().empty_after();
  store(stored);
  first->activate();
  EXPECT_EQ(view->workspaces().workspace().id, 2u);
}

TEST_F(Rows, ListenerShapes) {
  auto* outer = new QWidget(view);
  outer->resize(300, 60);
  auto* inner = new QWidget(outer);
  inner->resize(100, 30);
  outer->show();
  view->on_activate(outer, Command::TogglePicker{app::Picker::Model});
  // A file tab's click reaches the row around it too.
  view->on_click(inner, Command::ToggleSidebar{});
  // ToggleSidebar flips the current value, so the test compares with the value before the click
  // instead of assuming a default.
  const bool sidebar = view->preferences().sidebar;
  QTest::mouseClick(inner, Qt::LeftButton);
  EXPECT_NE(view->preferences().sidebar, sidebar);
  EXPECT_EQ(view->hub().open_picker(), app::Picker::Model);

  auto* rename = new QWidget(view);
  rename->resize(100, 30);
  rename->show();
  log.calls.clear();
  view->on_double_click(rename, Command::TogglePicker{app::Picker::ContextWindow});
  // A single click must leave the Model picker from the earlier click open; only the double click
  // switches to ContextWindow.
  QTest::mouseClick(rename, Qt::LeftButton);
  EXPECT_EQ(view->hub().open_picker(), app::Picker::Model);
  QTest::mouseDClick(rename, Qt::LeftButton);
  EXPECT_EQ(view->hub().open_picker(), app::Picker::ContextWindow);

  auto* dock_button = new QWidget(view);
  dock_button->resize(30, 30);
  dock_button->show();
  view->on_mouse_down(dock_button, Command::TogglePicker{app::Picker::ContextWindow});
  EXPECT_EQ(dock_button->focusPolicy(), Qt::NoFocus);
  // The command runs on the press, before any release. ContextWindow is already open from the
  // double click, so toggling it again closes it and leaves no picker.
  QTest::mousePress(dock_button, Qt::LeftButton);
  EXPECT_FALSE(view->hub().open_picker());
  QTest::mouseRelease(dock_button, Qt::LeftButton);
}

TEST_F(Rows, PressOutsideTheSearchPanelClosesIt) {
  view->finder().open_search(std::nullopt);
  view->render();
  QWidget* layer = view->frame_layer(app::Layer::Search);
  auto* panel = layer->findChild<QWidget*>(QStringLiteral("search-dialog"));
  ASSERT_TRUE(panel && panel->isVisible());
  QTest::mouseClick(panel, Qt::LeftButton);
  EXPECT_TRUE(view->finder().search());
  // Cleared so that the log holds only what closing the search causes, which is a single
  // focus_active.
  log.calls.clear();
  QTest::mouseClick(panel->parentWidget(), Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_FALSE(view->finder().search());
  EXPECT_EQ(log.calls, std::vector<std::string>{"focus_active"});
  EXPECT_TRUE(view->render_pending());
}

}  // namespace
}  // namespace quorvel::testing
