/*
 * Checks how the inspector's file tree comes about, first in its separate steps and then through
 * whole refreshes. rebuild turns folder listings and the set of expanded folders into flat rows,
 * and decorate turns Git changes into one marker per path; both run over tables of cases. The
 * Refresh tests change a temporary folder on disk, call refresh_project or open_entry, and let
 * settle_jobs deliver the results. What they read before settle_jobs was set by the call itself;
 * what they read after it came from the background work.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/fake_shell.h"
#include "app/workbench/fake_neighbours.h"
#include "app/workbench/inspector.h"
#include "app/workbench/workbench.h"
#include "support/git_repo.h"
#include "support/temp_home.h"

namespace quorvel::app::workbench {
namespace {

namespace fs = std::filesystem;
using project::ChangeStatus;
using project::Entry;
using S = ChangeStatus;

const fs::path kProject = "/p";

Entry dir(const fs::path& path) {
  return {path, path.filename().string(), true};
}
Entry file(const fs::path& path) {
  return {path, path.filename().string(), false};
}

// Indents by two spaces per depth, so a row x.txt at depth 1 reads "  x.txt" and one string checks
// name and nesting together.
std::vector<std::string> shown(const std::vector<TreeRow>& rows) {
  std::vector<std::string> out;
  for (const TreeRow& row : rows)
    out.push_back(std::string(row.depth * 2, ' ') + row.name);
  return out;
}

TEST(Rebuild, FlattensExpandedFoldersWithListings) {
  // Listings are keyed by their folder, and rows keep the order given here. /p/d is named as a
  // folder but has no listing of its own.
  const Children children{
      {"/p", {dir("/p/a"), dir("/p/c"), dir("/p/d"), file("/p/b.txt")}},
      {"/p/a", {dir("/p/a/in"), file("/p/a/x.txt")}},
      {"/p/a/in", {file("/p/a/in/deep.txt")}},
      {"/p/c", {file("/p/c/cached.txt")}},  // listed once, collapsed since
  };
  struct Case {
    std::set<fs::path> expanded;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases{
      {{}, {"a", "c", "d", "b.txt"}},
      {{"/p/a"}, {"a", "  in", "  x.txt", "c", "d", "b.txt"}},
      {{"/p/a", "/p/a/in"}, {"a", "  in", "    deep.txt", "  x.txt", "c", "d", "b.txt"}},
      // Inside a collapsed folder an expanded one stays hidden; one without a listing is empty.
      {{"/p/a/in", "/p/d"}, {"a", "c", "d", "b.txt"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shown(rebuild(kProject, children, c.expanded)), c.rows);
  // A project folder written with a trailing separator is the same folder.
  EXPECT_EQ(shown(rebuild("/p/", children, {})), cases[0].rows);
  // A project folder without a listing gives no rows.
  EXPECT_TRUE(rebuild("/other", children, {}).empty());
  // Row 2 comes after a and in; the nested row keeps its full path beside its name.
  EXPECT_EQ(rebuild(kProject, children, {"/p/a"})[2], (TreeRow{1, "/p/a/x.txt", "x.txt", false}));
}

TEST(Decorate, MarksFilesAndTheFoldersAboveThem) {
  struct Case {
    fs::path project;
    std::vector<project::Change> changes;
    Markers markers;
  };
  // A folder above several changes takes the stronger status, whatever their order: Modified,
  // listed second, beats Added, and Untracked, listed first, beats Added too. The project folder
  // itself gets no marker.
  const std::vector<Case> cases{
      {kProject,
       {{"src/a.rs", 1, 0, S::Added}, {"src/b.rs", 1, 1, S::Modified}},
       {{"/p/src", S::Modified}, {"/p/src/a.rs", S::Added}, {"/p/src/b.rs", S::Modified}}},
      {kProject,
       {{"docs/x.md", 1, 0, S::Untracked}, {"docs/y.md", 1, 0, S::Added}},
       {{"/p/docs", S::Untracked}, {"/p/docs/x.md", S::Untracked}, {"/p/docs/y.md", S::Added}}},
      {kProject,
       {{"old/deep/gone.txt", 0, 3, S::Deleted}},
       {{"/p/old", S::Deleted}, {"/p/old/deep", S::Deleted}, {"/p/old/deep/gone.txt", S::Deleted}}},
      {kProject, {{"README.md", 1, 1, S::Conflicted}}, {{"/p/README.md", S::Conflicted}}},
      // A project folder written with a trailing separator marks nothing above it.
      {"/p/", {{"a/b.txt", 1, 0, S::Added}}, {{"/p/a", S::Added}, {"/p/a/b.txt", S::Added}}},
  };
  // The failure message names a case by its first change, so a case needs at least one: front() on
  // an empty vector is undefined.
  for (const Case& c : cases)
    EXPECT_EQ(decorate(c.project, c.changes), c.markers) << c.changes.front().path;
}

class Refresh : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    neighbours.project = project;
    neighbours.fake_host.workbench = &workbench;
    fs::create_directories(project);
  }

  // The workbench is built from shell and neighbours, so they are declared before it and destroyed
  // after it.
  fs::path project = temp.home() / "proj";
  testing::FakeShell shell;
  testing::FakeWorkbenchNeighbours neighbours;
  Workbench workbench{shell, neighbours};
  const Inspector& inspector() const { return workbench.inspector(); }
};

TEST_F(Refresh, OnlyTheNewestRefreshIsApplied) {
  testing::write_file(project / "one.txt", "1");
  const int before = shell.notifies;
  workbench.refresh_project();
  workbench.refresh_project();
  EXPECT_TRUE(inspector().refreshing);
  // Each start takes a new generation, which tells the newest refresh from those it overtook.
  EXPECT_EQ(inspector().generation, 2u);
  testing::settle_jobs();
  EXPECT_FALSE(inspector().refreshing);
  // Two starts and one result: the first refresh's result changed nothing.
  EXPECT_EQ(shell.notifies - before, 3);
  EXPECT_EQ(shown(inspector().rows), (std::vector<std::string>{"one.txt"}));
}

TEST_F(Refresh, FoldersThatGoAwayCollapseAndTheProjectFolderSaysWhy) {
  testing::write_file(project / "a" / "x.txt", "x");
  testing::write_file(project / "b.txt", "b");
  workbench.refresh_project();
  testing::settle_jobs();
  ASSERT_EQ(shown(inspector().rows), (std::vector<std::string>{"a", "b.txt"}));
  // Entries are opened by row index; row 0 is the folder a.
  workbench.open_entry(0);
  // Open at once, with its listing once it arrives.
  EXPECT_TRUE(inspector().expanded.contains(project / "a"));
  testing::settle_jobs();
  EXPECT_EQ(shown(inspector().rows), (std::vector<std::string>{"a", "  x.txt", "b.txt"}));

  fs::remove_all(project / "a");
  workbench.refresh_project();
  testing::settle_jobs();
  EXPECT_FALSE(inspector().expanded.contains(project / "a"));
  EXPECT_EQ(shown(inspector().rows), (std::vector<std::string>{"b.txt"}));
  // A vanished subfolder is dropped quietly; folder_error is for the project folder.
  EXPECT_FALSE(inspector().folder_error);
  EXPECT_TRUE(shell.notices.empty());

  // A folder expanded and deleted before its listing arrives closes again.
  fs::create_directories(project / "c");
  // This refresh puts c at row 0, ahead of b.txt, because folders are listed before files.
  // Deleting it before open_entry leaves the expanded row with nothing to list.
  workbench.refresh_project();
  testing::settle_jobs();
  fs::remove_all(project / "c");
  workbench.open_entry(0);
  testing::settle_jobs();
  EXPECT_FALSE(inspector().expanded.contains(project / "c"));

  fs::remove_all(project);
  workbench.refresh_project();
  testing::settle_jobs();
  // The end of the message is the system's own text for a missing path.
  EXPECT_EQ(inspector().folder_error, "Could not read this folder: No such file or directory");
  EXPECT_TRUE(inspector().rows.empty());
  EXPECT_TRUE(shell.notices.empty());
}

TEST_F(Refresh, MarksChangesOfARepositoryAndNothingOutsideOne) {
  testing::write_file(project / "src" / "main.c", "int x;\n");
  workbench.refresh_project();
  testing::settle_jobs();
  EXPECT_EQ(inspector().git.error, "This folder is not a Git repository.");
  EXPECT_TRUE(inspector().markers.empty());
  // Being outside a repository affects the Git part alone: the tree still shows src, collapsed to
  // one row.
  EXPECT_EQ(inspector().rows.size(), 1u);

  testing::GitRepo repo(project);
  // Committed before the edit, so that main.c counts as Modified and not as Untracked.
  repo.commit();
  testing::write_file(project / "src" / "main.c", "int y;\n");
  workbench.refresh_project();
  testing::settle_jobs();
  EXPECT_EQ(inspector().git.branch, "main");
  // src is marked although it is collapsed, since markers come from the changes and not from the
  // visible rows.
  EXPECT_EQ(inspector().markers, (Markers{{(project / "src").string(), S::Modified},
                                          {(project / "src" / "main.c").string(), S::Modified}}));
}

TEST_F(Refresh, WithoutAProjectNothingStarts) {
  neighbours.project.reset();
  workbench.refresh_project();
  EXPECT_FALSE(inspector().refreshing);
  // The call returns before it takes a generation, so no later result could be waited for.
  EXPECT_EQ(inspector().generation, 0u);
}

}  // namespace
}  // namespace quorvel::app::workbench
