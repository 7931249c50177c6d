#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "virtual_list/list_state.h"

namespace quorvel::chat {

// One row of a chat's history list as the list keys it: its key and a hash of everything it
// draws; the key's text is kept by whoever holds the rows.
struct RowKey {
  std::string_view key;
  std::uint64_t hash = 0;
  bool operator==(const RowKey&) const = default;
};

// Changes the list state from `old_rows` to `new_rows`: the rows between the common prefix and
// suffix of keys are replaced by unmeasured ones, and a kept row whose hash changed is measured
// again; one that `in_place` brings up to date (by its index in `new_rows`) keeps its widget and
// is only measured again. Main thread only.
void apply_history_rows(virtual_list::ListState& list, std::span<const RowKey> old_rows,
                        std::span<const RowKey> new_rows,
                        const std::function<bool(std::size_t)>& in_place = {});

// Whether the list shows its end: it follows the tail, or its last row's bottom is within 1 px
// of the viewport's bottom.
bool at_history_end(const virtual_list::ListState& list);

}  // namespace quorvel::chat
