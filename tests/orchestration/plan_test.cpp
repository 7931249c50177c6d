/*
 * Checks how a markdown reply is read as a task plan. A reading ends in an error text, in no plan
 * at all, or in a Proposal with a goal and tasks, and a small helper folds the three into one
 * string so that tables of cases can compare them. The first test covers which tables count and
 * what a faulty one is told; the later ones cover cell contents, instructions listed below the
 * table, and text outside ASCII. Messages are matched word for word, so rewording one in the
 * parser means changing it here too.
 */
#include "orchestration/plan/plan.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel::orchestration::plan {
namespace {

// The error is tested first because the inner optional exists only in a successful reading. "none"
// then means the text was read without fault but holds no plan, which callers must keep apart from
// a refused plan.
std::string outcome(const Reading<Proposal>& read) {
  if (!read)
    return read.error();
  return *read ? "ok" : "none";
}

constexpr std::string_view kFive =
    "| # | Task | Skill | Depends on | Instructions |\n|---|---|---|---|---|\n";

// Rows are the usual thing under test, so the default prefix supplies a valid goal. Passing
// `before` tests the goal rule instead: five(row1, "") leaves the table with no goal at all.
std::string five(std::string rows, std::string before = "Goal: Ship\n\n") {
  return before + std::string(kFive) + rows;
}

TEST(PlanParse, TablesItRecognisesAndThoseItDoesNot) {
  const std::string goal =
      "Put Goal: followed by the agreed outcome immediately before the task table.";
  const std::string numbering = "Number tasks consecutively starting at 1.";
  const std::string skill = "Use fw-build, fw-review, fw-refine or fw-lab in the Skill column.";
  const std::string depends =
      "Depends on must be Independent or comma-separated earlier task numbers.";
  const std::string row1 = "| 1 | T | fw-build | Independent | I |\n";
  struct Case {
    std::string text;
    std::string expected;
  };
  // A header that does not match makes the table ordinary text ("none"); once it matches, a fault
  // such as a bad number is an error. Header names ignore case even beyond ASCII: U+212A is the
  // Kelvin sign, whose lower case is k. The goal label and the skill names do not ignore case.
  // 18446744073709551617 is 2^64 + 1, which would wrap to 1 in 64 bits and pass for the first task
  // if overflow went unnoticed.
  const std::vector<Case> cases{
      {"no table", "none"},
      {"Goal: x\n\n| a | b |\n|---|---|\n| 1 | 2 |\n", "none"},
      {five(row1), "ok"},
      {"GOAL: x\n" + std::string(kFive) + row1, goal},
      {"Goal: x\n\n| # | TASK | Skill | Depends On | INSTRUCTIONS |\n|-|-|-|-|-|\n" + row1, "ok"},
      {"Goal: x\n\n| # | Tas\u212A | Skill | Depends on | Instructions |\n|-|-|-|-|-|\n" + row1,
       "ok"},
      {"Goal: x\n\n| # | Task | Skill | Depends  on | Instructions |\n|-|-|-|-|-|\n" + row1,
       "none"},
      {"Goal: x\n\n| # | Skill | Task | Depends on | Instructions |\n|-|-|-|-|-|\n" + row1, "none"},
      {"Goal: x\n\n```\n" + std::string(kFive) + row1 + "```\n", "none"},
      {"Goal: x\n\n```quorvel-plan\n" + std::string(kFive) + row1 + "```\n", "none"},
      {five(row1, "Goal: x\n\n\n  \n"), "ok"},
      {five(row1, "Goal: x\nSome words.\n\n"), goal},
      {five(row1, "**Goal:** x\n\n"), goal},
      {five(row1, ""), goal},
      {five(row1) + "\n" + five(row1), "Return exactly one task table."},
      {five("| 1 | T | fw-build | Independent | I |\n| 2 | T | fw-build | 1 | I |\n"
            "| 4 | T | fw-build | 1 | I |\n"),
       numbering},
      {five("| +1 | T | fw-build | Independent | I |\n| +2 | T | fw-build | 1 | I |\n"), "ok"},
      {five("| 1. | T | fw-build | Independent | I |\n"), numbering},
      {five("| #1 | T | fw-build | Independent | I |\n"), numbering},
      {five("| 18446744073709551617 | T | fw-build | Independent | I |\n"), numbering},
      {five("| 1 | T | `fw-build` | Independent | I |\n"), "ok"},
      {five("| 1 | T | FW-BUILD | Independent | I |\n"), skill},
      {five("| 1 | T | build | Independent | I |\n"), skill},
      {five("| 1 | T | fw-build | INDEPENDENT | I |\n"), "ok"},
      {five("| 1 | T | fw-build | 1, | I |\n"), depends},
      {five("| 1 | T | fw-build | - | I |\n"), depends},
      {five("| 1 | T | fw-build |  | I |\n"), depends},
      {five("| 1 | T | fw-build | none | I |\n"), depends},
      // A later task passes here; the shared checks refuse it.
      {five("| 1 | T | fw-build | 7 | I |\n"), "ok"},
      // A header and no rows: a plan without tasks.
      {five(""), "ok"},
  };
  // The cases have no names, so the text itself is printed to tell which one failed.
  for (const Case& test : cases)
    EXPECT_EQ(outcome(parse(test.text)), test.expected) << test.text;
}

TEST(PlanParse, CellsDependenciesAndEstimates) {
  // Lines end in CRLF and Estimate stands before Instructions, so the carriage returns must not
  // leak into the values and the last two columns must be told apart by their headers.
  const std::string text =
      "Intro.\r\n\r\nGoal:   Faster builds  \r\n\r\n"
      "| # | Task | Skill | Depends on | Estimate | Instructions |\r\n"
      "|---|---|---|---|---|---|\r\n"
      "| 1 | See [the docs](https://x.test/a) and *why* | fw-lab | independent | ~30m | "
      "Use `make -j`. |\r\n"
      "| 2 | Béta ü | fw-refine | 1, 1 | 1.5h | Two |\r\n"
      "| 3 | C | fw-review | 2,1 | 90 min | Three |\r\n"
      "| 4 | D | fw-build | Independent | 45s | Four |\r\n"
      "| 5 | E | fw-build | Independent | soon | Five |\r\n";
  const Reading<Proposal> read = parse(text);
  // Two checks are needed before `**read`: that the reading succeeded, and that it found a plan.
  // Stopping here keeps the lines below from dereferencing an empty value.
  ASSERT_TRUE(read && *read) << outcome(read);
  const Proposal& p = **read;
  EXPECT_EQ(p.goal, "Faster builds");
  ASSERT_EQ(p.tasks.size(), 5u);
  // Inside a table cell the markup is resolved to plain text: a link becomes its label with the
  // address in parentheses, and emphasis marks and backticks go.
  EXPECT_EQ(p.tasks[0].title, "See the docs (https://x.test/a) and why");
  EXPECT_EQ(p.tasks[0].instructions, "Use make -j.");
  EXPECT_EQ(p.tasks[0].skill, Skill::Lab);
  EXPECT_EQ(p.tasks[0].depends_on, std::vector<std::size_t>{});
  EXPECT_EQ(p.tasks[1].title, "Béta ü");
  // Dependencies are kept as written, with repeats and order intact: "1, 1" stays {1, 1} and "2,1"
  // is not sorted.
  EXPECT_EQ(p.tasks[1].depends_on, (std::vector<std::size_t>{1, 1}));
  EXPECT_EQ(p.tasks[2].depends_on, (std::vector<std::size_t>{2, 1}));
  // Estimates are whole minutes: 1.5h gives 90, and 45s gives 1 rather than 0. "soon" cannot be
  // read as a duration, and that leaves the estimate out without failing the plan.
  const std::vector<std::optional<std::uint32_t>> minutes{30, 90, 90, 1, std::nullopt};
  for (std::size_t i = 0; i < minutes.size(); ++i)
    EXPECT_EQ(p.tasks[i].minutes, minutes[i]) << i;
  // The form without estimates leaves them out.
  const Reading<Proposal> plain = parse(five("| 1 | T | fw-build | Independent | I |\n"));
  ASSERT_TRUE(plain && *plain);
  EXPECT_EQ((*plain)->tasks[0].minutes, std::nullopt);
}

TEST(PlanParse, NumberedInstructionsAfterAFiveColumnTableWithEstimates) {
  // Five columns again, but the fifth is Estimate, so the instructions have to come from a list
  // after the table. Two tasks mean that two items are needed.
  const std::string head =
      "Goal: Ship\n\n"
      "| # | Task | Skill | Depends on | Estimate |\n"
      "|---|---|---|---|---|\n"
      "| 1 | A | fw-build | Independent | 10m |\n"
      "| 2 | B | fw-build | 1 | 10m |\n\n";
  const std::string list_error =
      "After the task table, give each task's instructions as a numbered list, one item per task "
      "in order.";
  // Three ways to fall short of two numbered items: bullets in place of numbers, one item for two
  // tasks, and nothing after the table.
  EXPECT_EQ(outcome(parse(head + "- one\n- two\n")), list_error);
  EXPECT_EQ(outcome(parse(head + "1. only one\n")), list_error);
  EXPECT_EQ(outcome(parse(head)), list_error);

  // A bulleted list first, nested lists inside items, a second paragraph under an item.
  const std::string text = head +
                           "Notes:\n\n- not an item\n- nor this\n\n"
                           "Instructions:\n\n"
                           "1. Build **A**\r\n"
                           "   with care.\r\n"
                           "\r\n"
                           "   Then check it.\r\n"
                           "   - a nested point\r\n"
                           "2) Build B\n"
                           "\n"
                           "1. a later list is not read\n";
  // A list closed by a marker change: "2)" starts a new list, so only item 1 is in the first.
  EXPECT_EQ(outcome(parse(text)), list_error);

  // "7." keeps the dot of "1.", so both items belong to one list. The number itself does not
  // matter: the second item goes to the second task.
  const std::string good = head +
                           "- a bullet first\n\n"
                           "Instructions:\n\n"
                           "1. Build **A**\r\n"
                           "   with care.\r\n"
                           "\r\n"
                           "   Then check it.\r\n"
                           "   - a nested point\r\n"
                           "7. Build B\n";
  const Reading<Proposal> read = parse(good);
  ASSERT_TRUE(read && *read) << outcome(read);
  ASSERT_EQ((*read)->tasks.size(), 2u);
  // Unlike a table cell, a list item keeps its markdown source. CRLF becomes a plain newline and
  // the item's indentation is removed, while the paragraph break and the nested bullet survive.
  EXPECT_EQ((*read)->tasks[0].instructions,
            "Build **A**\nwith care.\n\nThen check it.\n- a nested point");
  EXPECT_EQ((*read)->tasks[1].instructions, "Build B");
  EXPECT_EQ((*read)->tasks[0].minutes, 10u);
}

// In UTF-8 these Chinese characters take three bytes and the emoji four, so an offset counted in
// characters would fall short of the real position and cut the goal or a cell in the wrong place.
TEST(PlanParse, OffsetsAreBytesAfterMultiByteText) {
  // Goal found before a table that follows text in several scripts.
  const std::string text = "Über 数据 🙂 first\n\nGoal: Ünïcödé 🙂\n" +
                           std::string(kFive) +
                           "| 1 | 数据 | fw-build | Independent | Tëst 🙂 |\n";
  const Reading<Proposal> read = parse(text);
  ASSERT_TRUE(read && *read) << outcome(read);
  EXPECT_EQ((*read)->goal, "Ünïcödé 🙂");
  EXPECT_EQ((*read)->tasks[0].title, "数据");
  EXPECT_EQ((*read)->tasks[0].instructions, "Tëst 🙂");
}

}  // namespace
}  // namespace quorvel::orchestration::plan
