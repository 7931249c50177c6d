/*
 * Covers an orchestrator's plan from its saved form to the rules that decide when a task may
 * start. The first tests read and write whole plans, showing which keys may be absent, which are
 * left out and which records refuse unknown members. The dependency test then builds small plans
 * and asks about one task in each, and the last test replaces a plan with a proposal. Dependency
 * numbers in a plan count from one, while the indexes passed to and returned by the plan's methods
 * count from zero.
 */
#include "agent_records/orchestration.h"

#include <limits>

#include <gtest/gtest.h>

namespace quorvel::orchestration {
namespace {

// Returns the error text when writing fails, so the comparison that follows shows the reason
// instead of reading a result that does not exist.
template <typename T>
std::string pretty(const T& value) {
  auto text = json::to_text(value, json::Style::Pretty);
  return text ? *text : text.error().text();
}

// The reader's message without its position, or "ok".
template <typename T>
std::string error_of(const std::string& text) {
  auto read = json::parse_as<T>(text);
  if (read)
    return "ok";
  std::string message = read.error().text();
  // A message without a position is returned whole, because find() then gives npos and substr()
  // takes everything. Dropping the position lets the rows below be reindented without changing the
  // expected text.
  return message.substr(0, message.find(" at line "));
}

// All ten members may be absent on reading, yet all ten are written back, with lists as [] and
// unset values as null.
TEST(Orchestrator, EmptyObjectReadsAsAnEmptyPlanAndWritesEveryKey) {
  auto read = json::parse_as<Orchestrator>("{}");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, Orchestrator{});
  EXPECT_EQ(pretty(*read), R"({
  "goal": "",
  "tasks": [],
  "previous": [],
  "approved": false,
  "paused": false,
  "summary_sent": false,
  "last_message": null,
  "error": null,
  "notice": null,
  "archive_requested": false
})");
}

TEST(Orchestrator, PlanWithDependenciesRoundTrips) {
  Orchestrator plan;
  plan.goal = "Ship the parser";
  plan.approved = true;
  plan.last_message = "item-9";
  // The estimate is held twice, in the assignment and in the task itself. The written text has it
  // once, at task level.
  plan.tasks.push_back(Task{.assignment = {.title = "Lexer",
                                           .instructions = "Write it.",
                                           .skill = Skill::Build,
                                           .depends_on = std::vector<std::size_t>{},
                                           .minutes = 15},
                            .worker = 41,
                            .status = Status::Completed,
                            .result = Report{.status = Outcome::Completed,
                                             .summary = "Done.",
                                             .changed_files = {"lex.cpp"},
                                             .checks = {"ctest"}},
                            .minutes = 15});
  // Number 1 names the first task, Lexer, not the task at index 1.
  plan.tasks.push_back(Task{.assignment = {.title = "Review",
                                           .instructions = "Read it.",
                                           .skill = Skill::Review,
                                           .depends_on = std::vector<std::size_t>{1}},
                            .worker = 42,
                            .status = Status::NeedsYou,
                            .retirement = Retirement::Done,
                            .blocker_notified = true});
  // With depends_on unset, this task must be written without that key, in contrast to the empty
  // list of the Lexer task.
  plan.previous.push_back(
      Task{.assignment = {.title = "Old", .instructions = "Gone.", .skill = Skill::Lab},
           .status = Status::Superseded,
           .archived = true});

  const std::string text = pretty(plan);
  // Unset worker, result and retirement are written as null, but unset depends_on and minutes
  // leave no key at all. Each enum has its own spelling: a skill is "fw-build", a task status
  // "NeedsYou" and a report's outcome "completed". Swapping one style for another would make saved
  // plans unreadable.
  EXPECT_EQ(text, R"({
  "goal": "Ship the parser",
  "tasks": [
    {
      "assignment": {
        "title": "Lexer",
        "instructions": "Write it.",
        "skill": "fw-build",
        "depends_on": []
      },
      "worker": 41,
      "status": "Completed",
      "result": {
        "status": "completed",
        "summary": "Done.",
        "changed_files": [
          "lex.cpp"
        ],
        "checks": [
          "ctest"
        ]
      },
      "retirement": null,
      "archived": false,
      "blocker_notified": false,
      "minutes": 15
    },
    {
      "assignment": {
        "title": "Review",
        "instructions": "Read it.",
        "skill": "fw-review",
        "depends_on": [
          1
        ]
      },
      "worker": 42,
      "status": "NeedsYou",
      "result": null,
      "retirement": "Done",
      "archived": false,
      "blocker_notified": true
    }
  ],
  "previous": [
    {
      "assignment": {
        "title": "Old",
        "instructions": "Gone.",
        "skill": "fw-lab"
      },
      "worker": null,
      "status": "Superseded",
      "result": null,
      "retirement": null,
      "archived": true,
      "blocker_notified": false
    }
  ],
  "approved": true,
  "paused": false,
  "summary_sent": false,
  "last_message": "item-9",
  "error": null,
  "notice": null,
  "archive_requested": false
})");

  auto back = json::parse_as<Orchestrator>(text);
  ASSERT_TRUE(back) << back.error().text();
  // The task keeps its minutes; the assignment's estimate is not saved.
  Orchestrator expected = plan;
  expected.tasks[0].assignment.minutes.reset();
  // Comparing whole plans also checks that an empty depends_on comes back as an empty list and an
  // omitted one as unset.
  EXPECT_EQ(*back, expected);
}

