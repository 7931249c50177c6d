#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <QLabel>

#include "app/chat/hub_fixture.h"
#include "app/orchestration/orchestration.h"
#include "app/workbench/workbench.h"
#include "json/document.h"
#include "orchestration/skills.h"
#include "ui/widgets/buttons.h"

namespace quorvel::testing {
namespace {

using orchestration::Status;

// One codex turn answering a message that contains `part` with `reply` as item `item`.
std::string turn(const std::string& part, const std::string& item, const std::string& reply) {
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
    const std::string plan =
        "Here is the plan.\n\n```quorvel-plan\n"
        R"({"goal": "Ship the parser", "tasks": [
  {"title": "Alpha", "instructions": "Do alpha.", "skill": "fw-build", "depends_on": []},
  {"title": "Beta", "instructions": "Do beta.", "skill": "fw-build", "depends_on": []},
  {"title": "Gamma", "instructions": "Do gamma.", "skill": "fw-build", "depends_on": []},
  {"title": "Delta", "instructions": "Do delta.", "skill": "fw-build", "depends_on": [1]}]})"
        "\n```";
    const std::vector<std::string> rules{
        turn("Plan the parser", "plan-1", plan),
        turn("Start the approved task: Alpha", "alpha-1", result("completed", "Alpha done.")),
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
    return wait_for([&] {
      view->render();
      return ready();
    });
  }
  const orchestration::Orchestrator& plan() { return *chat(coordinator).saved.orchestrator; }
  template <typename T>
  T* find(const char* name) {
    T* found = window->findChild<T*>(QString::fromLatin1(name));
    return found && found->isVisibleTo(window.get()) ? found : nullptr;
  }
  widgets::TextButton* button(const char* name) { return find<widgets::TextButton>(name); }
  std::string label(const char* name) {
    view->render();
    QLabel* found = find<QLabel>(name);
    return found ? found->text().toStdString() : "(none)";
  }
  std::uint64_t coordinator = 0;
};

TEST_F(PlanRun, ProposalApprovalWorkersHandOverRecoveryAndSummary) {
  coordinator = open_agent_tab();
  ASSERT_TRUE(wait_for([&] { return chat(coordinator).connected(); }));
  view->hub().plan_record(coordinator)->saved.orchestrator = orchestration::Orchestrator{};
  view->hub().plan_record(coordinator)->saved.session.cwd = project;

  view->hub().send_agent_message(coordinator, std::string("Plan the parser"));
  ASSERT_TRUE(frames_until([&] { return plan().tasks.size() == 4; }))
      << plan().error.value_or("") << chat(coordinator).notice.value_or("");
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
    return plan().tasks[0].status == Status::Completed &&
           plan().tasks[2].status == Status::Completed &&
           plan().tasks[3].status == Status::Completed;
  })) << static_cast<int>(plan().tasks[3].status);
  for (const orchestration::Task& task : plan().tasks) {
    ASSERT_TRUE(task.worker);
    EXPECT_TRUE(view->workspaces().layout().contains(*task.worker));
    EXPECT_EQ(view->hub().record(*task.worker)->worker->parent, coordinator);
  }
  // Beta was blocked, handed over once, recovered through its own worker and completed.
  ASSERT_TRUE(frames_until([&] { return plan().tasks[1].status == Status::Completed; }))
      << plan().error.value_or("") << static_cast<int>(plan().tasks[1].status);
  EXPECT_EQ(plan().tasks[1].result->summary, "Beta done.");
  ASSERT_TRUE(frames_until([&] { return plan().summary_sent && !chat(coordinator).running; }));

  const auto turns = [&] {
    std::vector<std::string> out;
    for (const auto& line : chat_requests()) {
      const auto message = json::Dynamic::parse(line);
      if (message.value("method", "") == "turn/start")
        out.push_back(message["params"]["input"][0]["text"].get<std::string>());
    }
    return out;
  };
  const auto count = [&](const std::string& part) {
    const std::vector<std::string> all = turns();
    return std::count_if(all.begin(), all.end(), [&](const std::string& text) {
      return text.find(part) != std::string::npos;
    });
  };
  EXPECT_EQ(count("Start the approved task:"), 4);
  EXPECT_EQ(count("Tasks 2 need attention."), 1);
  EXPECT_EQ(count("Orchestrator follow-up"), 1);
  EXPECT_EQ(count("Summarize the approved work"), 1);
  EXPECT_EQ(view->orchestration().orchestration_status(coordinator), std::nullopt);
  view->render();
  EXPECT_EQ(label("tasks-heading"), "Worker results");
  EXPECT_EQ(button("pause-plan"), nullptr);
  // Beta's row opened when it was blocked, and still shows its worker; a click closes it.
  ASSERT_TRUE(find<QWidget>("task-body-1"));
  EXPECT_TRUE(button("open-worker-1"));
  button("task-details-1")->activate();
  view->render();
  EXPECT_FALSE(find<QWidget>("task-body-1"));

  // Settled: a hundred further frames change and send nothing.
  const std::size_t sent = turns().size();
  const orchestration::Orchestrator before = plan();
  for (int i = 0; i < 100; ++i)
    view->render();
  QTest::qWait(50);
  view->render();
  EXPECT_EQ(plan(), before);
  EXPECT_EQ(turns().size(), sent);
}

}  // namespace
}  // namespace quorvel::testing
