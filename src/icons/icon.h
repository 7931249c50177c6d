#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel::icons {

// The interface icons: monochrome drawings on a 24 by 24 box that views tint.
enum class Icon : std::uint8_t {
  sidebar,
  board,
  folder,
  folder_open,
  terminal,
  chat,
  agent,
  orchestrator,
  codex,
  claude,
  grok,
  antigravity,
  model,
  fast_on,
  send,
  stop,
  plus,
  close,
  split_right,
  split_down,
  diff_inline,
  diff_split,
  dock,
  right_panel,
  settings,
  sun,
  moon,
  connection,
  warning,
  refresh,
  spinner,
  agent_orbit,
  archive,
  trash,
  more,
  user,
  bell,
  gauge,
  activity,
  download,
  info,
  chevron,
  file,
  git,
  think,
  fast,
  eye,
  shield_auto,
  unlock,
  pencil,
  plan,
  shield_off,
  shield,
  search,
  copy,
  check,
  checks,
  run,
  plug,
  microphone,
  microphone_off,
  camera,
  record,
  sparkles,
};

inline constexpr std::size_t kIconCount = 64;

// Every icon, in enumeration order.
const std::array<Icon, kIconCount>& all_icons();

// The asset name ("folder-open", "fast_on").
std::string_view name(Icon icon);
// The asset path: "icons/" + name + ".svg".
std::string_view path(Icon icon);

// The interface icon served at exactly `asset_path`, if any (case-sensitive).
std::optional<Icon> find(std::string_view asset_path);

// The paths that the asset list offers for `prefix`, in icon order: every icon's path that
// begins with it, except the 13 icons that are served but never listed.
std::vector<std::string_view> listed_paths(std::string_view prefix);

}  // namespace quorvel::icons
