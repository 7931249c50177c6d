#pragma once

#include <cstdint>

namespace quorvel::app::settings {

// An action of the settings pages (sounds, folders, usage, connectors, updates); its kinds and
// arguments come with the settings pages.
struct Action {
  std::uint8_t kind = 0;
  std::uint8_t argument = 0;
  bool operator==(const Action&) const = default;
};

}  // namespace quorvel::app::settings
