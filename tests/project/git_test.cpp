/*
 * Tests how the project code runs git and reads its answers. The FakeGit tests put a script in
 * git's place to control output, exit status and arguments, which pins down the output limit and
 * the killing of a runaway process. The RealGit tests build repositories in a temporary home and
 * compare the branch, changes and counts from git_state and the text from file_diff. A Change
 * found by git_state can be handed to file_diff with the same folder, since its path is relative
 * to that folder.
 */
#include <signal.h>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "project/git.h"
#include "support/git_repo.h"
#include "support/temp_home.h"

namespace quorvel::project {
namespace {

namespace fs = std::filesystem;
using testing::GitRepo;
using testing::PathFirst;
using testing::TempHomeTest;
using testing::write_file;
using testing::write_script;

using S = ChangeStatus;

// Each line ends with a line feed, so lines(10) counts as exactly 10 lines in the changes below.
std::string lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i)
    text += "line " + std::to_string(i) + "\n";
  return text;
}

// A fake `git` first on PATH, running `body`.
class FakeGit : public TempHomeTest {
 protected:
  // Each call replaces the script, so a test can change git's behaviour between runs.
  void fake(std::string_view body) { write_script(temp.home() / "bin" / "git", body); }
  Result<std::string> run() { return git(temp.home(), {"status"}); }
  // As a member it lasts for the whole test, and it is destroyed before the temporary home of the
  // base class that its path points into.
  PathFirst path_{temp.home() / "bin"};
};

TEST_F(FakeGit, KeepsOutputUpToTheLimitAndCutsBeyondIt) {
  // 524288 bytes are exactly kOutputLimit, so the output comes back whole and without a note.
  fake("head -c 524288 /dev/zero | tr '\\0' a");
  const auto exact = run();
  ASSERT_TRUE(exact);
  EXPECT_EQ(*exact, std::string(kOutputLimit, 'a'));

  // One byte more is cut and noted, and the failing exit status no longer counts.
  fake("head -c 524289 /dev/zero | tr '\\0' a; exit 3");
  const auto cut = run();
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, std::string(kOutputLimit, 'a') + "\n[Diff limited to 512 KB]\n");

  // A character the cut splits becomes one replacement character.
  fake("head -c 524287 /dev/zero | tr '\\0' a; printf '\\342\\202\\254tail'");
  // The 524287 letters leave room for one byte of the three-byte character. That lone byte becomes
  // the three-byte replacement character, so the kept text ends up two bytes longer than the
  // limit.
  EXPECT_EQ(run().value(),
            std::string(kOutputLimit - 1, 'a') + "\xEF\xBF\xBD" + "\n[Diff limited to 512 KB]\n");

  // Below the limit the exit status does count: a failure discards the partial output and gives an
  // error.
  fake("echo partial; exit 1");
  EXPECT_EQ(run().error().message(), "Git could not read this repository.");

  // The prefix comes before the caller's arguments.
  fake("printf '%s\\n' \"$@\"");
  // The script prints one argument per line, so this fixes both the options and their order.
  EXPECT_EQ(run().value(),
            "--no-pager\n-c\ncore.quotepath=false\n-c\ndiff.suppressBlankEmpty=false\n-c\n"
            "core.fsmonitor=false\nstatus\n");
}

