/*
 * Links each `Icon` to its name and asset path by position: the enumeration value is the index
 * into `kNames` and into the paths built from it. `find` goes the other way and turns an index
 * back into an `Icon`. The tables live as long as the program, so the views handed out stay valid.
 */
#include "icons/icon.h"

#include <algorithm>
#include <string>

namespace quorvel::icons {

namespace {

// Must follow the order of `Icon` exactly. An entry too few still compiles and leaves the last
// name empty. Names may differ from the enumerators: agent_orbit is "agent-orbit".
constexpr std::array<std::string_view, kIconCount> kNames{
    "sidebar",        "board",        "folder",      "folder-open", "terminal", "chat",
    "agent",          "orchestrator", "codex",       "claude",      "grok",     "antigravity",
    "model",          "fast_on",      "send",        "stop",        "plus",     "close",
    "split_right",    "split_down",   "diff_inline", "diff_split",  "dock",     "right_panel",
    "settings",       "sun",          "moon",        "connection",  "warning",  "refresh",
    "spinner",        "agent-orbit",  "archive",     "trash",       "more",     "user",
    "bell",           "gauge",        "activity",    "download",    "info",     "chevron",
    "file",           "git",          "think",       "fast",        "eye",      "shield_auto",
    "unlock",         "pencil",       "plan",        "shield_off",  "shield",   "search",
    "copy",           "check",        "checks",      "run",         "plug",     "microphone",
    "microphone_off", "camera",       "record",      "sparkles",
};

// Built once: "icons/" + name + ".svg" for every icon, kept for the program's life.
const std::array<std::string, kIconCount>& paths() {
  // Built on first use; the language makes that safe from several threads. `folder_open` has value
  // 3, so entry 3 is "icons/folder-open.svg".
  static const std::array<std::string, kIconCount> all = [] {
    std::array<std::string, kIconCount> out;
    for (std::size_t i = 0; i < kIconCount; ++i)
      out[i] = "icons/" + std::string(kNames[i]) + ".svg";
    return out;
  }();
  return all;
}

// A new icon is listed unless it is added here. `find` does not ask this, so these paths still
// resolve.
bool unlisted(Icon icon) {
  using enum Icon;
  switch (icon) {
    case chat:
    case diff_inline:
    case diff_split:
    case copy:
    case check:
    case checks:
    case run:
    case plug:
    case microphone:
    case microphone_off:
    case camera:
    case record:
    case sparkles:
      return true;
    default:
      return false;
  }
}

}  // namespace

const std::array<Icon, kIconCount>& all_icons() {
  static const std::array<Icon, kIconCount> all = [] {
    std::array<Icon, kIconCount> out{};
    // The cast relies on enumerators numbered from 0 without gaps, as many as `kIconCount`.
    for (std::size_t i = 0; i < kIconCount; ++i)
      out[i] = static_cast<Icon>(i);
    return out;
  }();
  return all;
}

std::string_view name(Icon icon) {
  return kNames[static_cast<std::size_t>(icon)];
}

std::string_view path(Icon icon) {
  return paths()[static_cast<std::size_t>(icon)];
}

std::optional<Icon> find(std::string_view asset_path) {
  const auto& all = paths();
  auto it = std::find(all.begin(), all.end(), asset_path);
  if (it == all.end())
    return std::nullopt;
  // The position in the table is the enumeration value.
  return static_cast<Icon>(it - all.begin());
}

// An empty prefix matches everything and gives 64 - 13 = 51 paths.
std::vector<std::string_view> listed_paths(std::string_view prefix) {
  std::vector<std::string_view> out;
  for (Icon icon : all_icons())
    if (!unlisted(icon) && path(icon).starts_with(prefix))
      out.push_back(path(icon));
  return out;
}

}  // namespace quorvel::icons
