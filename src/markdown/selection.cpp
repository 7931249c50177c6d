/*
 * Cuts the selected text out of numbered blocks and joins the pieces with line breaks. The
 * overload for a message parses it, takes its text blocks, puts the two ends in order and passes
 * both on to the other.
 */
#include "markdown/selection.h"

#include <algorithm>
#include <vector>

#include "markdown/blocks.h"
#include "markdown/json.h"

namespace quorvel::markdown {

std::optional<std::string> selected_text(
    std::span<const std::pair<std::uint64_t, std::string>> texts, Point start, Point end) {
  std::string out;
  bool first = true;
  for (const auto& [number, text] : texts) {
    if (number < start.block || number > end.block)
      continue;
    // From block 1, offset 3 to block 2, offset 2, "Hello" and "World" give "lo\nWo".
    const std::size_t from = number == start.block ? std::min(start.offset, text.size()) : 0;
    const std::size_t to =
        number == end.block && end.offset <= text.size() ? end.offset : text.size();
    // A block without selected bytes adds no line break either.
    if (from >= to)
      continue;
    if (!first)
      out.push_back('\n');
    out.append(text, from, to - from);
    first = false;
  }
  if (out.empty())
    return std::nullopt;
  return out;
}

std::optional<std::string> selected_text(std::string_view message, Point anchor, Point head) {
  // Points compare by block first, then by offset.
  const auto [start, end] = std::minmax(anchor, head);
  const Tree nodes = json::parse_chat(message);
  std::vector<std::pair<std::uint64_t, std::string>> texts;
  for (TextBlock& b : text_blocks(nodes))
    texts.emplace_back(b.number, std::move(b.content.text));
  return selected_text(texts, start, end);
}

}  // namespace quorvel::markdown
