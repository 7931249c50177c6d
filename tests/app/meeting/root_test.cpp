/*
 * Checks what the meeting actions do to the workspaces of the whole window. Actions run through
 * the view or through clicks in the settings, and the fixture lets the window settle after each,
 * so the results can be read at once. Workspaces are restored by hand first, which fixes their ids
 * and makes the id of the new Meetings workspace predictable.
 */
#include <gtest/gtest.h>
#include <QTest>

#include "app/meeting/meeting.h"
#include "app/meeting/meetings_root.h"
#include "app/workbench/workbench.h"
#include "app/workspaces/workspaces.h"
#include "preferences/preferences.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using app::Command;

TEST_F(MeetingsRoot, ShowMakesTheMeetingsWorkspaceOnceAndKeepsAWorkspaceWorthKeeping) {
  auto& workspaces = view->workspaces();
  workspace::WorkspaceInfo work;
  work.id = 1;
  work.name = "Work";
  workspaces.restore(work, workspaces.layout(), {}, std::nullopt);

  show();
  EXPECT_TRUE(workspaces.workspace().meetings);
  EXPECT_EQ(workspaces.workspace().name, "Meetings");
  // The new workspace takes the next id after the highest in use, here 1 + 1.
  EXPECT_EQ(workspaces.workspace().id, 2u);
  EXPECT_EQ(workspaces.project(), folder());
  EXPECT_TRUE(fs::is_directory(folder()));
  ASSERT_EQ(workspaces.inactive_workspaces().size(), 1u);
  EXPECT_EQ(workspaces.inactive_workspaces()[0].info.name, "Work");
  EXPECT_TRUE(view->meetings().page_shown());
  ASSERT_TRUE(view->meetings().meeting());
  EXPECT_EQ(view->meetings().meeting()->phase, app::meeting::Phase::Ready);

  // From another workspace, Show goes back to the stored Meetings workspace.
  workspaces.switch_workspace(1);
  ASSERT_FALSE(workspaces.workspace().meetings);
  show();
  EXPECT_TRUE(workspaces.workspace().meetings);
  EXPECT_EQ(workspaces.workspace().id, 2u);
  EXPECT_EQ(workspaces.inactive_workspaces().size(), 1u);
}

TEST_F(MeetingsRoot, AnEmptyUnnamedWorkspaceGivesWayToTheMeetingsWorkspace) {
  auto& workspaces = view->workspaces();
  workspace::WorkspaceInfo empty;
  empty.id = 5;
  // The workspace has neither a name nor any views, so there is nothing to keep. The new one gets
  // id 6 all the same and does not reuse the 5.
  workspaces.restore(empty, workspaces.layout().empty_after(), {}, std::nullopt);
  show();
  EXPECT_TRUE(workspaces.workspace().meetings);
  EXPECT_EQ(workspaces.workspace().id, 6u);
  EXPECT_TRUE(workspaces.inactive_workspaces().empty());
}

TEST_F(MeetingsRoot, TheSettingsSwitchAndCorrectionsButtonRunTheMeetingActions) {
  // The fixture has switched meetings on, so the setting is turned off first for the click below
  // to turn it on.
  view->preferences().meetings = false;
  view->workspaces().layout().add(layout::ViewKind::Terminal);
  view->execute(Command::ShowSettings{});
  click(QStringLiteral("Agents"));
  // Switched on with a folder and no Meetings workspace, the meeting page opens.
  click(QStringLiteral("meetings-switch"));
  EXPECT_TRUE(view->preferences().meetings);
  EXPECT_TRUE(view->workspaces().workspace().meetings);
  EXPECT_TRUE(view->meetings().page_shown());

  view->execute(Command::ShowSettings{});
  click(QStringLiteral("Agents"));
  click(QStringLiteral("edit-meeting-corrections"));
  const fs::path corrections = folder() / "corrections.txt";
  // The file did not exist before; the button creates it and then opens it as a document.
  EXPECT_TRUE(fs::exists(corrections));
  const auto& documents = view->workbench().inspector().documents;
  EXPECT_TRUE(std::ranges::any_of(
      documents, [&](const auto& document) { return document.path == corrections; }));

  view->execute(Command::ShowSettings{});
  click(QStringLiteral("Agents"));
  click(QStringLiteral("meetings-switch"));
  EXPECT_FALSE(view->preferences().meetings);
  // Switching off drops the open meeting too, not just the page.
  EXPECT_FALSE(view->meetings().meeting());
}

}  // namespace
}  // namespace quorvel::testing
