#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lookup/mivok.h"

namespace quorvel::markdown {

// What the look-up panel under the selection bar shows: the looked-up text, its definition and,
// once the code search returns, the places that define it.
struct LookupPanel {
  std::string word;  // trimmed
  std::vector<lookup::Place> places;
  std::optional<std::string> definition;
  std::string id;  // the message the look-up started from; empty without a selection
  std::uint64_t generation = 0;
  bool loading = false;
  bool operator==(const LookupPanel&) const = default;
};

// The next look-up's number: 1, 2, 3 ... in the order look-ups start. Any thread.
std::uint64_t next_lookup_generation();

// The panel of a look-up that starts now for `text` (trimmed here) from message `id`.
LookupPanel begin_lookup(std::string_view text, std::string id,
                         std::optional<std::string> definition, bool loading);

// Hands a code search's places to the panel when it is still the look-up that asked; a newer
// look-up's panel is left alone and the stale places are dropped. Returns whether it took them.
bool finish_lookup(std::optional<LookupPanel>& panel, std::uint64_t generation,
                   std::vector<lookup::Place> places);

}  // namespace quorvel::markdown
