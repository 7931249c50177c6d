/*
 * Runs parse_diff on unified diff text and side_by_side on the lines it returns, checking line
 * numbers, hunk headers and the pairing of removed with added lines. A table of handwritten diffs
 * covers the edge cases, and a second test sends the output of file_diff on a real repository
 * through the same two steps. Rows refer to parsed lines by index, so a change to an expected list
 * of lines usually shifts the expected rows as well.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "project/diff.h"
#include "project/git.h"
#include "support/git_repo.h"
#include "support/temp_home.h"

namespace quorvel::project {
namespace {

using K = LineKind;
using N = std::optional<std::uint64_t>;
using I = std::optional<std::size_t>;

DiffLine header(std::string text) {
  return {DiffLine::Header{std::move(text)}};
}
// An empty number means the line does not exist on that side: a removed line has no new number and
// an added line no old one.
DiffLine line(K kind, N old, N new_, std::string text) {
  return {DiffLine::Line{kind, old, new_, std::move(text)}};
}
// The argument is an index into the parsed lines, not a line number of a file: hunk(3) in the
// two-file case is the fourth parsed line, the second "@@" header.
DiffRow hunk(std::size_t at) {
  return {DiffRow::Hunk{at}};
}
// Both values are indices into the parsed lines. A context line fills both sides with the same
// index, and an empty value leaves its side blank.
DiffRow pair(I old, I new_) {
  return {DiffRow::Pair{old, new_}};
}

TEST(ParseDiff, NumbersLinesAndPairsThem) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<DiffLine> lines;
    std::vector<DiffRow> rows;
  };
  // Numbers start at the header's ranges and advance only on the sides a line belongs to. In the
  // first case "a" is 12 on both sides, "b" takes old 13, "c" and "d" take new 13 and 14, so "e"
  // is old 14 and new 15.
  const std::vector<Case> cases{
      {"one hunk",
       "@@ -12,3 +12,4 @@ fn main\n a\n-b\n+c\n+d\n e\n",
       {header("@@ -12,3 +12,4 @@ fn main"), line(K::Context, 12, 12, "a"),
        line(K::Removed, 13, {}, "b"), line(K::Added, {}, 13, "c"), line(K::Added, {}, 14, "d"),
        line(K::Context, 14, 15, "e")},
       {hunk(0), pair(1, 1), pair(2, 3), pair({}, 4), pair(5, 5)}},
      {"ranges without commas, CRLF endings",
       "@@ -5 +5 @@\r\n-x\r\n+y\r\n",
       {header("@@ -5 +5 @@"), line(K::Removed, 5, {}, "x"), line(K::Added, {}, 5, "y")},
       {hunk(0), pair(1, 2)}},
      {"a new file",
       "@@ -0,0 +1,2 @@\n+x\n+\n",
       {header("@@ -0,0 +1,2 @@"), line(K::Added, {}, 1, "x"), line(K::Added, {}, 2, "")},
       {hunk(0), pair({}, 1), pair({}, 2)}},
      {"removed after added starts a new run; added before removed keeps its order",
       "@@ -1,4 +1,3 @@\n-a\n-b\n+c\n-d\n+e\n+x\n-y\n",
       {header("@@ -1,4 +1,3 @@"), line(K::Removed, 1, {}, "a"), line(K::Removed, 2, {}, "b"),
        line(K::Added, {}, 1, "c"), line(K::Removed, 3, {}, "d"), line(K::Added, {}, 2, "e"),
        line(K::Added, {}, 3, "x"), line(K::Removed, 4, {}, "y")},
       {hunk(0), pair(1, 3), pair(2, {}), pair(4, 5), pair({}, 6), pair(7, {})}},
      {"a missing final line feed marker keeps the hunk; unreadable ranges count from 0",
       "@@ -x,1 +y @@\n-a\n\\ No newline at end of file\n+b\n",
       {header("@@ -x,1 +y @@"), line(K::Removed, 0, {}, "a"), line(K::Added, {}, 0, "b")},
       {hunk(0), pair(1, 2)}},
      {"two files: the second file's header lines end the first hunk",
       "diff --git a/one b/one\nindex 1..2 100644\n--- a/one\n+++ b/one\n@@ -1 +1 @@\n-1\n+2\n"
       "diff --git a/two b/two\n--- a/two\n+++ b/two\n@@ -3,2 +3,2 @@\n c\n-d\n+D\n",
       {header("@@ -1 +1 @@"), line(K::Removed, 1, {}, "1"), line(K::Added, {}, 1, "2"),
        header("@@ -3,2 +3,2 @@"), line(K::Context, 3, 3, "c"), line(K::Removed, 4, {}, "d"),
        line(K::Added, {}, 4, "D")},
       {hunk(0), pair(1, 2), hunk(3), pair(4, 4), pair(5, 6)}},
      {"the cut note is a header across both sides; a cut line shows as far as it goes",
       "@@ -1,2 +1,2 @@\n a\n+par\n[Diff limited to 512 KB]\n",
       {header("@@ -1,2 +1,2 @@"), line(K::Context, 1, 1, "a"), line(K::Added, {}, 2, "par"),
        header("[Diff limited to 512 KB]")},
       {hunk(0), pair(1, 1), pair({}, 2), hunk(3)}},
      {"no hunk: a binary file", "diff --git a/x b/x\nBinary files a/x and b/x differ\n", {}, {}},
  };
  for (const Case& c : cases) {
    const std::vector<DiffLine> lines = parse_diff(c.text);
    EXPECT_EQ(lines, c.lines) << c.name;
    EXPECT_EQ(side_by_side(lines), c.rows) << c.name;
  }
}

class RealDiff : public testing::TempHomeTest {};

TEST_F(RealDiff, ReadsGitsOutputWithEmptyContextLinesEvenWhenSetToSuppressThem) {
  // Git prints an empty context line as a lone space; with this setting, as an empty line.
  testing::write_file(temp.home() / ".gitconfig", "[diff]\n\tsuppressBlankEmpty = true\n");
  testing::GitRepo repo(temp.home() / "repo");
  repo.write("code.txt", "one\n\ntwo\nthree\n\nfour\n");
  repo.commit();
  repo.write("code.txt", "one\n\ntwo\nTHREE\n\nfour\nfive\n");
  // The 2 and 1 are the added and removed counts: "THREE" and "five" come in, "three" goes out.
  const std::string diff =
      file_diff(repo.folder(), {"code.txt", 2, 1, ChangeStatus::Modified}).value();
  const std::vector<DiffLine> lines = parse_diff(diff);
  // The empty lines must stay context lines numbered 2 and 5 on both sides; losing one would shift
  // the numbers after it.
  EXPECT_EQ(lines,
            (std::vector<DiffLine>{header("@@ -1,6 +1,7 @@"), line(K::Context, 1, 1, "one"),
                                   line(K::Context, 2, 2, ""), line(K::Context, 3, 3, "two"),
                                   line(K::Removed, 4, {}, "three"), line(K::Added, {}, 4, "THREE"),
                                   line(K::Context, 5, 5, ""), line(K::Context, 6, 6, "four"),
                                   line(K::Added, {}, 7, "five")}));
  EXPECT_EQ(side_by_side(lines),
            (std::vector<DiffRow>{hunk(0), pair(1, 1), pair(2, 2), pair(3, 3), pair(4, 5),
                                  pair(6, 6), pair(7, 7), pair({}, 8)}));
}

}  // namespace
}  // namespace quorvel::project
