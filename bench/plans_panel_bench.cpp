// The Tasks panel of a coordinator with twenty tasks, five of them expanded, when nothing
// changed since the last frame: the model built from the records, and the widgets synced to it.

#include <cstdio>
#include <string>

#include <QApplication>

#include "app/orchestration/tasks_panel.h"
#include "plans/panel.h"
#include "plans_window.h"
#include "support.h"
#include "theme/palette.h"

namespace {

using namespace quorvel;
using orchestration::Status;

// A running plan: three workers at work, one blocked, the rest waiting or done.
void add_plan(bench::PlansWindow& window, plans::Expanded& expanded) {
  // This reference stays valid while the loop adds workers to the same container, because
  // inserting into a std::map doesn't move its entries.
  chat::Record& chat = window.chats[100];
  chat.connection.connected = true;
  chat.history_ready = true;
  orchestration::Orchestrator plan;
  plan.goal = "Move the build to the new toolchain";
  plan.approved = true;
  // The eight workers take ids 101 to 108, after the coordinator's 100.
  std::uint64_t next = 101;
  for (int t = 0; t < 20; ++t) {
    orchestration::Task task;
    task.assignment.title = "Task " + std::to_string(t + 1) + ": move one part of the build";
    task.assignment.instructions = std::string(600, 'i');
    // Dependencies count tasks from 1, so {1} means the task at index 0. It is still running,
    // which keeps the last twelve waiting.
    task.assignment.depends_on = t < 8 ? std::vector<std::size_t>{} : std::vector<std::size_t>{1};
    if (t < 8) {
      const std::uint64_t worker = next++;
      chat::Record& w = window.chats[worker];
      w.connection.connected = true;
      w.saved.worker = orchestration::Worker{.parent = 100, .skill = {}, .last_message = {}};
      task.worker = worker;
      // Index 0 to 2 run, 3 needs the user and 4 to 7 are completed; only the last five carry a
      // report.
      task.status = t < 3 ? Status::Running : t == 3 ? Status::NeedsYou : Status::Completed;
      if (t >= 3)
        task.result = orchestration::Report{
            .status = t == 3 ? orchestration::Outcome::Blocked : orchestration::Outcome::Completed,
            .summary = "Moved; the old rules are gone.",
            .changed_files = {"CMakeLists.txt", "src/a.cpp"},
            .checks = {"ctest"}};
    }
    // Picks indexes 0, 4, 8, 12 and 16. The key is the coordinator's id with the index from 0,
    // unlike the numbers in depends_on.
    if (t % 4 == 0)
      expanded.insert({100, t});
    plan.tasks.push_back(std::move(task));
  }
  chat.saved.orchestrator = std::move(plan);
  // Comes last, because it copies the ids of the chats present at that moment.
  window.list_chats();
}

}  // namespace

int main(int argc, char** argv) {
  const bench::ScratchHome home;
  if (!home.ok())
    return 1;
  QApplication app(argc, argv);
  bench::PlansWindow window;
  window.focused = 100;
  plans::Expanded expanded;
  add_plan(window, expanded);
  plans::Plans plans(window);
  const theme::Palette palette = theme::palette(theme::Theme::Dark);
  app::TasksPanel panel([](app::Command) {});
  panel.resize(320, 1600);
  panel.show();
  // The first sync fills the empty panel and stays outside the timing, so the loop measures only
  // frames in which nothing changed.
  panel.sync(plans::panel(plans, window, expanded, true), palette, 14);
  QApplication::processEvents();

  const int rounds = bench::smoke() ? 5 : 5000;
  double model_ms = 0;
  double sync_ms = 0;
  std::size_t rows = 0;
  for (int i = 0; i < rounds; ++i) {
    // Three readings split each frame: up to `built` is the model, from there to `synced` the
    // widgets.
    const double start = bench::cpu_ms();
    const plans::Panel model = plans::panel(plans, window, expanded, true);
    const double built = bench::cpu_ms();
    panel.sync(model, palette, 14);
    const double synced = bench::cpu_ms();
    model_ms += built - start;
    sync_ms += synced - built;
    rows = model.rows.size();
  }
  std::printf(
      "tasks panel, %zu unchanged tasks: model %.1f us, widget sync %.1f us, together %.1f us "
      "per frame (under 500)\n",
      rows, model_ms * 1000 / rounds, sync_ms * 1000 / rounds,
      (model_ms + sync_ms) * 1000 / rounds);
  // A model that lost or added rows fails the run, however fast it was.
  return rows == 20 ? 0 : 1;
}
