// The per-frame orchestration step: ten approved plans of twenty tasks (2 KB of instructions
// each) whose running workers are busy and whose other tasks wait on them, so every frame walks
// every plan and changes nothing; and a window without plans.

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "plans/plans.h"
#include "support.h"

namespace {

using namespace quorvel;
using orchestration::Status;

class Quiet final : public plans::Window {
 public:
  chat::Record* live(std::uint64_t chat) override {
    auto it = chats.find(chat);
    return it == chats.end() ? nullptr : &it->second;
  }
  const agent::SavedChat* retired(std::uint64_t) const override { return nullptr; }
  std::vector<std::uint64_t> live_chats() const override { return ids; }
  std::vector<std::uint64_t> all_chats() const override { return ids; }
  std::string composer_text(std::uint64_t) const override { return {}; }
  std::optional<std::uint64_t> active_agent() const override { return std::nullopt; }
  std::vector<plans::Place> layouts() override { return {{&layout, false}}; }
  bool has_store() const override { return true; }
  std::optional<preferences::SkillAgent> skill_agent(std::string_view) const override {
    return std::nullopt;
  }
  bool persist() override {
    ++saves;
    return true;
  }
  void send(std::uint64_t, const std::string&) override { ++sends; }
  void stop(std::uint64_t) override {}
  void mark_done(std::uint64_t, std::int64_t) override {}
  void retire(std::uint64_t) override {}
  bool can_request_archive(std::uint64_t) const override { return true; }
  void connect(std::uint64_t) override {}
  void sync_agents() override {}
  void insert_saved(std::uint64_t, agent::SavedChat) override {}
  void show_tasks(std::optional<std::pair<std::uint64_t, std::size_t>>) override {}
  void forget_expanded(std::uint64_t) override {}
  void set_composer(std::uint64_t, const std::string&) override {}
  std::int64_t now() const override { return 0; }
  void notify() override { ++notifies; }

  std::map<std::uint64_t, chat::Record> chats;
  std::vector<std::uint64_t> ids;
  layout::Layout layout = layout::Layout::initial();
  int saves = 0, sends = 0, notifies = 0;
};

void add_plans(Quiet& window, int count) {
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
  for (const auto& [id, chat] : window.chats)
    window.ids.push_back(id);
}

double per_frame_us(plans::Plans& plans, int frames) {
  const double start = bench::cpu_ms();
  for (int i = 0; i < frames; ++i)
    plans.advance_orchestration();
  return (bench::cpu_ms() - start) * 1000.0 / frames;
}

}  // namespace

int main() {
  const int frames = bench::smoke() ? 10 : 20000;
  Quiet busy;
  add_plans(busy, 10);
  plans::Plans with(busy);
  per_frame_us(with, 10);
  const double ten = per_frame_us(with, frames);
  Quiet empty;
  plans::Plans without(empty);
  const double none = per_frame_us(without, frames * 10);
  std::printf(
      "step: ten plans of 20 tasks %.2f us per frame (under 50); no plans %.3f us (under 1)"
      "; saves %d, sends %d, redraws %d\n",
      ten, none, busy.saves, busy.sends, busy.notifies);
  return busy.saves == 0 && busy.sends == 0 && busy.notifies == 0 ? 0 : 1;
}
