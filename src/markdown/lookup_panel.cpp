/*
 * Numbers look-ups so that a late code search can only fill the panel that asked for it: the panel
 * takes its number when it begins, and the search's places come back with that number.
 */
#include "markdown/lookup_panel.h"

#include <atomic>

#include "base/utf8.h"

namespace quorvel::markdown {

namespace {
// Starts at 1, so a default panel's 0 equals no number handed out.
std::atomic<std::uint64_t> generation{1};
}

std::uint64_t next_lookup_generation() {
  return generation.fetch_add(1);
}

LookupPanel begin_lookup(std::string_view text, std::string id,
                         std::optional<std::string> definition, bool loading) {
  LookupPanel panel;
  panel.word = std::string(utf8::trim(text));
  panel.definition = std::move(definition);
  panel.id = std::move(id);
  panel.generation = next_lookup_generation();
  panel.loading = loading;
  return panel;
}

bool finish_lookup(std::optional<LookupPanel>& panel, std::uint64_t generation,
                   std::vector<lookup::Place> places) {
  if (!panel || panel->generation != generation)
    return false;
  panel->places = std::move(places);
  panel->loading = false;
  return true;
}

}  // namespace quorvel::markdown
