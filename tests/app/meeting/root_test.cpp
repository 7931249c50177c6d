#include <gtest/gtest.h>

#include "app/meeting/meeting.h"
#include "app/recorder.h"
#include "app/workspaces/workspaces.h"
#include "preferences/preferences.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using app::Command;
using Code = app::meeting::MeetingAction::Code;

class MeetingsRoot : public RootView {
 protected:
  void SetUp() override {
    RootView::SetUp();
    view->preferences().meetings = true;
    view->preferences().meetings_folder = folder();
  }
  fs::path folder() const { return temp.home() / "Meetings"; }
  void show() {
    view->execute(Command::RunMeetingAction{{Code::Show}});
    settle();
  }
};

TEST_F(MeetingsRoot, ShowMakesTheMeetingsWorkspaceOnceAndKeepsAWorkspaceWorthKeeping) {
  auto& workspaces = view->workspaces();
  workspace::WorkspaceInfo work;
  work.id = 1;
  work.name = "Work";
  workspaces.restore(work, workspaces.layout(), {}, std::nullopt);

  show();
  EXPECT_TRUE(workspaces.workspace().meetings);
  EXPECT_EQ(workspaces.workspace().name, "Meetings");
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
  workspaces.restore(empty, workspaces.layout().empty_after(), {}, std::nullopt);
  show();
  EXPECT_TRUE(workspaces.workspace().meetings);
  EXPECT_EQ(workspaces.workspace().id, 6u);
  EXPECT_TRUE(workspaces.inactive_workspaces().empty());
}

}  // namespace
}  // namespace quorvel::testing
