#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace quorvel::markdown {

// A place in a rendered message: a text block's number and a byte offset into its text.
struct Point {
  std::uint64_t block = 0;
  std::size_t offset = 0;
  auto operator<=>(const Point&) const = default;
};

// The selected part of each block from `start` to `end` (in order), joined with "\n"; an offset
// beyond a block's text takes the block to its end. None when nothing is selected.
std::optional<std::string> selected_text(
    std::span<const std::pair<std::uint64_t, std::string>> texts, Point start, Point end);

// The same for a chat message's source, whose blocks are numbered as the renderer numbers them;
// `anchor` and `head` in either order.
std::optional<std::string> selected_text(std::string_view message, Point anchor, Point head);

// The plain text of the current selection in a rendered message. Waits on the Markdown
// renderer, which keeps the selection; until then nothing is selected.
inline std::optional<std::string> selected_text() {
  return std::nullopt;
}

}  // namespace quorvel::markdown
