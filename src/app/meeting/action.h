#pragma once

#include <cstdint>

namespace quorvel::app::meeting {

// The meeting actions. The values named here are the ones the shell sends; the meeting notes
// bring the others.
enum class Action : std::uint8_t {
  ShowPage = 0,
  Browse = 1,
  ShowLive = 2,
  Close = 3,
  OpenNotes = 7,
  New = 11,
};

}  // namespace quorvel::app::meeting
