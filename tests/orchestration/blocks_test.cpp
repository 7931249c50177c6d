/*
 * Pins down how the readers of agent replies turn a text into a value, into nothing, or into the
 * exact sentence of a refusal. Most tests run a table of texts through one reader and flatten the
 * three-way Reading to a string with outcome(), so a row needs just a text and an expected word or
 * sentence. fenced() and plan_json() build the input. Sentences are compared whole, so a reworded
 * message fails here. Where the value matters too, a test first checks both layers of the Reading
 * and then dereferences it twice.
 */
#include "orchestration/blocks.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel::orchestration {
namespace {

// Each case: the reader's outcome written as "ok", "none" or the sentence.
template <typename T>
std::string outcome(const Reading<T>& read) {
  // The order matters: *read may be looked at only once the reading is known not to have failed.
  // The first test is for a refusal, the second for a block or form that was simply not there.
  if (!read)
    return read.error();
  return *read ? "ok" : "none";
}

// The body goes in unescaped, and the closing fence ends with a newline. That lets a second block
// be appended directly and still open on a line of its own, as the recovery rows do.
std::string fenced(std::string_view name, std::string_view body) {
  return "```" + std::string(name) + "\n" + std::string(body) + "\n```\n";
}

// A fence counts only if its line, with blanks and a carriage return at the ends removed, is three
// backticks followed directly by the name. A fourth backtick, a space before the name or a word
// after it makes it ordinary text, and the same strictness decides which line closes the block.
// The body keeps its own indentation.
TEST(Block, FindsOneFenceByItsExactLine) {
  struct Case {
    std::string text;
    std::string expected;  // the body, "none" or the sentence
  };
  const std::string incomplete = "The agent's structured response is incomplete.";
  // An enclosing ~~~ fence does not hide a block inside it. In the last row the second block never
  // closes, yet the expected sentence is the one about duplicates: a second opening outranks a
  // missing end.
  const std::vector<Case> cases{
      {"no block here", "none"},
      {"```quorvel-control\n{}\n```", "{}"},
      {"  ```quorvel-control  \n  {\"a\": 1}\n\t```\nafter", "  {\"a\": 1}"},
      {"```quorvel-control\r\nx\r\n```\r\n", "x"},
      {"```quorvel-control\n```", ""},
      {"```quorvel-control\nline\n````\n```", "line\n````"},
      {"```quorvel-control\n``` json\n```", "``` json"},
      {"````quorvel-control\nx\n```", "none"},
      {"```quorvel-control json\nx\n```", "none"},
      {"``` quorvel-control\nx\n```", "none"},
      {"~~~quorvel-control\nx\n~~~", "none"},
      {"```quorvel-controls\nx\n```", "none"},
      {"```quorvel-control\nnever closed", incomplete},
      {"```quorvel-control\n", incomplete},
      {"~~~\n```quorvel-control\n{}\n```\n~~~", "{}"},
      {"```quorvel-plan\n{}\n```\n```quorvel-control\n[]\n```", "[]"},
      {"```quorvel-control\na\n```\n```quorvel-control\na\n```",
       "More than one quorvel-control block was returned. Ask the agent for one final block."},
      {"```quorvel-control\na\n```\n```quorvel-control\nopen",
       "More than one quorvel-control block was returned. Ask the agent for one final block."},
  };
  for (const Case& test : cases) {
    const Reading<std::string> read = block(test.text, "quorvel-control");
    // An empty body must stay apart from a missing block: the first gives "", the second "none".
    const std::string got = !read ? read.error() : *read ? **read : "none";
    EXPECT_EQ(got, test.expected) << test.text;
  }
}

// A result can arrive as a fenced block, as a bare JSON object that makes up the whole text, or as
// readable key lines. Once a fence is present its errors are final, with no fall back to another
// form. A text that merely starts with a brace is different: "{not json}" is passed over and the
// key lines after it are read.
TEST(Report, ReadsBlocksBareObjectsAndTheReadableForm) {
  const std::string invalid = "The worker's result is invalid. Ask it to correct the result.";
  const std::string json =
      R"({"status": "blocked", "summary": "Tests fail.", "changed_files": [], "checks": ["ctest"]})";
  struct Case {
    std::string text;
    std::string expected;
  };
  // Blank lines around a bare object are ignored, and the block's name may stand on the line
  // directly above it. With an empty line between name and object the same text gives "none".
  // Inside a fence, text after the object is refused instead, because the body must be one JSON
  // value and nothing more.
  const std::vector<Case> cases{
      {"just words", "none"},
      {fenced("quorvel-result", json), "ok"},
      {"Done.\n" + fenced("quorvel-result", "[\"completed\", \"s\", [], []]"), "ok"},
      {fenced("quorvel-result", R"({"status": "blocked", "summary": "s", "changed_files": [],
  "checks": [], "extra": 1})"),
       invalid},
      {fenced("quorvel-result",
              R"({"status": "done", "summary": "s", "changed_files": [], "checks": []})"),
       invalid},
      {fenced("quorvel-result", json + " trailing"), invalid},
      {fenced("quorvel-result",
              R"({"status": "blocked", "summary": " ", "changed_files": [], "checks": []})"),
       "The worker must summarize its result."},
      {"```quorvel-result\n" + json, "The agent's structured response is incomplete."},
      {json, "ok"},
      {"  \n" + json + "\n\n", "ok"},
      {"quorvel-result\n" + json, "ok"},
      {"quorvel-result\n\n" + json, "none"},
      {R"({"status": "completed", "summary": " ", "changed_files": [], "checks": []})",
       "The worker must summarize its result."},
      // Followed by a sentence it is no bare object; the readable form finds nothing.
      {json + "\nThanks.", "none"},
      {"{not json}\nResult: Completed\nSummary: s\nChanges: a.cpp\nChecks: ctest", "ok"},
  };
  for (const Case& test : cases)
    EXPECT_EQ(outcome(report(test.text)), test.expected) << test.text;

