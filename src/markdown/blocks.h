#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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
std::vector<TextBlock> text_blocks(std::span<const Node> nodes, bool files = false);
// The text blocks of `nodes` appended to `out` and numbered on from its size, as if `nodes`
// followed the nodes whose blocks `out` holds. `starts` gets, for each node, the index of the
// first block at or after it.
void append_text_blocks(std::vector<TextBlock>& out, std::span<const Node> nodes, bool files,
                        std::vector<std::size_t>& starts);
// The text blocks of a tree that grew past its first `kept` top-level nodes (json::extend_chat):
// the blocks of those stay, pointed at where the nodes now are (`old_first` was the address of
// the first node when the blocks were made), and the blocks of the rest are made anew.
void extend_text_blocks(std::vector<TextBlock>& out, std::vector<std::size_t>& starts,
                        std::span<const Node> nodes, std::size_t kept, std::uintptr_t old_first,
                        bool files);

}  // namespace quorvel::markdown
