#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent_records/orchestration.h"
#include "agent_records/saved_chat.h"
#include "app/chat/chat.h"
#include "base/error.h"
#include "orchestration/control.h"
#include "workspace_context/workspace_context.h"

namespace quorvel::layout {
struct Tab;
}

namespace quorvel::app {

class OrchestrationNeighbours;
class Shell;
struct Command;

// The coordinator record of a chat; none for a chat that coordinates nothing.
const orchestration::Orchestrator* orchestrator_of(const agent::SavedChat& chat);

// The orchestration of worker agents as the window drives it. It lives in `quorvel::app`
// because `orchestration::` names the records of the core. Main thread only.
class Orchestration final {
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
  // The text of a chat's `context.md`.
  Result<std::string> session_context(std::uint64_t chat) const;
  // The roster row of an agent tab's chat; none for finished and archived agents.
  std::optional<workspace_context::Member> roster_member(const layout::Tab& tab) const;

 private:
  Shell& shell_;
  OrchestrationNeighbours& neighbours_;
};

}  // namespace quorvel::app
