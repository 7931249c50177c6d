#pragma once

#include <functional>

#include "app/workspaces/workspaces.h"
#include "workspace/workspace.h"

namespace quorvel::testing {

// The active workspace's record changed as a loaded workspace file would have it, for a test
// that starts from such a file.
inline void edit_workspace_info(app::workspaces::Workspaces& workspaces,
                                const std::function<void(workspace::WorkspaceInfo&)>& edit) {
  workspace::WorkspaceInfo info = workspaces.workspace();
  edit(info);
  workspaces.restore(std::move(info), workspaces.layout(), workspaces.inactive_workspaces(),
                     workspaces.project());
}

}  // namespace quorvel::testing
