#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lookup/dictionary.h"
#include "lookup/mivok.h"

namespace quorvel::lookup {

// The word to search the code index for in a selection ("std::collections::HashMap" gives
// "HashMap", "self.value" gives "value"), or nothing when it does not name a symbol. Any thread.
std::optional<std::string> identifier(std::string_view selection);

// What the look-up panel shows for a selection: the dictionary's definition at once, and the
// places of the identifier once the code search returns (`places` stays empty until then, and
// for good when there is no identifier).
struct Panel {
  std::string selection;
  std::optional<std::string> definition;
  std::optional<std::string> identifier;
  bool searching = false;
  std::vector<Place> places;
};

// The panel as it opens: the definition looked up, the code search still to run when there is
// an identifier. Main thread (the dictionary is asked synchronously).
Panel open(std::string_view selection, Dictionary* dictionary);

// Hands the code search's places to the panel.
void found(Panel& panel, std::vector<Place> places);

}  // namespace quorvel::lookup
