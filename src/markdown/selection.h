#pragma once

#include <optional>
#include <string>

namespace quorvel::markdown {

// The plain text of the current selection in a rendered message. Waits on the Markdown
// renderer, which keeps the selection; until then nothing is selected.
inline std::optional<std::string> selected_text() {
  return std::nullopt;
}

}  // namespace quorvel::markdown
