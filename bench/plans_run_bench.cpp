// A chain of worker tasks run through the real window, its own frames and the fake codex of
// tests/fixtures: how long from the start of the event that finishes a worker's turn to the end
// of the one after which the next task's worker tab is in the layout, and from the end of the
// event after which a new worker can take a message to the end of the one that sent it its
// assignment. State is looked at between every two events, in wall time and main-thread CPU.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QMainWindow>

#include "app/chat/hub.h"
#include "app/orchestration/orchestration.h"
#include "app/quorvel.h"
#include "app/workspaces/workspaces.h"
#include "environment/environment.h"
#include "orchestration/skills.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvel;
using orchestration::Status;
using Clock = std::chrono::steady_clock;

constexpr int kTasks = 8;

// Every assignment is done at once; the summary is a plain reply.
constexpr const char* kScenario =
    R"({"codex": {"rules": [{"match": {"method": "turn/start"}, "contains": "Start the approved task", "do": [
  {"send": {"id": "$id", "result": {"turn": {"id": "turn-1", "status": "inProgress"}}}},
  {"send": {"method": "turn/started", "params": {"turn": {"id": "turn-1"}}}},
  {"send": {"method": "item/started", "params": {"item": {"type": "userMessage", "id": "user-1",
            "clientId": "$/params/clientUserMessageId",
            "content": [{"type": "text", "text": "$/params/input/0/text"}]}}}},
  {"send": {"method": "item/completed", "params": {"item": {"type": "agentMessage", "id": "done-1",
            "text": "Done.\n\n```quorvel-result\n{\"status\": \"completed\", \"summary\": \"Done.\", \"changed_files\": [], \"checks\": []}\n```"}}}},
  {"send": {"method": "turn/completed", "params": {"turn": {"id": "turn-1", "status": "completed"}}}}]}]}})";

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void report(const char* what, std::vector<double> spans, double target) {
  std::sort(spans.begin(), spans.end());
  if (spans.empty()) {
    std::printf("%s: no samples\n", what);
    return;
  }
  std::printf("%s: median %.2f ms, worst %.2f ms over %zu (under %.0f)\n", what,
              spans[spans.size() / 2], spans.back(), spans.size(), target);
}

}  // namespace

