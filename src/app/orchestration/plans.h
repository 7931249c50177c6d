#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/chat/chat.h"
#include "base/error.h"
#include "layout/layout.h"
#include "orchestration/control.h"
#include "workspace_context/workspace_context.h"

namespace quorvel::app {

// The orchestration operations the rest of the window calls. `Orchestration` implements them; a
// test hands in a stand-in through `Quorvel::Environment`. They live in `quorvel::app` because
// `orchestration::` names the records of the core. Main thread only.
class Plans {
 public:
  virtual ~Plans() = default;

  // The per-frame orchestration step.
  virtual void orchestration_step() = 0;
  virtual bool is_orchestrator(std::uint64_t chat) const = 0;
  virtual std::optional<std::uint64_t> active_orchestrator() const = 0;
  virtual std::optional<chat::AgentStatus> orchestration_status(std::uint64_t chat) const = 0;
  virtual void approve_plan(std::uint64_t chat) = 0;
  virtual void reject_plan_task(std::uint64_t chat, std::optional<std::uint64_t> task) = 0;
  virtual void pause_plan(std::uint64_t chat) = 0;
  virtual bool can_revise_plan(std::uint64_t chat) const = 0;
  virtual void revise_plan(std::uint64_t chat) = 0;
  virtual void control_plan(std::uint64_t chat, orchestration::Control control) = 0;
  // The text of a chat's `context.md`.
  virtual Result<std::string> session_context(std::uint64_t chat) const = 0;
  // The roster row of an agent tab's chat; none for finished and archived agents.
  virtual std::optional<workspace_context::Member> roster_member(const layout::Tab& tab) const = 0;
};

}  // namespace quorvel::app
