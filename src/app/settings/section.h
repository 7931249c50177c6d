#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "icons/icon.h"

namespace quorvel::layout {
struct Layout;
}

namespace quorvel::app::settings {

// The sections of the settings page, in the order of its navigation.
enum class Section : std::uint8_t {
  Appearance = 0,
  Profile = 1,
  Notifications = 2,
  KeyboardShortcuts = 3,
  Agents = 4,
  ConnectAgents = 5,
  Connectors = 6,
  Usage = 7,
  MachineHealth = 8,
  Updates = 9,
  About = 10,
};

// What the navigation and the head of the content show of a section; the navigation draws a
// divider before the first entry of each group after the first.
struct SectionInfo {
  Section section;
  std::string_view title;
  std::string_view description;
  icons::Icon icon;
  std::uint8_t group;
};

inline constexpr std::array<SectionInfo, 11> kSections{{
    {Section::Appearance, "Appearance", "Make Quorvel feel like your workspace.", icons::Icon::sun,
     1},
    {Section::Profile, "Profile", "Manage your name and photo on this device.", icons::Icon::user,
     1},
    {Section::Notifications, "Notifications",
     "Choose the sound Quorvel plays when an agent needs you or finishes.", icons::Icon::bell, 1},
    {Section::KeyboardShortcuts, "Keyboard shortcuts",
     "Quick ways to move around your workspace. Shortcuts are read-only for now.",
     icons::Icon::terminal, 1},
    {Section::Agents, "Agents", "A home for your agents.", icons::Icon::agent, 2},
    {Section::ConnectAgents, "Connect agents",
     "Connect your local agents and bring them into your workspace.", icons::Icon::connection, 2},
    {Section::Connectors, "Connectors",
     "Let your agents use other services, such as Jira and Confluence, through MCP.",
     icons::Icon::plug, 2},
    {Section::Usage, "Usage",
     "How much of each agent\u2019s plan you\u2019ve used, and its tokens each month.",
     icons::Icon::gauge, 2},
    {Section::MachineHealth, "Machine health",
     "How this computer is holding up while your agents work.", icons::Icon::activity, 3},
    {Section::Updates, "Updates", "Keep Quorvel up to date.", icons::Icon::download, 3},
    {Section::About, "About", "What Quorvel is and what it\u2019s built with.", icons::Icon::info,
     3},
}};

inline const SectionInfo& info(Section section) {
  return kSections[static_cast<std::size_t>(section)];
}

// The active tab of the layout's focused pane is a settings tab.
bool settings_showing(const layout::Layout& layout);

}  // namespace quorvel::app::settings