int main(int argc, char** argv) {
  const bench::ScratchHome home;
  if (!home.ok())
    return 1;
  // The fake agent stands in for codex, first on the search path.
  const fs::path bin = home.path() / "bin";
  fs::create_directories(bin);
  fs::create_symlink(QUORVEL_FAKE_AGENT, bin / "codex");
  ::setenv("QUORVEL_FAKE_AGENTS", home.path().c_str(), 1);
  std::ofstream(home.path() / "scenario.json") << kScenario;
  environment::replace_for_testing(bin.string() + ":" + environment::PATH());
  const fs::path project = home.path() / "project";
  for (const orchestration::SkillInfo& skill : orchestration::SKILLS) {
    fs::create_directories(project / ".agents/skills" / skill.id);
    std::ofstream(project / ".agents/skills" / skill.id / "SKILL.md") << "# Skill\n";
  }

  QApplication app(argc, argv);
  QMainWindow window;
  window.resize(1120, 760);
  app::Quorvel::Environment environment;
  environment.headless_agents = true;
  environment.first_run = false;
  auto* view = new app::Quorvel(&window, std::move(environment));
  window.setCentralWidget(view);
  window.show();
  view->workspaces().set_project(view->workspaces().workspace().id, project);

  view->workspaces().layout().add(layout::ViewKind::Agent);
  const std::uint64_t coordinator = view->active_tab()->id;
  view->hub().sync_agents();
  const auto until = [&](const std::function<bool()>& done, int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (!done() && Clock::now() < end) {
      QApplication::processEvents();
      view->render();
    }
    return done();
  };
  if (!until([&] { return view->hub().chats().at(coordinator).connected(); }, 10))
    return 1;
  chat::Record& record = *view->hub().plan_record(coordinator);
  record.saved.session.cwd = project;
  orchestration::Orchestrator plan;
  plan.goal = "Chain";
  const int tasks = bench::smoke() ? 2 : kTasks;
  for (int t = 0; t < tasks; ++t) {
    orchestration::Task task;
    task.assignment.title = "T" + std::to_string(t + 1);
    task.assignment.instructions = "Do it.";
    task.assignment.skill = orchestration::Skill::Build;
    task.assignment.depends_on =
        t == 0 ? std::vector<std::size_t>{} : std::vector<std::size_t>{std::size_t(t)};
    plan.tasks.push_back(std::move(task));
  }
  record.saved.orchestrator = std::move(plan);
  view->orchestration().approve_plan(coordinator);

  const auto plan_now = [&]() -> const orchestration::Orchestrator& {
    return *view->hub().record(coordinator)->orchestrator;
  };
  const auto ready = [&](std::uint64_t id) {
    const auto found = view->hub().chats().find(id);
    return found != view->hub().chats().end() && found->second.can_send() &&
           found->second.composer_text().empty();
  };
  // What each task looks like between two events, and when an event began.
  struct Seen {
    Status status = Status::Pending;
    bool tab = false;
    bool ready = false;
  };
  std::vector<Seen> last(static_cast<std::size_t>(tasks));
  Clock::time_point began = Clock::now();
  double began_cpu = bench::cpu_ms();
  std::map<std::size_t, std::pair<Clock::time_point, double>> completed_at, ready_at;
  std::vector<double> to_tab, to_tab_cpu, to_send, to_send_cpu;
  const auto observe = [&] {
    const Clock::time_point now = Clock::now();
    const double cpu = bench::cpu_ms();
    const orchestration::Orchestrator& now_plan = plan_now();
    for (std::size_t i = 0; i < now_plan.tasks.size(); ++i) {
      const orchestration::Task& task = now_plan.tasks[i];
      Seen seen{task.status, task.worker && view->workspaces().layout().contains(*task.worker),
                task.worker && task.status == Status::Pending && ready(*task.worker)};
      Seen& was = last[i];
      // A change seen now happened in the event that began at `began`.
      if (seen.status == Status::Completed && was.status != Status::Completed)
        completed_at[i] = {began, began_cpu};
      if (seen.tab && !was.tab && i > 0 && completed_at.contains(i - 1)) {
        to_tab.push_back(ms(now - completed_at[i - 1].first));
        to_tab_cpu.push_back(cpu - completed_at[i - 1].second);
      }
      if (seen.ready && !was.ready && !ready_at.contains(i))
        ready_at[i] = {now, cpu};
      if (seen.status == Status::Running && was.status == Status::Pending) {
        // Made ready and sent within one event: that event is the span.
        const auto from = ready_at.contains(i) ? ready_at[i] : std::pair{began, began_cpu};
        to_send.push_back(ms(now - from.first));
        to_send_cpu.push_back(cpu - from.second);
      }
      was = seen;
    }
    began = now;
    began_cpu = cpu;
  };
  struct Watch final : QObject {
    std::function<void()> seen;
    bool eventFilter(QObject*, QEvent*) override {
      seen();
      return false;
    }
  } watch;
  watch.seen = observe;
  app.installEventFilter(&watch);
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                   &watch, observe);
  const auto end = Clock::now() + std::chrono::seconds(60);
  const auto all_done = [&] {
    const orchestration::Orchestrator& now_plan = plan_now();
    return std::all_of(now_plan.tasks.begin(), now_plan.tasks.end(),
                       [](const orchestration::Task& t) { return t.status == Status::Completed; });
  };
  while (!all_done() && Clock::now() < end)
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  app.removeEventFilter(&watch);
  const bool finished = all_done();
  report("finished turn to the next worker's tab, wall", to_tab, 20);
  report("  main-thread CPU", to_tab_cpu, 20);
  report("ready worker to its assignment sent, wall", to_send, 5);
  report("  main-thread CPU", to_send_cpu, 5);
  if (!finished)
    std::printf("the chain did not finish: %zu of %d tasks\n", completed_at.size(), tasks);
  return finished ? 0 : 1;
}