TEST(Orchestrator, ReaderRules) {
  const std::string assignment = R"({"title": "t", "instructions": "i", "skill": "fw-build"})";
  // Wraps the given members in a plan with one task that already has a valid assignment. The comma
  // is fixed, so members must hold at least one member.
  const auto task = [&](const std::string& members) {
    return R"({"tasks": [{"assignment": )" + assignment + ", " + members + "}]}";
  };
  struct Case {
    std::string text;
    std::string error;
  };
  // Strictness differs by record: the plan and its tasks skip unknown members ("zoom", "later"),
  // while an assignment and a report reject them. Status names must match exactly and have no
  // one-key object form. Null is fine for worker and result but not for the tasks list.
  const Case cases[] = {
      {task(R"("status": "NeedsYou", "worker": null, "result": null, "later": 1)"), "ok"},
      {R"({"goal": "g", "zoom": true})", "ok"},
      {task(R"("worker": 3)"), "missing field `status`"},
      {R"({"tasks": [{"status": "Pending"}]})", "missing field `assignment`"},
      {R"({"tasks": [{"status": "Pending", "assignment": {"title": "t", "instructions": "i",
          "skill": "fw-build", "estimate": 5}}]})",
       "unknown field `estimate`, expected one of `title`, `instructions`, `skill`, `depends_on`"},
      {task(R"("status": "Completed", "result": {"status": "completed", "summary": "s",
          "changed_files": [], "checks": [], "notes": ""})"),
       "unknown field `notes`, expected one of `status`, `summary`, `changed_files`, `checks`"},
      {task(R"("status": "Completed", "result": {"status": "completed", "summary": "s",
          "checks": []})"),
       "missing field `changed_files`"},
      {task(R"("status": "needs_you")"),
       "unknown variant `needs_you`, expected one of `Pending`, `Running`, `NeedsYou`, "
       "`Completed`, `Cancelled`, `Superseded`"},
      {task(R"("status": "pending")"),
       "unknown variant `pending`, expected one of `Pending`, `Running`, `NeedsYou`, "
       "`Completed`, `Cancelled`, `Superseded`"},
      {task(R"("status": {"Pending": null})"), "invalid type: map, expected enum Status"},
      {R"({"tasks": [{"status": "Pending", "assignment": {"title": "t", "instructions": "i",
          "skill": "build"}}]})",
       "unknown variant `build`, expected one of `fw-build`, `fw-review`, `fw-refine`, `fw-lab`"},
      {task(R"("status": "Pending", "worker": -1)"), "invalid value: integer `-1`, expected u64"},
      {task(R"("status": "Pending", "minutes": 1.5)"),
       "invalid type: floating point `1.5`, expected u32"},
      {task(R"("status": "Pending", "status": "Running")"), "duplicate field `status`"},
      {R"({"tasks": null})", "invalid type: null, expected a sequence"},
      {R"({"goal": "a", "goal": "b"})", "duplicate field `goal`"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of<Orchestrator>(c.text), c.error) << c.text;

  // null depends_on means "after every earlier task", unlike an empty list.
  auto plan = json::parse_as<Orchestrator>(R"({"tasks": [{"status": "Pending", "assignment":
      {"title": "t", "instructions": "i", "skill": "fw-build", "depends_on": null}}]})");
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_EQ(plan->tasks[0].assignment.depends_on, std::nullopt);

  // A worker record skips unknown members, as a task does.
  EXPECT_EQ(error_of<Worker>(R"({"parent": 3, "skill": "fw-lab", "last_message": null, "x": 1})"),
            "ok");
  EXPECT_EQ(error_of<Worker>(R"({"skill": "fw-lab"})"), "missing field `parent`");
}

