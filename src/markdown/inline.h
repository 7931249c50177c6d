#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "markdown/node.h"
#include "theme/code.h"

namespace quorvel::markdown {

// The style of one inline run. `highlight` carries syntax colours of code-block runs only.
struct Style {
  std::optional<std::string> link;
  std::optional<theme::TokenStyle> highlight;
  bool bold = false;
  bool italic = false;
  bool strikethrough = false;
  bool code = false;
  bool found = false;  // inside a find-in-chat match; set by the renderer
  bool operator==(const Style&) const = default;
};

struct Span {
  Range range;
  Style style;
  bool operator==(const Span&) const = default;
};

// The flattened inline content of one block: its text and one span per appended piece, in text
// order, contiguous; equal neighbours are not merged.
struct Inline {
  std::string text;
  std::vector<Span> spans;
  // Inline code and link destinations that are not web links may become file links.
  bool files = false;

  void append(std::string_view piece, const Style& style);
  Inline& collect(std::span<const Node> nodes, const Style& style = {});
};

// The plain text of each paragraph, heading, list-item line, table cell and code block of a chat
// message, in document order, as message search sees them.
std::vector<std::string> searchable_blocks(std::string_view message);
// The same over a parsed tree.
std::vector<std::string> searchable_blocks(std::span<const Node> nodes);

}  // namespace quorvel::markdown