TEST_F(FakeGit, KillsEndlessOutputWithWhatItStarted) {
  const fs::path pid_file = temp.home() / "pid";
  // The script starts "yes" in the background, records its process id and waits for it. Killing
  // only the script would leave "yes" running, which is what the rest of the test looks for.
  fake("yes 'endless output' & echo $! > '" + pid_file.string() + "'; wait");
  const auto started = std::chrono::steady_clock::now();
  const auto out = run();
  // "yes" never ends by itself, so the call can return only if reaching the limit stops the run.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->ends_with("\n[Diff limited to 512 KB]\n"));
  const pid_t grandchild = std::stoi(testing::read_file(pid_file));
  // The whole group is gone: an orphan killed with it may stay a zombie until init reaps it.
  const auto ended = [&] {
    const std::string stat = testing::read_file("/proc/" + std::to_string(grandchild) + "/stat");
    // The state letter follows the process name, as in "123 (yes) Z". The name stands in
    // parentheses and may itself contain one, so the search starts from the end.
    const std::size_t close = stat.rfind(')');
    // No parenthesis means there was no stat text to read, so the process is gone. This must be
    // tested first: npos + 2 wraps around to 1, and substr would throw on an empty string.
    return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
  };
  bool gone = false;
  // The kill may take a moment to show, so this polls up to 100 times, 10 ms apart, and stops as
  // soon as the process has ended.
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = ended();
    if (!gone)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST_F(TempHomeTest, GitThatCannotBeStartedSaysSo) {
  const fs::path relative = "bin";
  write_script(temp.home() / relative / "git", "echo should not run");
  // Neither an empty PATH nor a relative entry, even one holding a git, finds one.
  const fs::path was = fs::current_path();
  for (const std::string& path : {std::string(), relative.string(), std::string("/nonexistent")}) {
    PathFirst only(path, true);
    // From this folder the relative entry "bin" does lead to the script, so the test would notice
    // if relative entries were searched.
    fs::current_path(temp.home());
    const auto out = git(temp.home(), {"status"});
    ASSERT_FALSE(out) << path;
    EXPECT_EQ(out.error().message(), "Git could not be started");
    const GitState state = git_state(temp.home());
    // git_state reports the failure inside the state, with no branch, no changes and zero totals,
    // rather than as a failed result.
    EXPECT_EQ(state, (GitState{{}, {}, "Git could not be started", 0, 0}));
  }
  // The working directory belongs to the whole process, so later tests would otherwise start in
  // this test's folder.
  fs::current_path(was);
}

class RealGit : public TempHomeTest {
 protected:
  // The repository sits one level below the home folder, so the home itself can serve as a folder
  // outside any repository.
  GitRepo repo{temp.home() / "repo"};
};

TEST_F(RealGit, ListsEveryKindOfChangeWithCounts) {
  repo.write("src/keep.txt", lines(5));
  repo.write("src/gone.txt", lines(2));
  repo.write("with space/tab\there.txt", "a\n");
  repo.write("ünï/cödé.txt", "a\n");
  repo.write("image.bin", std::string("\0\1\2", 3));
  repo.commit("first");

  repo.write("src/keep.txt", "line 1\nchanged\nline 3\nline 4\nline 5\nline 6\n");
  fs::remove(repo.folder() / "src/gone.txt");
  repo.write("with space/tab\there.txt", "b\n");
  repo.write("ünï/cödé.txt", "b\nc\n");
  repo.write("image.bin", std::string("\0\3\4", 3));
  repo.write("staged.txt", lines(3));
  repo.git({"add", "staged.txt"});
  repo.write("new/empty.txt", "");
  repo.write("new/ten.txt", lines(10));
  repo.write("new/big.txt", std::string(600 * 1024, 'x'));
  repo.write("new/bin.dat", std::string("\0", 1));
  repo.write("new/ignored.log", "x");
  // This hides new/ignored.log from the expected list, while .gitignore itself appears as an
  // untracked file of one line.
  repo.write(".gitignore", "*.log\n");

  const GitState state = git_state(repo.folder());
  // 600 KiB of one line: the kept text is one line, the note adds two more.
  const std::vector<Change> expected{
      {".gitignore", 1, 0, S::Untracked},    {"image.bin", 0, 0, S::Modified},
      {"new/big.txt", 3, 0, S::Untracked},   {"new/bin.dat", 0, 0, S::Untracked},
      {"new/empty.txt", 0, 0, S::Untracked}, {"new/ten.txt", 10, 0, S::Untracked},
      {"src/gone.txt", 0, 2, S::Deleted},    {"src/keep.txt", 2, 1, S::Modified},
      {"staged.txt", 3, 0, S::Added},        {"with space/tab\there.txt", 1, 1, S::Modified},
      {"ünï/cödé.txt", 2, 1, S::Modified},
  };
  EXPECT_EQ(state.branch, "main");
  EXPECT_EQ(state.error, std::nullopt);
  // The order is by path, with untracked files among the tracked ones and no grouping by status.
  EXPECT_EQ(state.changes, expected);
  // The totals are sums over the list: 1 + 3 + 10 + 2 + 3 + 1 + 2 added, and 2 + 1 + 1 + 1
  // removed. Binary files add nothing to either.
  EXPECT_EQ(state.added, 22u);
  EXPECT_EQ(state.removed, 5u);
}

TEST_F(RealGit, ReadsUnbornDetachedAndConflictedStates) {
  repo.write("a.txt", lines(4));
  repo.git({"add", "a.txt"});
  // There is no commit yet, but the branch already has a name and the staged file counts all its
  // lines as added.
  GitState unborn = git_state(repo.folder());
  EXPECT_EQ(unborn.branch, "main");
  EXPECT_EQ(unborn.changes, (std::vector<Change>{{"a.txt", 4, 0, S::Added}}));

  repo.commit("first");
  repo.write("a.txt", "one\n");
  repo.commit("second");
  repo.git({"checkout", "-q", "--detach", "HEAD~1"});
  const std::string short_id = repo.git({"rev-parse", "--short", "HEAD"});
  // With no branch checked out, the short commit id takes the place of the name. Git ends its
  // output with a line feed, which is cut off before comparing.
  EXPECT_EQ(git_state(repo.folder()).branch, short_id.substr(0, short_id.size() - 1));

  repo.git({"checkout", "-q", "main"});
  repo.git({"checkout", "-q", "-b", "other"});
  repo.write("a.txt", "theirs\n");
  repo.commit("theirs");
  repo.git({"checkout", "-q", "main"});
  repo.write("a.txt", "ours\n");
  repo.commit("ours");
  // Both branches rewrote the same line, so the merge has to stop with a failing status; a status
  // of 0 would mean there is no conflict to test.
  EXPECT_NE(repo.git_status({"-c", "user.name=Test", "-c", "user.email=test@example.invalid",
                             "merge", "other"}),
            0);
  const GitState conflicted = git_state(repo.folder());
  // A conflicted file must appear once, although git's index holds several versions of it. The
  // assertion also guards the indexing below.
  ASSERT_EQ(conflicted.changes.size(), 1u);
  EXPECT_EQ(conflicted.changes[0].path, "a.txt");
  EXPECT_EQ(conflicted.changes[0].status, S::Conflicted);

  EXPECT_EQ(git_state(temp.home()),
            (GitState{{}, {}, "This folder is not a Git repository.", 0, 0}));
}

TEST_F(RealGit, ProjectInASubfolderSeesOnlyItsOwnChanges) {
  repo.write("app/src/main.c", "int x;\n");
  repo.write("other/readme.md", "hi\n");
  repo.commit();
  repo.write("app/src/main.c", "int y;\n");
  repo.write("other/readme.md", "changed\n");
  repo.write("app/notes.txt", "n\n");
  repo.write("top.txt", "t\n");
  const GitState state = git_state(repo.folder() / "app");
  // Paths are relative to "app", and the changes in other/ and top.txt, though in the same
  // repository, are left out.
  EXPECT_EQ(state.changes, (std::vector<Change>{{"notes.txt", 1, 0, S::Untracked},
                                                {"src/main.c", 1, 1, S::Modified}}));
  // The change goes back with the same subfolder, so its path "src/main.c" must resolve from there
  // and not from the top of the repository.
  const std::string diff = file_diff(repo.folder() / "app", state.changes[1]).value();
  EXPECT_NE(diff.find("-int x;\n+int y;\n"), std::string::npos);
  EXPECT_NE(diff.find("+++ b/src/main.c"), std::string::npos);
}

TEST_F(RealGit, CountsUntrackedLinesWithinItsReadingBudget) {
  repo.write("tracked.txt", "t\n");
  repo.commit();
  // Each preview keeps 512 KiB and its note: the budget is spent after eight of them.
  const std::string line = std::string(1023, 'x') + "\n";
  std::string text;
  // 600 lines of 1024 bytes make 600 KiB, which is over the limit, so the preview of each file is
  // cut after 512 lines.
  for (int i = 0; i < 600; ++i)
    text += line;
  for (int i = 1; i <= 9; ++i)
    repo.write("u" + std::to_string(i) + ".txt", text);
  const GitState state = git_state(repo.folder());
  ASSERT_EQ(state.changes.size(), 9u);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(state.changes[i].added, 515u) << i;  // 512 whole lines, the note's three
  // The ninth file is still listed, only without a count. The names u1 to u9 sort in the order
  // they were written, so index 8 is the last one.
  EXPECT_EQ(state.changes[8].added, 0u);
}

TEST_F(RealGit, DiffsOneChange) {
  // This name is also a git pattern, and "ab" exists to be matched by it.
  repo.write("a*", "old\n");
  repo.write("ab", "old\n");
  repo.commit();
  repo.write("a*", "new\n");
  repo.write("ab", "other\n");
  repo.write("crlf.txt", "one\r\ntwo\r\n");
  repo.write("empty.txt", "");
  repo.write("ten.txt", lines(10));
  repo.write("bin.dat", std::string("x\0y", 3));

  // The path is taken literally, not as a pattern that also matches "ab".
  const std::string star = file_diff(repo.folder(), {"a*", 1, 1, S::Modified}).value();
  EXPECT_NE(star.find("-old\n+new\n"), std::string::npos);
  EXPECT_EQ(star.find("other"), std::string::npos);

  struct Case {
    const char* path;
    std::string diff;
  };
  // The diff of an untracked file is one hunk without file header lines, and carriage returns are
  // dropped. The counts passed in are 0, so the "+1,10" for ten.txt has to come from its content.
  const std::vector<Case> untracked{
      {"crlf.txt", "@@ -0,0 +1,2 @@\n+one\n+two\n"},
      {"empty.txt", "@@ -0,0 +1,0 @@\n"},
      {"ten.txt",
       "@@ -0,0 +1,10 @@\n+line 1\n+line 2\n+line 3\n+line 4\n+line 5\n+line 6\n"
       "+line 7\n+line 8\n+line 9\n+line 10\n"},
  };
  for (const Case& c : untracked)
    EXPECT_EQ(file_diff(repo.folder(), {c.path, 0, 0, S::Untracked}).value(), c.diff) << c.path;
  EXPECT_EQ(file_diff(repo.folder(), {"bin.dat", 0, 0, S::Untracked}).error().message(),
            "Binary file - open it in your default app.");
}

// With no commit there is no HEAD to compare with, so the staged file must show as entirely new.
TEST_F(RealGit, UnbornBranchDiffsAgainstTheEmptyTree) {
  repo.write("first.txt", "hello\n");
  repo.git({"add", "first.txt"});
  const std::string diff = file_diff(repo.folder(), {"first.txt", 1, 0, S::Added}).value();
  EXPECT_NE(diff.find("@@ -0,0 +1 @@\n+hello\n"), std::string::npos);
}

// What parsing reads of a diff: its hunks, from the first hunk header on.
std::string hunks(const std::string& diff) {
  // Searching with the line feed in front finds "@@ " only at the start of a line; the + 1 then
  // drops that line feed. A diff without a match is returned whole.
  const std::size_t at = diff.find("\n@@ ");
  return at == std::string::npos ? diff : diff.substr(at + 1);
}

TEST_F(RealGit, UserAndRepositorySettingsChangeNothingThatIsReadOrRun) {
  repo.write("code.txt", "a\n\nb\nc\nd\n\ne\n");
  repo.write("moved.txt", lines(20));
  repo.commit();
  repo.write("code.txt", "a\n\nb\nC\nd\n\ne\n");
  fs::rename(repo.folder() / "moved.txt", repo.folder() / "renamed.txt");
  repo.git({"add", "-A"});
  repo.write("sub/new file.txt", "x\n");
  const fs::path project = repo.folder();

  // The state and diff are taken before any setting is written and serve as the reference for the
  // later runs.
  const GitState plain = git_state(project);
  const std::string plain_diff = file_diff(project, {"code.txt", 1, 1, S::Modified}).value();

  const fs::path marker = temp.home() / "hook-ran";
  const fs::path hook = temp.home() / "hook.sh";
  // Running the hook leaves the marker file behind, so its absence at the end shows that no
  // setting caused git to start it.
  write_script(hook, "touch '" + marker.string() + "'; echo x");
  // Each setting would alter the output or start a program: colours add escape codes, noprefix
  // drops "a/" and "b/", and the pager "rev" reverses every line.
  const std::string hostile =
      "[color]\n\tui = always\n[diff]\n\tnoprefix = true\n\tmnemonicPrefix = true\n"
      "\trelative = false\n\trenames = copies\n\tsuppressBlankEmpty = true\n\texternal = " +
      hook.string() +
      "\n[core]\n\tpager = rev\n\tquotepath = true\n\tfsmonitor = " + hook.string() +
      "\n[pager]\n\tdiff = rev\n";
  write_file(temp.home() / ".gitconfig", hostile);
  // The repository's own configuration overrides the user's, so the hook is set there too.
  repo.git({"config", "core.fsmonitor", hook.string()});

  EXPECT_EQ(git_state(project), plain);
  const std::string hostile_diff = file_diff(project, {"code.txt", 1, 1, S::Modified}).value();
  // Only the hunks are compared, so differences in the header lines above them would not fail the
  // test.
  EXPECT_EQ(hunks(hostile_diff), hunks(plain_diff));
  // The blank context lines keep their leading space although the user's file asks git to suppress
  // it.
  EXPECT_NE(hostile_diff.find("@@ -1,7 +1,7 @@\n a\n \n b\n-c\n+C\n d\n \n e\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace quorvel::project