  // The table above sees only "ok", so one report is also compared field by field, with prose
  // before the block.
  const Reading<Report> read = report("Here it is.\n" + fenced("quorvel-result", json));
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, (Report{Outcome::Blocked, "Tests fail.", {}, {"ctest"}}));
}

// Keys and the result value match in any case and may be wrapped in ** marks; list markers in
// front of an item are removed. "None", with or without a full stop, means an empty list only when
// it is the sole item: followed by "* x.cpp" it stays as the literal item "none". "Result:
// Completed." gets no such leniency and is refused for its full stop.
TEST(ReadableReport, KeysSectionsAndItems) {
  const std::string missing = "The worker must include its summary, changes and actual checks.";
  const std::string bad_result = "The worker must report Result: Completed or Result: Blocked.";
  struct Case {
    std::string text;
    std::string expected;
    // Compared only in rows that expect "ok"; the other rows leave it at its default.
    Report report = {};
  };
  // A repeated Result line starts the report over, while a repeated Summary after the last Result
  // is an error. A summary that stands before the Result does not count, so that row lacks one. A
  // line beginning "- Result:" is no key line, which leaves no report at all rather than a faulty
  // one.
  const std::vector<Case> cases{
      {"Result: Blocked\nSummary: It broke.\nChanges: None.\nChecks: - ran ctest", "ok",
       Report{Outcome::Blocked, "It broke.", {}, {"ran ctest"}}},
      {"**Result:** completed\n**Summary**: One.\nTwo.\nCHANGES: a.cpp\n- b.cpp\nChecks:\n-- ctest",
       "ok", Report{Outcome::Completed, "One.\nTwo.", {"a.cpp", "b.cpp"}, {"ctest"}}},
      {"RESULT: **COMPLETED**\nSummary: s\nChanges: NONE\nChecks: c", "ok",
       Report{Outcome::Completed, "s", {}, {"c"}}},
      {"Result: Completed\nSummary: s\nChanges: none\n* x.cpp\nChecks: c", "ok",
       Report{Outcome::Completed, "s", {"none", "x.cpp"}, {"c"}}},
      // Only the last Result line counts, and only what follows it.
      {"Result: Blocked\nSummary: old\nChanges: o\nChecks: o\nResult: Completed\nSummary: new\n"
       "Changes: n\nChecks: n",
       "ok", Report{Outcome::Completed, "new", {"n"}, {"n"}}},
      {"Summary: before\nResult: Completed\nChanges: c\nChecks: c", missing},
      // A key line of another key is an item of the section it is in.
      {"Result: Completed\nSummary: s\nNote: kept\nChanges: c\nChecks: c", "ok",
       Report{Outcome::Completed, "s\nNote: kept", {"c"}, {"c"}}},
      {"- Result: Completed\nSummary: s\nChanges: c\nChecks: c", "none"},
      {"Result: Completed", missing},
      {"Result: Completed\nSummary: s\nChanges: c\nChecks:", missing},
      {"Result: Completed\nSummary: s\nSummary: t\nChanges: c\nChecks: c",
       "The worker repeated a result section."},
      {"Result: Completed.\nSummary: s\nChanges: c\nChecks: c", bad_result},
      {"Result:\nSummary: s\nChanges: c\nChecks: c", bad_result},
      {"Result: partly\r\nSummary: s\r\nChanges: c\r\nChecks: c\r\n", bad_result},
  };
  for (const Case& test : cases) {
    const Reading<Report> read = readable_report(test.text);
    EXPECT_EQ(outcome(read), test.expected) << test.text;
    // Rows that expect a refusal or "none" have no value to dereference. A row that wrongly lands
    // there has already failed on the outcome.
    if (read && *read) {
      EXPECT_EQ(**read, test.report) << test.text;
    }
  }
}

