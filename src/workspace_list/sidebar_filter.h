#pragma once

#include <cstdint>

namespace quorvel::workspace_list {

// Which workspaces the sidebar lists. Not saved.
enum class SidebarFilter : std::uint8_t { All = 0, NeedsYou = 1, Running = 2 };

}  // namespace quorvel::workspace_list
