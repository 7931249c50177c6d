#pragma once

#include <cstddef>
#include <span>

#include "virtual_list/list_state.h"

// The turns of a history list, as the turn navigator marks them: rows whose first item is a user
// message. Main thread only (it reads the list state).
namespace quorvel::chat {

// The navigator shows with two turns or more.
inline bool shows_turn_navigator(std::size_t turns) {
  return turns >= 2;
}

// The turn the reader is at, an index into `starts` (the turns' row indexes, ascending): the last
// one while the list follows its tail or shows its end, the first one at the very top, else the
// last turn that starts at or above the row at the top of the view (0 when none does).
std::size_t current_turn(std::span<const std::size_t> starts, const virtual_list::ListState& list);

}  // namespace quorvel::chat
