#include "app/orchestration/orchestration.h"

#include "app/chat/hub.h"
#include "app/chat/sessions.h"
#include "app/quorvel.h"

namespace quorvel::app {

const orchestration::Orchestrator* orchestrator_of(const agent::SavedChat& chat) {
  return chat.orchestrator ? &*chat.orchestrator : nullptr;
}

// The entry points below wait on the orchestration of worker agents.

Orchestration::Orchestration(Quorvel& root) : root_(root) {}

void Orchestration::orchestration_step() {}

bool Orchestration::is_orchestrator(std::uint64_t chat) const {
  const agent::SavedChat* record = root_.hub().record(chat);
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

Result<std::string> Orchestration::session_context(std::uint64_t) const {
  return std::string();
}

workspace_context::Member Orchestration::roster_member(const layout::Tab& tab) const {
  // The row as far as the chat's record gives it; orchestration adds roles and requests.
  const chat::AgentDetails details = root_.sessions().workspace_agent_details(tab);
  workspace_context::Member member;
  member.id = tab.id;
  member.agent = details.title;
  member.role = "Agent";
  member.status = std::string(chat::label(details.status));
  if (const agent::SavedChat* record = root_.hub().record(tab.id)) {
    member.provider = std::string(agent::display_name(record->provider));
    member.project = record->session.cwd;
  }
  return member;
}

}  // namespace quorvel::app
