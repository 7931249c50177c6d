/*
 * Maps a list's scroll state to the turn being read, testing the ends of the list before it
 * searches the row indexes.
 */
#include "chat/turns.h"

#include <algorithm>

#include "chat/history.h"

namespace quorvel::chat {

std::size_t current_turn(std::span<const std::size_t> starts, const virtual_list::ListState& list) {
  if (starts.empty())
    return 0;
  const std::size_t last = starts.size() - 1;
  if (list.following())
    return last;
  const virtual_list::ScrollTop top = list.logical_scroll_top();
  if (top.row == 0 && top.offset <= 0)
    return 0;
  if (at_history_end(list))
    return last;
  // With starts 0, 4, 9 and top row 4, this finds 9, the first start beyond it, and the result is
  // index 1.
  const auto after = std::upper_bound(starts.begin(), starts.end(), top.row);
  return after == starts.begin() ? 0 : static_cast<std::size_t>(after - starts.begin() - 1);
}

}  // namespace quorvel::chat
