#pragma once

#include <cstdint>
#include <string>

namespace quorvel::limits {

// When a window resets, as shown under it: "Resets now", "Resets in 5 min", "Resets in 3 h 20
// min", or the local day and time ("Resets Tue 7 Jan, 14:05"); empty for an instant outside the
// calendar. Both times in ms since the epoch.
std::string resets(std::int64_t reset, std::int64_t now);

}  // namespace quorvel::limits
