#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent_records/orchestration.h"
#include "agent_records/saved_chat.h"
#include "chat/status.h"
#include "orchestration/blocks.h"
#include "orchestration/control.h"
#include "plans/window.h"

// The decisions of running plans: approval, the worker gate, results, statuses, and the per-frame
// step that starts workers and hands them their assignments. Plain code over the chats the
// window holds; everything that sends, saves or shows goes through the `Window`. Main thread
// only.
namespace quorvel::plans {

// The agent part of a new worker chat.
struct WorkerAgent {
  agent::Provider provider = agent::Provider::Codex;
  std::string model;
  std::string effort;
  bool fast = false;
  agent::Permissions permissions = agent::Permissions::Ask;
  bool operator==(const WorkerAgent&) const = default;
};

WorkerAgent worker_agent(const agent::SavedChat& coordinator, orchestration::Skill skill,
                         const std::optional<preferences::SkillAgent>& preference);

// The text that asks a coordinator to revise its approved plan.
std::string revision_request(const orchestration::Orchestrator& plan);

// Removes task `position` and renumbers the later explicit dependencies; none when another task
// depends on it explicitly (the sentence says so).
std::optional<std::string> reject_task(orchestration::Orchestrator& plan, std::size_t position);

// The badge of a coordinator that is not working, or none.
std::optional<std::string> badge(const orchestration::Orchestrator& plan);

class Plans final {
 public:
  explicit Plans(Window& window) : window_(window) {}

  const agent::SavedChat* record(std::uint64_t chat) const;
  bool is_orchestrator(std::uint64_t chat) const;
  std::optional<std::uint64_t> active_orchestrator() const;
  void plan_error(std::uint64_t coordinator, std::string text);
  bool automatic_send_ready(std::uint64_t chat) const;

  void approve_plan(std::uint64_t coordinator);
  void reject_plan_task(std::uint64_t coordinator, std::optional<std::size_t> position);
  bool can_revise_plan(std::uint64_t coordinator) const;
  void revise_plan(std::uint64_t coordinator);
  void send_assignment(std::uint64_t chat, const std::string& text);
  void worker_started(std::uint64_t chat);

  std::optional<std::string> worker_send_error(std::uint64_t chat) const;
  bool mark_worker_blocked(std::uint64_t coordinator, std::uint64_t worker, std::string reason);
  void worker_without_reply(std::uint64_t worker);
  // The user stopped the worker's turn: its task is blocked, and not handed to the coordinator.
  void worker_stopped(std::uint64_t worker);
  // A finished turn of an idle chat, with the reply-awaited flag the chat layer just cleared.
  void turn_finished(std::uint64_t chat, bool awaited);
  std::optional<chat::AgentStatus> orchestration_status(std::uint64_t chat) const;
  std::optional<std::int64_t> orchestration_completed_at(std::uint64_t chat) const;

  // Stop, pause, resume, done and archive; the error is the sentence for the plan.
  std::optional<std::string> apply_plan_control(std::uint64_t coordinator,
                                                orchestration::Control control);
  void control_plan(std::uint64_t coordinator, orchestration::Control control);
  void pause_plan(std::uint64_t coordinator);
  void worker_control_failed(std::uint64_t worker, const std::string& reason);
  void finish_worker_retirements();
  // Archives a coordinator with all its workers once they are idle: the plan stops now, the
  // chats go in a later frame.
  void request_orchestrator_archive(std::uint64_t coordinator);
  void finish_orchestrator_archives();
  std::optional<std::string> recover_workers(
      std::uint64_t coordinator, const std::vector<orchestration::WorkerMessage>& messages);

  // The per-frame step.
  void advance_orchestration();

 private:
  orchestration::Orchestrator* live_plan(std::uint64_t coordinator);
  // The first task of the plan with this worker, as a position.
  static std::optional<std::size_t> task_of(const orchestration::Orchestrator& plan,
                                            std::uint64_t worker);
  void worker_result(std::uint64_t chat, const agent::Item& message);
  void coordinator_reply(std::uint64_t chat, const agent::Item& message);
  void hand_over_blockers(std::uint64_t coordinator, const orchestration::Orchestrator& copy);
  void dispatch(std::uint64_t coordinator, const orchestration::Orchestrator& copy);
  std::optional<std::uint64_t> start_worker(std::uint64_t coordinator, std::size_t position);
  // False when the walk must stop.
  bool check_worker(std::uint64_t coordinator, std::size_t position, std::uint64_t worker,
                    orchestration::Status status);
  bool busy_turn(std::uint64_t chat) const;
  // A live worker whose turn is worth interrupting.
  bool busy_worker(std::uint64_t chat) const;
  // A live chat that may be retired or archived now; a coordinator being archived may have lost
  // its connection.
  bool idle(std::uint64_t chat, bool mind_disconnected = true) const;
  // A worker whose conversation is settled enough to archive: resumed, or never begun.
  bool settled(const chat::Record& worker) const;

  Window& window_;
};

}  // namespace quorvel::plans