// An action applies to one task or, without a number, to no particular one; a null task reads the
// same as an absent one. The array form gives the fields by position, so ["done", 3] is action and
// task. Pause and resume refuse a number.
TEST(Control, ReadsOneActionAndRefusesTaskNumbersItCannotTake) {
  const std::string invalid = "The worker action is invalid. Ask the orchestrator to correct it.";
  struct Case {
    std::string body;
    std::string expected;
    Control control = {};
  };
  // Zero has a sentence of its own, whereas -1 and 1.5 get the general one, as do unknown keys, a
  // repeated key, a capitalised action and anything after the object.
  const std::vector<Case> cases{
      {R"({"action": "stop", "task": 2})", "ok", Control{Action::Stop, 2}},
      {R"({"action": "stop", "task": null})", "ok", Control{Action::Stop, std::nullopt}},
      {R"({"action": "archive"})", "ok", Control{Action::Archive, std::nullopt}},
      {R"(["done", 3])", "ok", Control{Action::Done, 3}},
      {R"({"action": "pause"})", "ok", Control{Action::Pause, std::nullopt}},
      {R"({"action": "resume", "task": 2})", "Pause and resume apply to the entire task list."},
      {R"({"action": "stop", "task": 0})", "Task numbers start at 1."},
      {R"({"action": "stop", "task": -1})", invalid},
      {R"({"action": "stop", "task": 1.5})", invalid},
      {R"({"action": "stop", "worker": 1})", invalid},
      {R"({"action": "stop", "action": "stop"})", invalid},
      {R"({"action": "Stop"})", invalid},
      {R"({"task": 1})", invalid},
      {R"({"action": "stop"} {})", invalid},
      {"", invalid},
  };
  for (const Case& test : cases) {
    // The prose line in front shows that text outside the fence does not matter. An empty body
    // becomes one empty line between the fences, which is a block with invalid content and not a
    // missing block.
    const Reading<Control> read = control("Stopping.\n" + fenced("quorvel-control", test.body));
    EXPECT_EQ(outcome(read), test.expected) << test.body;
    if (read && *read) {
      EXPECT_EQ(**read, test.control) << test.body;
    }
  }
  EXPECT_EQ(outcome(control("nothing")), "none");
}

// Title and instructions are pasted into the JSON source without escaping. A caller can therefore
// pass an escape sequence: backslash and n arrive as a newline after parsing, which makes the
// instructions blank. Zero tasks give an empty array, not a missing field.
std::string plan_json(std::size_t tasks, std::string title = "Task",
                      std::string instructions = "Do it.") {
  std::string out = R"({"goal": "Ship", "tasks": [)";
  for (std::size_t i = 0; i < tasks; ++i) {
    if (i)
      out += ", ";
    out += R"({"title": ")" + title + R"(", "instructions": ")" + instructions +
           R"(", "skill": "fw-build", "depends_on": []})";
  }
  return out + "]}";
}

