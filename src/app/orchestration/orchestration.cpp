#include "app/orchestration/orchestration.h"

#include "app/command.h"
#include "app/orchestration/neighbours.h"

namespace quorvel::app {

const orchestration::Orchestrator* orchestrator_of(const agent::SavedChat& chat) {
  return chat.orchestrator ? &*chat.orchestrator : nullptr;
}

// The entry points below wait on the orchestration of worker agents.

Orchestration::Orchestration(Shell& shell, OrchestrationNeighbours& neighbours)
    : shell_(shell), neighbours_(neighbours) {}

bool Orchestration::run_command(const Command& command) {
  using K = Command::Kind;
  switch (command.kind()) {
    case K::ApprovePlan:
      approve_plan(std::get<Command::ApprovePlan>(command.value).chat);
      return true;
    case K::RejectPlanTask: {
      const auto& c = std::get<Command::RejectPlanTask>(command.value);
      reject_plan_task(c.chat, c.task);
      return true;
    }
    case K::PausePlan:
      pause_plan(std::get<Command::PausePlan>(command.value).chat);
      return true;
    case K::ControlPlan: {
      const auto& c = std::get<Command::ControlPlan>(command.value);
      control_plan(c.chat, c.control);
      return true;
    }
    default:
      return false;
  }
}

void Orchestration::orchestration_step() {}

bool Orchestration::is_orchestrator(std::uint64_t chat) const {
  const agent::SavedChat* record = neighbours_.record(chat);
  return record && record->orchestrator;
}

std::optional<std::uint64_t> Orchestration::active_orchestrator() const {
  return std::nullopt;
}

std::optional<chat::AgentStatus> Orchestration::orchestration_status(std::uint64_t) const {
  return std::nullopt;
}

void Orchestration::approve_plan(std::uint64_t) {}
void Orchestration::reject_plan_task(std::uint64_t, std::optional<std::uint64_t>) {}
void Orchestration::pause_plan(std::uint64_t) {}

bool Orchestration::can_revise_plan(std::uint64_t) const {
  return false;
}

void Orchestration::revise_plan(std::uint64_t) {}
void Orchestration::control_plan(std::uint64_t, orchestration::Control) {}

Result<std::string> Orchestration::session_context(std::uint64_t chat) const {
  return neighbours_.session_context(chat);
}

std::optional<workspace_context::Member> Orchestration::roster_member(
    const layout::Tab& tab) const {
  return neighbours_.roster_member(tab);
}

}  // namespace quorvel::app
