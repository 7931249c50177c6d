/*
 * Plain value records for settings, a user's profile and workspaces, with the defaults that hold
 * until something fills them in. A workspace's state joins its info, its pane layout and its
 * optional project path. The one piece of logic decides whether a workspace counts as present, and
 * it takes the layout and project as arguments because the info record holds neither.
 */
#pragma once

// TEMPORARY: the records of the persistence layer, as far as the root view reads them, until the
// persistence branch is merged. Removed by that merge.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "layout/layout.h"
#include "theme/palette.h"

namespace quorvel::preferences {

enum class ReadingWidth : std::uint8_t { Comfortable, Full };

struct Background {
  std::optional<std::filesystem::path> image;
  bool enabled = false;
  std::uint8_t transparency = 100;
  std::uint8_t blur = 0;
};

struct Preferences {
  bool onboarding_complete = false;
  bool onboarding_started = false;
  theme::Theme theme = theme::Theme::Dark;
  std::uint8_t font_size = 14;
  ReadingWidth reading_width = ReadingWidth::Comfortable;
  std::uint8_t comfortable_width_percent = 90;
  bool sidebar = true;
  std::uint16_t sidebar_width = 260;
  std::uint16_t inspector_width = 300;
  bool dock = false;
  Background background;
  bool meetings = false;
};

}  // namespace quorvel::preferences

namespace quorvel::profile {
struct Profile {
  std::string name;
  std::optional<std::filesystem::path> image;
};
}  // namespace quorvel::profile

namespace quorvel::workspace {

struct WorkspaceInfo {
  std::uint64_t id = 1;
  std::string name;
  bool collapsed = false;
  bool closed = false;
  std::uint64_t order = 0;
  std::vector<std::filesystem::path> files;
  std::optional<std::filesystem::path> file;
  bool meetings = false;

  bool is_present(const layout::Layout& layout,
                  const std::optional<std::filesystem::path>& project) const {
    // A project or a name is enough by itself, even with no tabs open.
    if (project || !name.empty())
      return true;
    // Settings tabs do not count: an unnamed workspace with just a Settings tab gives false, and
    // adding an Agent tab gives true.
    for (const layout::Pane* pane : layout.root.panes())
      for (const layout::Tab& tab : pane->tabs)
        if (tab.kind != layout::ViewKind::Settings)
          return true;
    return false;
  }
};

struct WorkspaceState {
  WorkspaceInfo info;
  layout::Layout layout;
  std::optional<std::filesystem::path> project;
};

}  // namespace quorvel::workspace
