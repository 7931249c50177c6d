/*
 * Brings a list's state from one set of rows to the next, keeping rows at both ends whose keys
 * match and measuring again those whose hash changed, and tells whether the reader is at the end
 * of the list.
 */
#include "chat/history.h"

#include <algorithm>

namespace quorvel::chat {

namespace {

// Keys of rows taken over from the list before point at the same text.
bool same_key(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.data() == b.data() || a == b);
}

}  // namespace

void apply_history_rows(virtual_list::ListState& list, std::span<const RowKey> old_rows,
                        std::span<const RowKey> new_rows,
                        const std::function<bool(std::size_t)>& in_place) {
  const auto changed = [&](std::size_t row) {
    if (in_place && in_place(row))
      list.remeasure_in_place(row);
    else
      list.remeasure(row, row + 1);
  };
  const bool was_empty = old_rows.size() == 1 && old_rows.front().key == "tail";
  const std::size_t shorter = std::min(old_rows.size(), new_rows.size());
  std::size_t prefix = 0;
  while (prefix < shorter && same_key(old_rows[prefix].key, new_rows[prefix].key))
    ++prefix;
  std::size_t suffix = 0;
  // Stopping at `shorter - prefix` keeps a row from counting twice. For old [a, b, tail] and new
  // [a, c, d, tail], prefix and suffix are 1, so one row is replaced by two.
  while (suffix < shorter - prefix && same_key(old_rows[old_rows.size() - 1 - suffix].key,
                                               new_rows[new_rows.size() - 1 - suffix].key))
    ++suffix;

  const bool same_keys = prefix == old_rows.size() && prefix == new_rows.size();
  if (!same_keys) {
    list.splice(prefix, old_rows.size() - prefix - suffix, new_rows.size() - prefix - suffix);
    if (was_empty && !list.following())
      list.scroll_to({0, 0});
  }
  for (std::size_t row = 0; row < prefix; ++row) {
    if (old_rows[row].hash != new_rows[row].hash)
      changed(row);
  }
  for (std::size_t i = 0; i < suffix; ++i) {
    // Suffix rows have shifted by the change in length, so each list is indexed from its own end.
    const std::size_t row = new_rows.size() - 1 - i;
    if (old_rows[old_rows.size() - 1 - i].hash != new_rows[row].hash)
      changed(row);
  }
}

bool at_history_end(const virtual_list::ListState& list) {
  if (list.following())
    return true;
  if (list.row_count() == 0)
    return false;
  const auto last = list.row_bounds(list.row_count() - 1);
  // A last row without bounds cannot prove that the end is in view.
  if (!last)
    return false;
  const auto view = list.viewport();
  if (!view || view->height <= 0)
    return false;
  return last->top + last->height <= view->top + view->height + 1;
}

}  // namespace quorvel::chat
