#pragma once

#include <cstdint>

#include "agent_records/provider.h"

namespace quorvel::app::workspaces {

// The workspace operations the rest of the window calls. `Workspaces` implements them; a test
// hands in a stand-in through `Quorvel::Environment`. Main thread only.
class Desk {
 public:
  virtual ~Desk() = default;

  virtual void open_workspace_editor() = 0;
  virtual void choose_workspace_folder() = 0;
  virtual void create_workspace() = 0;
  virtual void select_workspace(std::uint64_t workspace) = 0;
  virtual void switch_workspace(std::uint64_t workspace) = 0;
  virtual void toggle_add_agent_menu(std::uint64_t workspace) = 0;
  virtual void choose_agent_kind(std::uint64_t workspace, std::uint8_t kind) = 0;
  virtual void create_workspace_agent(std::uint64_t workspace, bool orchestrator,
                                      agent::Provider provider) = 0;
  virtual void close_workspace(std::uint64_t workspace) = 0;
  virtual void reopen_workspace(std::uint64_t workspace) = 0;
  virtual void close_workspace_tab(std::uint64_t tab) = 0;
  virtual void confirm_delete(std::uint64_t workspace, std::uint64_t tab) = 0;
  virtual void start_rename(std::uint64_t id, bool workspace) = 0;
  virtual void step_away_from(std::uint64_t chat) = 0;
  virtual void open_tab(std::uint64_t tab) = 0;
};

}  // namespace quorvel::app::workspaces
