/*
 * Runs whole plans from proposal to summary against scripted codex agents and checks the Tasks
 * panel, the workers' chats, archiving and a restart. Each script rule answers a turn whose
 * message contains a given text, so the wording the app sends decides which reply comes back. The
 * fixture gives a coordinator its plan through propose(), and run_plan() carries that on through
 * approval, a blocked task and its recovery. Progress is awaited by rendering frames, and the log
 * of requests shows that nothing was sent twice.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <QLabel>

#include <QApplication>

#include "app/chat/column.h"
#include "app/chat/hub_fixture.h"
#include "app/orchestration/orchestration.h"
#include "app/workbench/workbench.h"
#include "json/document.h"
#include "orchestration/skills.h"
#include "ui/icons/icon_view.h"
#include "ui/widgets/buttons.h"

namespace quorvel::testing {
namespace {

using orchestration::Status;

// One codex turn answering a message that contains `part` with `reply` as item `item`.
std::string turn(const std::string& part, const std::string& item, const std::string& reply) {
  // The part and the reply are dumped as JSON strings, while the item goes as it is inside quotes
  // and must need no escaping. It also makes the other ids: alpha-1 gives turn-alpha-1 and
  // user-alpha-1, which keeps the turns of one script apart.
  return fmt::format(
      R"({{"match": {{"method": "turn/start"}}, "contains": {part}, "do": [
  {{"send": {{"id": "$id", "result": {{"turn": {{"id": "turn-{item}", "status": "inProgress"}}}}}}}},
  {{"send": {{"method": "turn/started", "params": {{"turn": {{"id": "turn-{item}"}}}}}}}},
  {{"send": {{"method": "item/started", "params": {{"item": {{"type": "userMessage", "id": "user-{item}",
            "clientId": "$/params/clientUserMessageId",
            "content": [{{"type": "text", "text": "$/params/input/0/text"}}]}}}}}}}},
  {{"send": {{"method": "item/completed", "params": {{"item": {{"type": "agentMessage", "id": "{item}", "text": {reply}}}}}}}}},
  {{"send": {{"method": "turn/completed", "params": {{"turn": {{"id": "turn-{item}", "status": "completed"}}}}}}}}]}})",
      fmt::arg("part", json::Dynamic(part).dump()), fmt::arg("item", item),
      fmt::arg("reply", json::Dynamic(reply).dump()));
}

// Builds a worker's report in the form of a sentence followed by a fenced block. The text ends
// right after the closing fence, so anything appended has to start with a newline, as Alpha's
// closing question does.
std::string result(const std::string& status, const std::string& summary) {
  return "Here is my result.\n\n```quorvel-result\n" +
         json::Dynamic{{"status", status},
                       {"summary", summary},
                       {"changed_files", json::Dynamic::array()},
                       {"checks", json::Dynamic::array({"ctest"})}}
             .dump() +
         "\n```";
}

class PlanRun : public ChatHub {
 protected:
  void SetUp() override {
    // Task numbers in depends_on count from one: Delta's [1] means Alpha. Indexes into
    // plan().tasks and the numbers in widget names count from zero, so Delta is tasks[3] and
    // task-status-3.
    const std::string plan =
        "Here is the plan.\n\n```quorvel-plan\n"
        R"({"goal": "Ship the parser", "tasks": [
  {"title": "Alpha", "instructions": "Do alpha.", "skill": "fw-build", "depends_on": []},
  {"title": "Beta", "instructions": "Do beta.", "skill": "fw-build", "depends_on": []},
  {"title": "Gamma", "instructions": "Do gamma.", "skill": "fw-build", "depends_on": []},
  {"title": "Delta", "instructions": "Do delta.", "skill": "fw-build", "depends_on": [1]}]})"
        "\n```";
    // Beta takes three rules to finish. Its first turn reports blocked, the coordinator's "need
    // attention" turn answers with a recovery message for task 2, and that message reaches Beta as
    // "Orchestrator follow-up", which beta-2 completes.
    const std::vector<std::string> rules{
        turn("Plan the parser", "plan-1", plan),
        turn("Start the approved task: Alpha", "alpha-1",
             result("completed", "Alpha done.") + "\n\nWhich part next?\n\n- Lexer\n- Parser"),
        turn("Start the approved task: Beta", "beta-1", result("blocked", "Beta needs a fixture.")),
        turn("Start the approved task: Gamma", "gamma-1", result("completed", "Gamma done.")),
        turn("Start the approved task: Delta", "delta-1", result("completed", "Delta done.")),
        turn("need attention", "handover-1",
             "Sending the fixture.\n```quorvel-recovery\n{\"messages\": [[2, \"Use "
             "tests/data.\"]]}\n```"),
        turn("Orchestrator follow-up", "beta-2", result("completed", "Beta done.")),
        turn("Summarize the approved work", "summary-1", "All four tasks are done."),
    };
    std::string joined;
    // The comma goes before each rule but the first, since a trailing one would make the scenario
    // invalid JSON.
    for (const std::string& rule : rules)
      joined += (joined.empty() ? "" : ",\n") + rule;
    ChatHub::SetUp();
    agents.scenario(R"({"codex": {"rules": [)" + joined + "]}}");
    // The Fennow skills the coordinator and its workers are told to read.
    for (const orchestration::SkillInfo& skill : orchestration::SKILLS)
      write_file(project / ".agents/skills" / skill.id / "SKILL.md", "# Skill\n");
  }

  // Renders frames until `ready` holds.
  bool frames_until(const std::function<bool()>& ready) {
    // The condition is judged after a fresh frame on each poll, so it can look at widgets as well
    // as at the plan.
    return wait_for([&] {
      view->render();
      return ready();
    });
  }
  // Valid only once propose() has given the coordinator an Orchestrator. The result refers to live
  // state, so a test that compares later must take a copy.
  const orchestration::Orchestrator& plan() { return *chat(coordinator).saved.orchestrator; }
  template <typename T>
  T* find(const char* name) {
    // A hidden widget counts as missing. A null result therefore means that the user cannot see
    // it, not that it was never built.
    T* found = window->findChild<T*>(QString::fromLatin1(name));
    return found && found->isVisibleTo(window.get()) ? found : nullptr;
  }
  widgets::TextButton* button(const char* name) { return find<widgets::TextButton>(name); }
  widgets::Control* control(const char* name) { return find<widgets::Control>(name); }
  // Renders before it looks, and answers "(none)" for a missing label so that a failed comparison
  // prints something readable.
  std::string label(const char* name) {
    view->render();
    QLabel* found = find<QLabel>(name);
    return found ? found->text().toStdString() : "(none)";
  }
  // The texts of every turn the fake agents were asked for, in order.
  std::vector<std::string> turns() {
    std::vector<std::string> out;
    // With the last argument false, a line that does not parse gives a value that is not an object
    // instead of throwing, and the check below skips it.
    for (const auto& line : chat_requests()) {
      // Read while the agents write, the last line may be only half there.
      const auto message = json::Dynamic::parse(line, nullptr, false);
      if (message.is_object() && message.value("method", "") == "turn/start")
        out.push_back(message["params"]["input"][0]["text"].get<std::string>());
    }
    return out;
  }
  // Counts turns that contain the text, not ones equal to it: the bare "Start the approved task:"
  // counts the assignments of all tasks together, and with a title added it counts those of one.
  long count(const std::string& part) {
    const std::vector<std::string> all = turns();
    return std::count_if(all.begin(), all.end(), [&](const std::string& text) {
      return text.find(part) != std::string::npos;
    });
  }
  // A coordinator with a working folder, asked for a plan.
  void propose() {
    coordinator = open_agent_tab();
    ASSERT_TRUE(wait_for([&] { return chat(coordinator).connected(); }));
    // This makes the chat a coordinator. It has to happen before the message is sent and before
    // the wait below, because plan() dereferences this field.
    view->hub().plan_record(coordinator)->saved.orchestrator = orchestration::Orchestrator{};
    view->hub().plan_record(coordinator)->saved.session.cwd = project;
    view->hub().send_agent_message(coordinator, std::string("Plan the parser"));
    // Tasks can appear while the turn is still going on, so the wait also asks that the
    // coordinator has stopped running.
    ASSERT_TRUE(frames_until([&] { return !plan().tasks.empty() && !chat(coordinator).running; }))
        << plan().error.value_or("") << chat(coordinator).notice.value_or("");
  }
  // The whole plan, from the proposal to the summary, through the Tasks panel.
  void run_plan() {
    // An ASSERT leaves only the function it stands in, so the callers of run_plan() check
    // HasFatalFailure() before they rely on the plan.
    propose();
    ASSERT_EQ(plan().tasks.size(), 4u);
    EXPECT_FALSE(plan().approved);

    // The proposal opens Tasks; the user approves there.
    EXPECT_EQ(label("tasks-heading"), "Proposed work");
    EXPECT_EQ(label("task-status-3"), "Proposed · After tasks 1");
    ASSERT_TRUE(button("reject-plan"));
    auto* approve = button("approve-plan");
    ASSERT_TRUE(approve);
    EXPECT_EQ(approve->label(), QStringLiteral("Approve and start workers"));
    approve->activate();
    ASSERT_TRUE(plan().approved) << plan().error.value_or("");
    view->render();
    EXPECT_EQ(label("tasks-heading"), "Approved work");
    EXPECT_TRUE(button("pause-plan") && button("stop-plan") && button("archive-workers") &&
                button("revise-plan"));

    // Three workers start beside the coordinator; Delta waits for Alpha, then runs.
    ASSERT_TRUE(frames_until([&] {
      // Beta is left out of this wait because its first report is blocked; its way to completion
      // is awaited separately below. Delta being completed also shows that Alpha's completion
      // released it.
      return plan().tasks[0].status == Status::Completed &&
             plan().tasks[2].status == Status::Completed &&
             plan().tasks[3].status == Status::Completed;
    })) << static_cast<int>(plan().tasks[3].status);
    // Each worker must have a tab in the layout and a record that names this coordinator as its
    // parent.
    for (const orchestration::Task& task : plan().tasks) {
      ASSERT_TRUE(task.worker);
      EXPECT_TRUE(view->workspaces().layout().contains(*task.worker));
      EXPECT_EQ(view->hub().record(*task.worker)->worker->parent, coordinator);
    }
    // Alpha's closing question is not offered: its task is complete.
    for (const auto& request : chat(*plan().tasks[0].worker).requests)
      EXPECT_NE(request.method, "quorvel/messageQuestion");
    // Beta was blocked, handed over once, recovered through its own worker and completed.
    ASSERT_TRUE(frames_until([&] { return plan().tasks[1].status == Status::Completed; }))
        << plan().error.value_or("") << static_cast<int>(plan().tasks[1].status);
    // The first report's summary was "Beta needs a fixture.", so this shows that the second report
    // replaced it.
    EXPECT_EQ(plan().tasks[1].result->summary, "Beta done.");
    ASSERT_TRUE(frames_until([&] { return plan().summary_sent && !chat(coordinator).running; }));
    // The summary rule's item id is summary-1. Waiting for it makes sure the plan has taken in the
    // reply itself, not just sent the request.
    ASSERT_TRUE(frames_until([&] { return plan().last_message == "summary-1"; }));

    // Four tasks give four assignments. Beta's second turn is a follow-up with other wording and
    // does not add to this count.
    EXPECT_EQ(count("Start the approved task:"), 4);
    EXPECT_EQ(count("Tasks 2 need attention."), 1);
    EXPECT_EQ(count("Orchestrator follow-up"), 1);
    EXPECT_EQ(count("Summarize the approved work"), 1);
    EXPECT_EQ(view->orchestration().orchestration_status(coordinator), std::nullopt);
  }
  // Dereferences each task's worker, so it may be called only after every task has been given one,
  // as run_plan() asserts.
  std::vector<std::uint64_t> workers() {
    std::vector<std::uint64_t> out;
    for (const orchestration::Task& task : plan().tasks)
      out.push_back(*task.worker);
    return out;
  }
  bool archived(std::uint64_t chat) { return view->hub().record(chat)->archived; }
  std::uint64_t coordinator = 0;
};

TEST_F(PlanRun, ProposalApprovalWorkersHandOverRecoveryAndSummary) {
  run_plan();
  ASSERT_FALSE(HasFatalFailure());
  view->render();
  EXPECT_EQ(label("tasks-heading"), "Worker results");
  EXPECT_EQ(button("pause-plan"), nullptr);
  // Beta's row opened when it was blocked, and still shows its worker; a click closes it.
  ASSERT_TRUE(find<QWidget>("task-body-1"));
  EXPECT_TRUE(button("open-worker-1"));
  // The row is open at this point, so activating its details control closes it. The same control
  // opens row 0 further down.
  control("task-details-1")->activate();
  view->render();
  EXPECT_FALSE(find<QWidget>("task-body-1"));

  // Settled: a hundred further frames change and send nothing.
  const std::size_t sent = turns().size();
  // A copy, since plan() would otherwise be compared with itself.
  const orchestration::Orchestrator before = plan();
  for (int i = 0; i < 100; ++i)
    view->render();
  // Rendering alone does not wait for anything. This lets the event loop run for 50 ms, so a late
  // timer or agent message would still show up in the comparison.
  QTest::qWait(50);
  view->render();
  EXPECT_EQ(plan(), before);
  EXPECT_EQ(turns().size(), sent);

  // One worker's chat is archived alone; archiving the coordinator takes it and the others.
  const std::vector<std::uint64_t> all = workers();
  // Row 0 is opened and rendered before its archive button is looked for, because find() ignores
  // hidden widgets.
  control("task-details-0")->activate();
  view->render();
  ASSERT_TRUE(button("archive-worker-0"));
  button("archive-worker-0")->activate();
  EXPECT_TRUE(archived(all[0]));
  EXPECT_FALSE(archived(all[1]));
  ASSERT_TRUE(button("archive-orchestrator"));
  button("archive-orchestrator")->activate();
  view->render();
  EXPECT_TRUE(archived(coordinator));
  for (const std::uint64_t worker : all)
    EXPECT_TRUE(archived(worker)) << worker;
  const orchestration::Orchestrator& done = *view->hub().record(coordinator)->orchestrator;
  // The request flag must be down again once the archiving is done, and the tasks keep their
  // Completed status beside the archived mark.
  EXPECT_FALSE(done.archive_requested);
  for (const orchestration::Task& task : done.tasks)
    EXPECT_TRUE(task.archived && task.status == Status::Completed);
  EXPECT_EQ(turns().size(), sent);
}

TEST_F(PlanRun, RowsShowTheirStateAtTheUsersSizeAndReviseFillsTheFocusedComposer) {
  run_plan();
  ASSERT_FALSE(HasFatalFailure());
  // Chosen above the upper limit of 20, so the sizes checked below are the limited ones: 24
  // becomes 20 for texts and 18 for buttons.
  view->preferences().font_size = 24;
  view->render();
  // Beta's row is open since it was blocked: its chevron points down and its description shows.
  const auto turned = [&](const char* name) {
    // The answer for a missing icon is -1, which can match neither the closed angle of 0 nor the
    // open one of 90.
    auto* chevron = find<icons::IconView>(name);
    return chevron ? chevron->rotation() : -1.0;
  };
  EXPECT_EQ(turned("task-chevron-0"), 0);
  EXPECT_EQ(turned("task-chevron-1"), 90);
  QWidget* description = find<QWidget>("task-description-1");
  ASSERT_TRUE(description);
  std::vector<std::string> texts;
  // Only labels the user can see are collected, so a hidden copy of the assignment would not
  // satisfy the check.
  for (QLabel* text : description->findChildren<QLabel*>())
    if (text->isVisibleTo(window.get()))
      texts.push_back(text->text().toStdString());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Assignment\nDo beta."), texts.end());
  EXPECT_EQ(control("task-details-1")->accessibleName(), QStringLiteral("Task 2: Beta. Completed"));
  // Texts take the user's size within 11 to 20, buttons two less, 28 high.
  EXPECT_EQ(find<QLabel>("tasks-heading")->font().pixelSize(), 20);
  EXPECT_EQ(find<QLabel>("task-status-1")->font().pixelSize(), 20);
  EXPECT_EQ(find<QLabel>("plan-goal")->font().pixelSize(), 20);
  EXPECT_EQ(button("archive-workers")->font().pixelSize(), 18);
  EXPECT_EQ(button("archive-workers")->height(), 28);

  // Revise puts the request into the coordinator's composer, unsent, with the keyboard there.
  window->activateWindow();
  // Qt reports no focus widget while none of the application's windows is active, so the focus
  // check further down depends on this wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  const std::size_t sent = turns().size();
  ASSERT_TRUE(button("revise-plan"));
  button("revise-plan")->activate();
  view->render();
  EXPECT_TRUE(chat(coordinator)
                  .composer_text()
                  .starts_with("Revise the plan for: Ship the parser. Preserve completed work"));
  EXPECT_EQ(QApplication::focusWidget(), view->hub().columns().composer_widget(coordinator));
  // Revising empties the task list at once, although the request in the composer has not been
  // sent.
  EXPECT_TRUE(plan().tasks.empty());
  EXPECT_EQ(turns().size(), sent);
}

TEST_F(PlanRun, FinishedWorkersAndTheirCoordinatorAreArchivedAutomatically) {
  run_plan();
  ASSERT_FALSE(HasFatalFailure());
  const std::optional<std::int64_t> finished =
      view->orchestration().orchestration_completed_at(coordinator);
  ASSERT_TRUE(finished);
  view->preferences().archive_done_after = preferences::ArchiveAfter::Day;
  // A day is 86,400 seconds. One second less archives nothing, and the exact limit already counts
  // as old enough.
  EXPECT_FALSE(view->hub().archive_done_agents(*finished + 86'399));
  EXPECT_TRUE(view->hub().archive_done_agents(*finished + 86'400));
  EXPECT_TRUE(archived(coordinator));
  for (const std::uint64_t worker : workers())
    EXPECT_TRUE(archived(worker)) << worker;
}

TEST_F(PlanRun, ARestartMidPlanKeepsEveryTaskAndRepeatsNothing) {
  // This plan differs from the one in SetUp: Beta depends on Alpha while Gamma is free, which lets
  // one task be done, one waiting and one running at the same moment.
  const std::string plan_text =
      "Here is the plan.\n\n```quorvel-plan\n"
      R"({"goal": "Ship the parser", "tasks": [
  {"title": "Alpha", "instructions": "Do alpha.", "skill": "fw-build", "depends_on": []},
  {"title": "Beta", "instructions": "Do beta.", "skill": "fw-build", "depends_on": [1]},
  {"title": "Gamma", "instructions": "Do gamma.", "skill": "fw-build", "depends_on": []}]})"
      "\n```";
  // Gamma's turn is still under way when the window goes.
  const std::string gamma =
      R"({"match": {"method": "turn/start"}, "contains": "Start the approved task: Gamma", "do": [
  {"send": {"id": "$id", "result": {"turn": {"id": "turn-gamma", "status": "inProgress"}}}},
  {"send": {"method": "turn/started", "params": {"turn": {"id": "turn-gamma"}}}},
  {"send": {"method": "item/started", "params": {"item": {"type": "userMessage", "id": "user-gamma",
            "clientId": "$/params/clientUserMessageId",
            "content": [{"type": "text", "text": "$/params/input/0/text"}]}}}}]})";
  // Any request for a thread's turns is answered with an empty list, so the agent side has no past
  // turns to hand back after the restart.
  const std::string history =
      R"({"match": {"method": "thread/turns/list"}, "do": [
  {"send": {"id": "$id", "result": {"data": [], "nextCursor": null}}}]})";
  // Alpha answers once Gamma's assignment has long reached its agent.
  std::string alpha =
      turn("Start the approved task: Alpha", "alpha-1", result("completed", "Alpha done."));
  // The pause of one second goes in front of Alpha's reply, after its turn has started. The
  // searched text must match the spelling in turn(): if it were not found, insert() would get npos
  // as its position and throw.
  alpha.insert(alpha.find(R"({"send": {"method": "item/completed")"), R"({"sleep_ms": 1000}, )");
  // Installed after SetUp has set its own script and before propose() opens the coordinator's tab.
  agents.scenario(
      R"({"codex": {"rules": [)" + history + ",\n" + turn("Plan the parser", "plan-1", plan_text) +
      ",\n" + alpha + ",\n" +
      turn("Start the approved task: Beta", "beta-1", result("completed", "Beta done.")) + ",\n" +
      gamma + "]}}");
  propose();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(button("approve-plan"));
  button("approve-plan")->activate();
  // Alpha is done, Gamma works (its agent has the assignment), and Beta has its worker but not
  // yet its assignment.
  ASSERT_TRUE(frames_until([&] {
    return plan().tasks[0].status == Status::Completed &&
           plan().tasks[2].status == Status::Running && plan().tasks[1].worker &&
           count("Start the approved task: Gamma") == 1;
  })) << plan().error.value_or("");
  // Having a worker and being pending at once is the state under test. A restart here must neither
  // create a second worker nor lose the assignment still to be sent.
  ASSERT_EQ(plan().tasks[1].status, Status::Pending);
  // The copy has to outlive the window, since the plan that plan() refers to goes with it.
  const orchestration::Orchestrator before = plan();
  const std::size_t tabs = view->workspaces().layout().root.panes().front()->tabs.size();
  // The saved state must have reached the disk before the window goes, because open() starts from
  // the files.
  view->store()->flush();
  window.reset();

  open();
  ASSERT_TRUE(view->hub().chats().contains(coordinator));
  // Compared before any frame is rendered by the test, so loading by itself must bring back the
  // same plan.
  EXPECT_EQ(plan(), before);
  for (const orchestration::Task& task : plan().tasks)
    EXPECT_EQ(view->hub().record(*task.worker)->worker->parent, coordinator);
  ASSERT_TRUE(frames_until([&] { return plan().tasks[1].status == Status::Completed; }))
      << plan().error.value_or("") << static_cast<int>(plan().tasks[1].status);
  // Extra frames give a repeated start the chance to appear before the tabs, workers and turns are
  // compared.
  for (int i = 0; i < 20; ++i)
    view->render();
  EXPECT_EQ(view->workspaces().layout().root.panes().front()->tabs.size(), tabs);
  for (std::size_t i = 0; i < plan().tasks.size(); ++i)
    EXPECT_EQ(plan().tasks[i].worker, before.tasks[i].worker) << i;
  EXPECT_EQ(plan().tasks[0].status, Status::Completed);
  // Gamma's script never completes its turn, so the task must still be running and not be started
  // afresh.
  EXPECT_EQ(plan().tasks[2].status, Status::Running);
  // The planning message was sent before the restart and is still counted, so the log covers both
  // runs. Anything sent again would raise a count to 2.
  EXPECT_EQ(count("Plan the parser"), 1);
  for (const char* title : {"Alpha", "Beta", "Gamma"})
    EXPECT_EQ(count(std::string("Start the approved task: ") + title), 1) << title;
}

}  // namespace
}  // namespace quorvel::testing