TEST(Orchestrator, DependencyRules) {
  using Deps = std::optional<std::vector<std::size_t>>;
  // Turning the one-based number 0 into an index gives 0 - 1, which wraps to the largest size_t.
  // No task has that index, so such a dependency can be neither completed nor cancelled.
  constexpr std::size_t kNoTask = std::numeric_limits<std::size_t>::max();
  // One plan and one question about it: index is the zero-based task asked about, and the last
  // three members are the answers expected for that task.
  struct Case {
    std::vector<std::pair<Status, Deps>> plan;
    std::size_t index;
    std::vector<std::size_t> dependencies;
    bool ready;
    bool cancelled;
  };
  // Leaving out the second argument means the key is absent, which makes the task wait for all
  // earlier ones. V{} is the opposite, a task that waits for nothing.
  const auto S = [](Status s, Deps d = std::nullopt) { return std::pair{s, d}; };
  using V = std::vector<std::size_t>;
  const auto P = Status::Pending, R = Status::Running, C = Status::Completed, X = Status::Cancelled,
             N = Status::NeedsYou, U = Status::Superseded;
  // Numbers inside V count from one and the expected dependencies from zero, so V{3, 2} gives {2,
  // 1}, in the listed order. In that row task 3 has no list and so depends on tasks 1 and 2; task
  // 1 is cancelled, which makes task 4 cancelled by way of task 3. The last row shows that
  // readiness comes from the dependencies alone: the task asked about is already completed and
  // still counts as ready.
  const Case cases[] = {
      {{S(P)}, 0, {}, true, false},                            // the first task is ready
      {{S(C), S(C), S(P)}, 2, {0, 1}, true, false},            // absent: every earlier task
      {{S(C), S(R), S(P)}, 2, {0, 1}, false, false},           // one still running
      {{S(R), S(P, V{})}, 1, {}, true, false},                 // empty: independent
      {{S(C), S(P, V{1, 1})}, 1, {0, 0}, true, false},         // repeats kept
      {{S(C), S(P, V{0})}, 1, {kNoTask}, false, false},        // 0 names no task
      {{S(C), S(P, V{3}), S(X)}, 1, {2}, false, false},        // a later task is ignored
      {{S(P, V{2}), S(X)}, 0, {1}, false, false},              // even when it is cancelled
      {{S(X), S(P, V{1}), S(P, V{2})}, 1, {0}, false, true},   // direct
      {{S(X), S(P, V{1}), S(P, V{2})}, 2, {1}, false, true},   // through a chain
      {{S(U), S(P, V{1}), S(P, V{2})}, 2, {1}, false, false},  // superseded does not count
      {{S(N), S(P, V{1}), S(P, V{2})}, 2, {1}, false, false},  // nor needing the user
      {{S(X), S(C, V{1}), S(P), S(P, V{3, 2})}, 3, {2, 1}, false, true},
      {{S(N), S(P), S(C, V{})}, 2, {}, true, false},
  };
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    Orchestrator plan;
    for (const auto& [status, deps] : c.plan) {
      plan.tasks.push_back(Task{
          .assignment = {.title = "t", .instructions = "i", .depends_on = deps}, .status = status});
    }
    // The list holds direct dependencies only; following the chain further back is left to
    // dependency_cancelled().
    EXPECT_EQ(plan.dependencies(c.index), c.dependencies) << "case " << n;
    EXPECT_EQ(plan.dependencies_ready(c.index), c.ready) << "case " << n;
    EXPECT_EQ(plan.dependency_cancelled(c.index), c.cancelled) << "case " << n;
  }
}

// The old tasks are dropped, not moved to previous, even when one is still running. What was in
// previous stays.
TEST(Orchestrator, ProposeReplacesTheTasksAndClearsTheirState) {
  Orchestrator plan;
  plan.goal = "old";
  plan.tasks.push_back(Task{.assignment = {.title = "gone"}, .status = Status::Running});
  plan.previous.push_back(Task{.assignment = {.title = "kept"}, .status = Status::Cancelled});
  plan.last_message = "m1";
  plan.error = "e";
  plan.notice = "n";
  plan.paused = true;
  plan.summary_sent = true;
  plan.archive_requested = true;

  // Copied before the call, so a member that is not changed below must come through propose()
  // untouched; here that covers previous, last_message and archive_requested.
  Orchestrator expected = plan;
  plan.propose(Proposal{
      .goal = "new",
      .tasks = {
          {.title = "a", .instructions = "do a", .skill = Skill::Refine, .minutes = 12},
          {.title = "b", .instructions = "do b", .depends_on = std::vector<std::size_t>{1}}}});

  expected.goal = "new";
  // Each assignment becomes a task with default state, and its estimate is copied to the task: "a"
  // has 12 in both places, "b" has none in either.
  expected.tasks = {
      Task{.assignment =
               {.title = "a", .instructions = "do a", .skill = Skill::Refine, .minutes = 12},
           .minutes = 12},
      Task{.assignment = {
               .title = "b", .instructions = "do b", .depends_on = std::vector<std::size_t>{1}}}};
  expected.error.reset();
  expected.notice.reset();
  expected.paused = false;
  expected.summary_sent = false;
  EXPECT_EQ(plan, expected);
}

}  // namespace
}  // namespace quorvel::orchestration