// The limits are tested on both sides: 1 and 20 tasks pass, 0 and 21 do not; a title of 120
// characters passes and 121 fails; instructions of 16000 pass and 16001 fail.
TEST(Proposal, JsonPlansAndTheLimitsEveryPlanShares) {
  const std::string invalid = "The task list is invalid. Ask the orchestrator to correct it.";
  const std::string count = "Use between 1 and 20 focused tasks.";
  const std::string title = "Each task needs a short title.";
  const std::string bounded = "Each task needs bounded instructions and acceptance criteria.";
  // The dependency text is inserted raw, so a row can try null, a fraction or a negative number as
  // easily as a list.
  const auto task = [](std::string depends) {
    return R"({"title": "T", "instructions": "I", "skill": "fw-review", "depends_on": )" + depends +
           "}";
  };
  // Puts the object under test in third place behind two valid tasks. Dependencies are one-based,
  // so [1, 2] is allowed there, [3] points at the task itself, and the refusals name Task 3.
  const auto three = [&](std::string last) {
    return R"({"goal": "G", "tasks": [)" + task("[]") + ", " + task("null") + ", " + last + "]}";
  };
  struct Case {
    std::string body;
    std::string expected;
  };
  // A dependency of 0 is a readable number that breaks the rule about earlier tasks, while -1 and
  // 1.0 make the whole list invalid. The array form may leave out the dependencies. The 200 nested
  // brackets must end in a refusal, not exhaust the stack.
  const std::vector<Case> cases{
      {plan_json(1), "ok"},
      {plan_json(20), "ok"},
      {plan_json(21), count},
      {plan_json(0), count},
      {R"(["Ship", [["T", "I", "fw-lab"]]])", "ok"},
      {R"({"goal": "  ", "tasks": [["T", "I", "fw-lab"]]})", "The task list needs a goal."},
      {three(task("[1, 2]")), "ok"},
      {three(task("[1, 1]")), "Task 3 repeats a dependency."},
      {three(task("[3]")),
       "Task 3 must depend only on earlier task numbers; use [] for independent work."},
      {three(task("[0]")),
       "Task 3 must depend only on earlier task numbers; use [] for independent work."},
      {R"({"goal": "G", "tasks": [)" + task("[1]") + "]}",
       "Task 1 must depend only on earlier task numbers; use [] for independent work."},
      {three(task("[-1]")), invalid},
      {three(task("[1.0]")), invalid},
      {three(R"({"title": "T", "instructions": "I", "skill": "fw-build", "notes": 1})"), invalid},
      {three(R"({"title": "T", "instructions": "I", "skill": "build"})"), invalid},
      {R"({"goal": "G"})", invalid},
      {plan_json(1, std::string(120, 'x')), "ok"},
      {plan_json(1, std::string(121, 'x')), title},
      // Characters, not bytes: 120 two-byte letters are still short enough.
      {plan_json(1,
                 [] {
                   std::string s;
                   for (int i = 0; i < 120; ++i)
                     s += "\u00e9";
                   return s;
                 }()),
       "ok"},
      {plan_json(1, " "), title},
      {plan_json(1, "T", std::string(16000, 'y')), "ok"},
      {plan_json(1, "T", std::string(16001, 'y')), bounded},
      {plan_json(1, "T", "\\n"), bounded},
      {std::string(200, '[') + std::string(200, ']'), invalid},
  };
  // The message is cut to 200 bytes because some bodies run past 16000.
  for (const Case& test : cases)
    EXPECT_EQ(outcome(proposal(fenced("quorvel-plan", test.body))), test.expected)
        << test.body.substr(0, 200);

  // Fields are kept as written.
  const Reading<Proposal> read = proposal(fenced("quorvel-plan", three(task("[2, 1]"))));
  ASSERT_TRUE(read && *read);
  // Index 2 is task 3, whose list must stay [2, 1] and not be sorted. Index 1 was given null,
  // which has to remain distinct from an explicit empty list.
  EXPECT_EQ((*read)->tasks[2].depends_on, (std::vector<std::size_t>{2, 1}));
  EXPECT_EQ((*read)->tasks[1].depends_on, std::nullopt);
  EXPECT_EQ((*read)->tasks[0].skill, Skill::Review);
}

