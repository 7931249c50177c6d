#pragma once

#include <cstdint>

namespace quorvel::app::settings {

// The pages of the settings tab, in the order of its navigation.
enum class Page : std::uint8_t {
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

// An action of the settings pages (sounds, folders, usage, connectors, updates); its kinds and
// arguments come with the settings pages.
struct Action {
  std::uint8_t kind = 0;
  std::uint8_t argument = 0;
  bool operator==(const Action&) const = default;
};

}  // namespace quorvel::app::settings
