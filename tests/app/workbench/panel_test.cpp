/*
 * Builds the workbench's panel in a plain widget and checks what a user would see and reach in it.
 * Commands go through the fake host into the workbench, which changes the inspector's state and
 * may start a refresh. sync lets that work finish and has sync_panel carry the state over to the
 * widgets, which the tests then find by object name. Clicks and keys on those widgets lead back
 * into the workbench, so most tests alternate between acting and syncing.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/fake_shell.h"
#include "app/workbench/fake_neighbours.h"
#include "app/workbench/panel.h"
#include "app/workbench/row_list.h"
#include "app/workbench/workbench.h"
#include "file_icons/file_icons.h"
#include "support/git_repo.h"
#include "support/temp_home.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/change_row.h"

namespace quorvel::app::workbench {
namespace {

namespace fs = std::filesystem;
using project::ChangeStatus;

class PanelTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    neighbours.project = project;
    neighbours.fake_host.workbench = &workbench;
    fs::create_directories(project);
    // The region has its size and is shown so that rows get a real height to fill and clicks land
    // on laid-out widgets.
    region.resize(320, 600);
    workbench.build_panel(&region);
    region.show();
  }

  // The order matters: results must be in before sync_panel reads the state, and Qt needs a turn
  // of the event loop afterwards to lay out what changed.
  void sync() {
    testing::settle_jobs();
    workbench.sync_panel(shell.palette());
    QCoreApplication::processEvents();
  }
  template <typename T = QWidget>
  T* find(const QString& name) const {
    return region.findChild<T*>(name);
  }
  // Gives an empty string for a label that is missing, hidden or blank, so comparing with
  // QString() means that nothing is to be read there.
  QString text(const char* name) const {
    const QLabel* label = find<QLabel>(QString::fromLatin1(name));
    return label && label->isVisibleTo(&region) ? label->text() : QString();
  }
  void click(QWidget* widget) {
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(widget);
    QTest::mouseClick(widget, Qt::LeftButton);
  }
  void toggle(Panel panel) { neighbours.fake_host.execute(Command::ToggleInspectorView{panel}); }

  fs::path project = temp.home() / "my-app";
  testing::FakeShell shell;
  testing::FakeWorkbenchNeighbours neighbours;
  Workbench workbench{shell, neighbours};
  // Declared last and so destroyed first, which takes the panel's widgets down while the workbench
  // still exists.
  QWidget region;
};

TEST_F(PanelTest, ShowPanelTogglesAndRefreshesOnlyForFilesAndChanges) {
  struct Step {
    Panel sent;
    Panel shown;
    bool refreshes;
  };
  // Each step starts from the panel the step before left. Sending the panel already shown hides
  // it, and sending another replaces it.
  const std::vector<Step> steps{
      {Panel::Changes, Panel::Changes, true}, {Panel::Changes, Panel::Hidden, false},
      {Panel::Files, Panel::Files, true},     {Panel::Changes, Panel::Changes, true},
      {Panel::Tasks, Panel::Tasks, false},    {Panel::Tasks, Panel::Hidden, false},
  };
  for (const Step& step : steps) {
    const std::uint64_t before = workbench.inspector().generation;
    toggle(step.sent);
    EXPECT_EQ(workbench.inspector().panel, step.shown);
    // The generation moves as soon as a refresh starts, so it can be compared before any result is
    // in.
    EXPECT_EQ(workbench.inspector().generation != before, step.refreshes);
    testing::settle_jobs();
  }
}

TEST_F(PanelTest, FileListShowsTheTreeWithMarkersAndOpensFolders) {
  testing::GitRepo repo(project);
  repo.write("src/lib/a.c", "int a;\n");
  repo.write("README.md", "hi\n");
  repo.commit();
  repo.write("src/lib/a.c", "int b;\n");
  // Written after the commit and never added, so new.c is Untracked while a.c is Modified.
  repo.write("src/new.c", "x\n");

  toggle(Panel::Files);
  sync();
  EXPECT_EQ(text("files-header"), QStringLiteral("MY-APP"));
  EXPECT_EQ(text("files-status"), QString());
  auto* list = find<RowList>(QStringLiteral("file-list"));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->count(), 2u);
  auto* src = find<FileRow>(QStringLiteral("file-entry-0"));
  ASSERT_TRUE(src);
  EXPECT_EQ(src->accessibleName(), QStringLiteral("src"));
  // src holds a Modified and an Untracked file; Modified is the one the folder shows.
  EXPECT_EQ(src->look().marker, ChangeStatus::Modified);
  EXPECT_EQ(src->icon(), file_icons::folder("src", false));
  EXPECT_FALSE(find<FileRow>(QStringLiteral("file-entry-1"))->look().marker);

  // A click opens the folder, Enter on a focused row opens the next.
  click(src);
  sync();
  // The pointer from before the click still serves: the row was updated in place, not replaced.
  EXPECT_EQ(src->icon(), file_icons::folder("src", true));
  // The two rows from before plus lib and new.c. lib stays closed, so a.c is not counted.
  EXPECT_EQ(list->count(), 4u);
  // Every row shows its own entry now, also those that showed another before.
  const std::vector<QString> names{QStringLiteral("src"), QStringLiteral("lib"),
                                   QStringLiteral("new.c"), QStringLiteral("README.md")};
  // Row 1 showed README.md before the click and must show lib now.
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(find<FileRow>(QStringLiteral("file-entry-%1").arg(i))->shown_name(), names[i]);
  auto* lib = find<FileRow>(QStringLiteral("file-entry-1"));
  EXPECT_EQ(lib->look().row.name, "lib");
  EXPECT_EQ(lib->look().row.depth, 1u);
  // The key goes to the focused row, so this also checks that a row can be opened without the
  // mouse.
  lib->setFocus();
  QTest::keyClick(lib, Qt::Key_Return);
  sync();
  EXPECT_EQ(list->count(), 5u);
  auto* a = find<FileRow>(QStringLiteral("file-entry-2"));
  EXPECT_EQ(a->look().row.name, "a.c");
  EXPECT_EQ(a->look().marker, ChangeStatus::Modified);
  // Row 3 is new.c, pushed down by a.c.
  EXPECT_EQ(find<FileRow>(QStringLiteral("file-entry-3"))->look().marker, ChangeStatus::Untracked);

  // Space closes it again.
  lib->setFocus();
  QTest::keyClick(lib, Qt::Key_Space);
  sync();
  EXPECT_EQ(list->count(), 4u);
}

TEST_F(PanelTest, ChangeListShowsBranchTotalsAndRows) {
  testing::GitRepo repo(project);
  repo.write("src/app/main.c", "a\nb\n");
  repo.write("gone.txt", "g\n");
  repo.commit();
  // Starts the refresh. The next check calls sync_panel directly because sync would let the
  // refresh finish first.
  toggle(Panel::Changes);
  // The first refresh is still running.
  workbench.sync_panel(shell.palette());
  EXPECT_EQ(text("changes-status"), QStringLiteral("Loading changes\u2026"));
  sync();
  EXPECT_EQ(text("changes-header"), QStringLiteral("Working tree \u00b7 main  +0 \u22120"));
  EXPECT_EQ(text("changes-status"), QStringLiteral("No local changes."));
  EXPECT_FALSE(find(QStringLiteral("change-list"))->isVisibleTo(&region));

  repo.write("src/app/main.c", "a\nc\nd\n");
  fs::remove(project / "gone.txt");
  workbench.refresh_project();
  sync();
  EXPECT_EQ(text("changes-header"), QStringLiteral("Working tree \u00b7 main  +2 \u22122"));
  auto* gone = find<widgets::ChangeRow>(QStringLiteral("change-entry-0"));
  auto* main = find<widgets::ChangeRow>(QStringLiteral("change-entry-1"));
  ASSERT_TRUE(gone && main);
  EXPECT_EQ(gone->name(), QStringLiteral("gone.txt"));
  // A file directly in the project folder has no folder text.
  EXPECT_EQ(gone->folder(), QString());
  EXPECT_EQ(main->name(), QStringLiteral("main.c"));
  EXPECT_EQ(main->folder(), QStringLiteral("src/app"));
  // The visible name is shortened to the file, but the accessible name keeps the whole path, so
  // files of the same name can be told apart.
  EXPECT_EQ(main->accessibleName(), QStringLiteral("src/app/main.c"));

  // Activating a change opens its diff as a document.
  click(main);
  // No sync is needed here: the document is in the state as soon as the click has been handled.
  ASSERT_TRUE(workbench.inspector().shown_document());
  EXPECT_EQ(workbench.inspector().shown_document()->path, project / "src/app/main.c");
}

TEST_F(PanelTest, StatesOutsideGitAndWithoutAProject) {
  toggle(Panel::Changes);
  sync();
  // Outside a repository the branch is empty, which leaves only spaces between the dot and the
  // totals.
  EXPECT_EQ(text("changes-header"), QStringLiteral("Working tree \u00b7   +0 \u22120"));
  EXPECT_EQ(text("changes-status"), QStringLiteral("This folder is not a Git repository."));
  toggle(Panel::Changes);
  toggle(Panel::Files);
  sync();
  EXPECT_EQ(text("files-status"), QStringLiteral("This folder is empty."));

  // The panel stays on Files; sync_panel alone has to notice that the project is gone and swap the
  // content for the prompt.
  neighbours.project.reset();
  sync();
  EXPECT_TRUE(find(QStringLiteral("inspector-prompt"))->isVisibleTo(&region));
  EXPECT_FALSE(find(QStringLiteral("files-content"))->isVisibleTo(&region));
  EXPECT_EQ(text("inspector-prompt-text"),
            QStringLiteral("Open a project to browse files and changes."));
  click(find(QStringLiteral("inspector-open-project")));
  EXPECT_EQ(neighbours.fake_host.ran.back(), Command(Command::OpenProject{}));
}

TEST_F(PanelTest, TasksFrameClosesAndWaitsForAnOrchestrator) {
  toggle(Panel::Tasks);
  sync();
  ASSERT_TRUE(find(QStringLiteral("tasks-panel"))->isVisibleTo(&region));
  EXPECT_EQ(text("tasks-title"), QStringLiteral("Tasks"));
  EXPECT_EQ(text("tasks-empty"),
            QStringLiteral("Select an orchestrator or one of its workers to see its tasks."));
  neighbours.orchestrator = true;
  sync();
  EXPECT_EQ(text("tasks-empty"), QString());
  // Of the two syncs, the first had no orchestrator and did not ask for the plan.
  EXPECT_EQ(neighbours.plan_syncs, 1);
  click(find(QStringLiteral("close-tasks")));
  EXPECT_EQ(workbench.inspector().panel, Panel::Hidden);
}

TEST_F(PanelTest, EarlierWorkRowsReadTitleAndStatus) {
  QWidget parent;
  parent.resize(300, 200);
  EXPECT_EQ(earlier_work_heading(14, &parent)->text(), QStringLiteral("Earlier work"));
  EXPECT_EQ(earlier_work_heading(12, &parent)->font().pixelSize(), 11);
  EXPECT_EQ(earlier_work_heading(20, &parent)->font().pixelSize(), 18);
  // The status "done" is not shown as it is: the row of an earlier task reads Superseded. The 3
  // becomes part of the object name.
  QLabel* row = earlier_work_row(neighbours.fake_host, {"Write the docs", "done", 5}, 3, &parent);
  EXPECT_EQ(row->objectName(), QStringLiteral("earlier-task-3"));
  EXPECT_EQ(row->text(), QStringLiteral("Write the docs \u00b7 Superseded"));
  // Far too long to show in full, so the text ends in an ellipsis, U+2026.
  const std::string long_title(400, 'w');
  QLabel* cut = earlier_work_row(neighbours.fake_host, {long_title, std::nullopt, 0}, 0, &parent);
  EXPECT_TRUE(cut->text().endsWith(QChar(0x2026)));
}

TEST_F(PanelTest, TenThousandRowsBuildOnlyThoseInView) {
  // Names run from f10000 to f19999. With equal digit counts their order by name is their order by
  // number, so row 5000 is f15000.
  for (int i = 0; i < 10000; ++i)
    testing::write_file(project / ("f" + std::to_string(10000 + i)), "");
  toggle(Panel::Files);
  sync();
  auto* list = find<RowList>(QStringLiteral("file-list"));
  ASSERT_EQ(list->count(), 10000u);
  // At 22 pixels a row, a height of 600 shows about 27 rows; the limit leaves some room for rows
  // just outside the view.
  EXPECT_LT(list->findChildren<FileRow*>().size(), 40);
  // Puts row 5000 at the top: 22 * 5000 = 110000, well inside the 220000 pixels of all rows.
  list->verticalScrollBar()->setValue(22 * 5000);
  workbench.sync_panel(shell.palette());
  EXPECT_TRUE(find(QStringLiteral("file-entry-5000")));
  EXPECT_FALSE(find(QStringLiteral("file-entry-0")));
  // The inspector keeps the scroll position as a negative offset of the content.
  EXPECT_DOUBLE_EQ(workbench.inspector().files_scroll->y, -22.0 * 5000);
}

}  // namespace
}  // namespace quorvel::app::workbench
