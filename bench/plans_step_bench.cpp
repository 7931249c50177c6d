// The per-frame orchestration step: ten approved plans of twenty tasks (2 KB of instructions
// each) whose running workers are busy and whose other tasks wait on them, so every frame walks
// every plan and changes nothing; and a window without plans.

#include <chrono>
#include <cstdio>
#include <string>

#include "plans/plans.h"
#include "plans_window.h"
#include "support.h"

namespace {

using namespace quorvel;
using orchestration::Status;

// Ids run on through all plans: the first coordinator is 100 with workers 101 to 103, the next is
// 104. Ten plans make 40 chats.
void add_plans(bench::PlansWindow& window, int count) {
  std::uint64_t next = 100;
  for (int p = 0; p < count; ++p) {
    const std::uint64_t coordinator = next++;
    chat::Record& chat = window.chats[coordinator];
    chat.connection.connected = true;
    chat.history_ready = true;
    orchestration::Orchestrator plan;
    plan.goal = "Move the build";
    plan.approved = true;
    for (int t = 0; t < 20; ++t) {
      orchestration::Task task;
      task.assignment.title = "Task " + std::to_string(t + 1);
      task.assignment.instructions = std::string(2048, 'i');
      // Every task from index 3 on depends on task 1, counted from 1, which keeps running; so no
      // step can start another.
      task.assignment.depends_on = t < 3 ? std::vector<std::size_t>{} : std::vector<std::size_t>{1};
      if (t < 3) {
        const std::uint64_t worker = next++;
        chat::Record& w = window.chats[worker];
        w.running = true;
        w.connection.connected = true;
        w.saved.worker =
            orchestration::Worker{.parent = coordinator, .skill = {}, .last_message = {}};
        task.worker = worker;
        task.status = Status::Running;
      }
      plan.tasks.push_back(std::move(task));
    }
    chat.saved.orchestrator = std::move(plan);
  }
  window.list_chats();
}

// Averages the main loop's CPU time over the frames: 40 ms over 20000 frames is 2 us each.
double per_frame_us(plans::Plans& plans, int frames) {
  const double start = bench::cpu_ms();
  for (int i = 0; i < frames; ++i)
    plans.advance_orchestration();
  return (bench::cpu_ms() - start) * 1000.0 / frames;
}

}  // namespace

int main() {
  const int frames = bench::smoke() ? 10 : 20000;
  bench::PlansWindow busy;
  add_plans(busy, 10);
  plans::Plans with(busy);
  // Ten frames whose result is dropped, so that work done only in the first steps doesn't enter
  // the figure.
  per_frame_us(with, 10);
  const double ten = per_frame_us(with, frames);
  bench::PlansWindow empty;
  plans::Plans without(empty);
  // A step without plans is so short that ten times the frames are run to get a measurable total.
  const double none = per_frame_us(without, frames * 10);
  std::printf(
      "step: ten plans of 20 tasks %.2f us per frame (under 50); no plans %.3f us (under 1)"
      "; saves %d, sends %d, redraws %d\n",
      ten, none, busy.saves, busy.sends, busy.notifies);
  // The counters also include the ten untimed frames. One save, send or redraw means that a step
  // changed something, and the run fails.
  return busy.saves == 0 && busy.sends == 0 && busy.notifies == 0 ? 0 : 1;
}
