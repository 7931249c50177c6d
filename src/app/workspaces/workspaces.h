#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "app/command.h"
#include "app/timers.h"
#include "app/workspaces/sidebar_filter.h"

// The sidebar's transient state and the workspace dialogs as far as the shell reads them; the
// workspace sidebar brings their views.
namespace quorvel::app::workspaces {

struct SidebarState {
  SidebarFilter filter = SidebarFilter::All;
  // Workspace ids expanded while a filter other than All is active.
  std::set<std::uint64_t> expanded;
  // The 60-second redraw ticker of the "Needs you" filter.
  std::unique_ptr<Task> ticker;
};

// The create/edit-workspace dialog.
struct WorkspaceEditor {
  QPointer<QWidget> name_field;
  std::optional<std::filesystem::path> folder;
  std::uint8_t agent = 4;  // a provider 0-3, or 4 for "Add later"
};

// An inline rename of a workspace or a tab.
struct Rename {
  std::uint64_t id = 0;
  bool workspace = false;
  QPointer<QWidget> field;
};

struct RowMenu {
  struct Item {
    std::optional<Command> command;  // none: a disabled row
    std::string key;
  };
  QPointer<QWidget> focus;
  std::vector<Item> items;
};

struct AddAgentMenu {
  std::uint64_t workspace = 0;
  QPointer<QWidget> focus;
  std::uint8_t kind = 0;  // 0 agent, 1 orchestrator
};

}  // namespace quorvel::app::workspaces