// Reading the table drops the backticks around a word in the title, turns "Independent" into an
// empty dependency list and "1" into a list holding 1. Those are the values the JSON spells out,
// so the two proposals can be compared whole.
TEST(Proposal, ATableAndItsJsonGiveTheSamePlanApartFromEstimates) {
  const std::string table =
      "Goal: Ship the parser\n\n"
      "| # | Task | Skill | Depends on | Estimate | Instructions |\n"
      "|---|---|---|---|---|---|\n"
      "| 1 | Write `parse` | fw-build | Independent | ~30m | Add it with tests. |\n"
      "| 2 | Review it | fw-review | 1 | 1.5h | Read the diff. |\n";
  const std::string json =
      R"({"goal": "Ship the parser", "tasks": [
  {"title": "Write parse", "instructions": "Add it with tests.", "skill": "fw-build", "depends_on": []},
  {"title": "Review it", "instructions": "Read the diff.", "skill": "fw-review", "depends_on": [1]}]})";
  Reading<Proposal> from_table = proposal(table);
  Reading<Proposal> from_json = proposal("Plan:\n" + fenced("quorvel-plan", json));
  ASSERT_TRUE(from_table && *from_table) << outcome(from_table);
  ASSERT_TRUE(from_json && *from_json) << outcome(from_json);
  // "~30m" reads as 30, the tilde being ignored, and "1.5h" as 1.5 × 60 = 90.
  EXPECT_EQ((*from_table)->tasks[0].minutes, 30u);
  EXPECT_EQ((*from_table)->tasks[1].minutes, 90u);
  // This JSON carries no estimates, so the minutes have to be cleared before the comparison or it
  // would fail on them alone.
  for (Assignment& task : (*from_table)->tasks)
    task.minutes.reset();
  EXPECT_EQ(**from_table, **from_json);

  // The two forms are refused together even when they describe the same plan.
  EXPECT_EQ(outcome(proposal(table + "\n" + fenced("quorvel-plan", json))),
            "Return one task list, not both a table and JSON.");
  // The table's own errors come before the block's.
  EXPECT_EQ(outcome(proposal("| # | Task | Skill | Depends on | Instructions |\n|-|-|-|-|-|\n"
                             "| 1 | T | fw-build | Independent | I |\n" +
                             fenced("quorvel-plan", "{"))),
            "Put Goal: followed by the agreed outcome immediately before the task table.");
  // A Goal line without a table does not count as a table plan, so the answer comes from the
  // blocks: the second opening is reported as a duplicate although it has no end.
  EXPECT_EQ(outcome(proposal("Goal: x\n" + fenced("quorvel-plan", json) + "```quorvel-plan\n")),
            "More than one quorvel-plan block was returned. Ask the agent for one final block.");
  EXPECT_EQ(outcome(proposal("no plan")), "none");
}

// Task numbers start at 1 and may occur once per recovery. A recovery excludes an action or a plan
// in the same text, but the other block is read first: an invalid action or a plan with no tasks
// is answered with its own sentence, and only a valid one with the combination sentence.
TEST(Recovery, MessagesInOrderAndEveryRefusal) {
  const std::string combination =
      "Return recovery instructions, a worker action, or a plan, not a combination.";
  const std::string once = "Use each one-based task number once.";
  struct Case {
    std::string text;
    std::string expected;
  };
  const auto with = [](std::string body) { return fenced("quorvel-recovery", body); };
  // In the row with a blank message and a repeated number, the blank one is reported, since it
  // belongs to the earlier entry. The bare array form nests three deep: the recovery, its list of
  // messages, and one pair of number and text.
  const std::vector<Case> cases{
      {with(R"({"messages": [{"task": 2, "message": "Retry"}, {"task": 1, "message": "Go"}]})"),
       "ok"},
      {with(R"([[[3, "Use the fixture."]]])"), "ok"},
      {with(R"({"messages": []})"), "Specify a worker and recovery instructions."},
      {with(R"({"messages": [{"task": 0, "message": "x"}]})"), once},
      {with(R"({"messages": [{"task": 2, "message": "x"}, {"task": 2, "message": "y"}]})"), once},
      {with(R"({"messages": [{"task": 2, "message": " "}, {"task": 2, "message": "y"}]})"),
       "Recovery instructions cannot be empty."},
      {with(R"({"messages": [{"task": 2, "message": "x", "why": ""}]})"),
       "Invalid worker recovery."},
      {with(R"({"messages": [{"task": -2, "message": "x"}]})"), "Invalid worker recovery."},
      {with(R"({"messages": [[2, "x"]]})") + fenced("quorvel-control", R"({"action": "stop"})"),
       combination},
      {with(R"({"messages": [[2, "x"]]})") + fenced("quorvel-control", R"({"action": "go"})"),
       "The worker action is invalid. Ask the orchestrator to correct it."},
      {with(R"({"messages": [[2, "x"]]})") + fenced("quorvel-plan", plan_json(1)), combination},
      {with(R"({"messages": [[2, "x"]]})") + fenced("quorvel-plan", plan_json(0)),
       "Use between 1 and 20 focused tasks."},
      {"none at all", "none"},
  };
  for (const Case& test : cases)
    EXPECT_EQ(outcome(recovery(test.text)), test.expected) << test.text;

  // Object and array entries may be mixed in one list. The result keeps the given order, 2 before
  // 1, and the blanks around "Go".
  const auto read =
      recovery(with(R"({"messages": [{"task": 2, "message": "Retry"}, [1, "  Go  "]]})"));
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, (std::vector<WorkerMessage>{{2, "Retry"}, {1, "  Go  "}}));
}

}  // namespace
}  // namespace quorvel::orchestration
