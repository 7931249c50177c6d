#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "health/machine.h"

namespace quorvel::app::settings::health {

// The machine-health page's sampled figures, made when the page starts showing and refreshed
// every 2 s by the run that made it. Main thread only.
struct Health {
  quorvel::health::Machine machine;
  // The processor load of the last refresh, in percent; none until the first (a load needs two
  // readings).
  std::optional<float> cpu;
  // The sampling run that made this record.
  std::uint64_t generation = 0;

  // A record of run `generation`, or "Could not read this computer’s status: {error}".
  static std::variant<Health, std::string> make(std::uint64_t generation);
  // A new reading of the processor load, the memory and the disks.
  void refresh();
};

}  // namespace quorvel::app::settings::health
