#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "markdown/fence.h"
#include "markdown/inline.h"
#include "markdown/node.h"

namespace quorvel::markdown {

// One text block as the renderer lays it out: a paragraph, a heading's text, a table cell, a run
// of loose inline nodes, or a code block's content. Numbers follow document order from 0, so a
// second pass over the same message numbers its blocks the same way, which selections rely on.
struct TextBlock {
  std::uint64_t number = 0;
  Inline content;  // a code block's content is one plain run; its colours come from the fence cache
  const Node* node = nullptr;  // the block's element; for a loose run its first node
  std::optional<Fence> fence;  // code blocks only
  bool paragraph = false;      // limited to the reading width; table cells and code are not
};

// The text blocks of a tree in the renderer's order. `files`: inline code and link destinations
// may become file links (chats with an `open` callback). The blocks point into `nodes`.
std::vector<TextBlock> text_blocks(const std::vector<Node>& nodes, bool files = false);

}  // namespace quorvel::markdown
