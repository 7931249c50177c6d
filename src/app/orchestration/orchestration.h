#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "agent_records/orchestration.h"
#include "agent_records/saved_chat.h"
#include "app/chat/chat.h"
#include "base/error.h"
#include "orchestration/control.h"
#include "plans/panel.h"
#include "plans/plans.h"
#include "theme/palette.h"
#include "workspace_context/workspace_context.h"

namespace quorvel::layout {
struct Tab;
}

namespace quorvel::app {

class OrchestrationNeighbours;
class TasksPanel;
class Shell;
struct Command;

// The coordinator record of a chat; none for a chat that coordinates nothing.
const orchestration::Orchestrator* orchestrator_of(const agent::SavedChat& chat);

// The orchestration of worker agents as the window drives it. It lives in `quorvel::app`
// because `orchestration::` names the records of the core. Main thread only.
class Orchestration final : private plans::Window {
 public:
  Orchestration(Shell& shell, OrchestrationNeighbours& neighbours);

  // Runs a command of the orchestration's own; false when it stopped early.
  bool run_command(const Command& command);
  // The per-frame orchestration step.
  void orchestration_step();
  bool is_orchestrator(std::uint64_t chat) const;
  std::optional<std::uint64_t> active_orchestrator() const;
  std::optional<chat::AgentStatus> orchestration_status(std::uint64_t chat) const;
  void approve_plan(std::uint64_t chat);
  void reject_plan_task(std::uint64_t chat, std::optional<std::uint64_t> task);
  void pause_plan(std::uint64_t chat);
  bool can_revise_plan(std::uint64_t chat) const;
  void revise_plan(std::uint64_t chat);
  void control_plan(std::uint64_t chat, orchestration::Control control);
  // Archives a coordinator with its workers once they have stopped.
  void request_orchestrator_archive(std::uint64_t chat);
  // The chat layer's calls.
  std::optional<std::string> worker_send_error(std::uint64_t chat) const;
  void worker_started(std::uint64_t chat);
  // A finished turn of an idle chat; `awaited` is its reply-awaited flag, just cleared.
  void turn_finished(std::uint64_t chat, bool awaited);
  // The user stopped a worker's turn.
  void worker_stopped(std::uint64_t chat);
  void worker_control_failed(std::uint64_t chat, const std::string& reason);
  std::optional<std::int64_t> orchestration_completed_at(std::uint64_t chat) const;
  // What the Tasks panel shows now.
  plans::Panel tasks_panel(const plans::Expanded& expanded);
  // The Tasks panel inside the inspector's `area`, made on first use, synced from the plan in
  // view; its clicks go to `run`.
  void sync_tasks_panel(QWidget* area, const theme::Palette& palette,
                        const plans::Expanded& expanded, std::function<void(Command)> run);
  // The text of a chat's `context.md`.
  Result<std::string> session_context(std::uint64_t chat) const;
  // The roster row of an agent tab's chat; none for finished and archived agents.
  std::optional<workspace_context::Member> roster_member(const layout::Tab& tab) const;

 private:
  quorvel::chat::Record* live(std::uint64_t chat) override;
  const agent::SavedChat* retired(std::uint64_t chat) const override;
  std::vector<std::uint64_t> live_chats() const override;
  std::vector<std::uint64_t> all_chats() const override;
  std::string composer_text(std::uint64_t chat) const override;
  std::optional<std::uint64_t> active_agent() const override;
  std::vector<plans::Place> layouts() override;
  bool has_store() const override;
  std::optional<preferences::SkillAgent> skill_agent(std::string_view skill) const override;
  bool persist() override;
  void send(std::uint64_t chat, const std::string& text) override;
  void stop(std::uint64_t chat) override;
  void mark_done(std::uint64_t chat, std::int64_t at) override;
  void retire(std::uint64_t chat) override;
  bool can_request_archive(std::uint64_t chat) const override;
  void connect(std::uint64_t chat) override;
  void sync_agents() override;
  void insert_saved(std::uint64_t chat, agent::SavedChat saved) override;
  void show_tasks(std::optional<std::pair<std::uint64_t, std::size_t>> row) override;
  void forget_expanded(std::uint64_t coordinator) override;
  void set_composer(std::uint64_t chat, const std::string& text) override;
  std::int64_t now() const override;
  void notify() override;

  Shell& shell_;
  OrchestrationNeighbours& neighbours_;
  plans::Plans plans_;
  QPointer<TasksPanel> panel_;
};

}  // namespace quorvel::app
