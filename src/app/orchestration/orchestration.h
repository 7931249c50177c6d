#pragma once

#include <optional>

#include "agent_records/orchestration.h"
#include "agent_records/saved_chat.h"
#include "app/orchestration/plans.h"

namespace quorvel::app {

class Quorvel;

// The coordinator record of a chat; none for a chat that coordinates nothing.
const orchestration::Orchestrator* orchestrator_of(const agent::SavedChat& chat);

// The orchestration of worker agents as the window drives it. Its operations are reached
// through `Quorvel::plans()`, so that a test's stand-in sees every call. Main thread only.
class Orchestration final : public Plans {
 public:
  explicit Orchestration(Quorvel& root);

 private:
  void orchestration_step() override;
  bool is_orchestrator(std::uint64_t chat) const override;
  std::optional<std::uint64_t> active_orchestrator() const override;
  std::optional<chat::AgentStatus> orchestration_status(std::uint64_t chat) const override;
  void approve_plan(std::uint64_t chat) override;
  void reject_plan_task(std::uint64_t chat, std::optional<std::uint64_t> task) override;
  void pause_plan(std::uint64_t chat) override;
  bool can_revise_plan(std::uint64_t chat) const override;
  void revise_plan(std::uint64_t chat) override;
  void control_plan(std::uint64_t chat, orchestration::Control control) override;
  Result<std::string> session_context(std::uint64_t chat) const override;
  std::optional<workspace_context::Member> roster_member(const layout::Tab& tab) const override;

  Quorvel& root_;
};

}  // namespace quorvel::app
