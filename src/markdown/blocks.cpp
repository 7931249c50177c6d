/*
 * Flattens a Markdown tree into numbered text blocks. Walk goes through the nodes depth first and
 * appends to the caller's list, numbering on from its size. The three public functions differ in
 * what the list holds at that point: nothing, the blocks of earlier nodes, or the kept part of a
 * list cut back first. Blocks point at nodes, so the nodes must stay in place or the pointers be
 * moved along.
 */
#include "markdown/blocks.h"

namespace quorvel::markdown {

namespace {

// The pieces and bytes inline nodes flatten to, about: room for an `Inline` made in one go.
void measure(std::span<const Node> nodes, std::size_t& pieces, std::size_t& bytes) {
  for (const Node& node : nodes) {
    if (node.kind == NodeKind::Element) {
      measure(node.children, pieces, bytes);
    } else {
      // Text holding web addresses is split into more spans than the one counted here; the vector
      // then simply grows.
      ++pieces;
      // A task is a three-byte box character and a space, as Inline::collect writes it.
      bytes += node.kind == NodeKind::Task    ? 4
               : node.kind == NodeKind::Break ? 1
                                              : node.text.size();
    }
  }
}

class Walk {
 public:
  Walk(bool files, std::vector<TextBlock>& out) : files_(files), out_(out), next_(out.size()) {}

  // `starts` gets one entry for each node of this level only, as nested calls pass none.
  void blocks(std::span<const Node> nodes, std::vector<std::size_t>* starts = nullptr) {
    for (std::size_t i = 0; i < nodes.size();) {
      if (starts != nullptr)
        starts->push_back(out_.size());
      if (nodes[i].is_inline()) {
        std::size_t end = i;
        while (end < nodes.size() && nodes[end].is_inline())
          ++end;
        text(nodes.subspan(i, end - i), &nodes[i], true);
        // The other nodes of the run get the index after its block. Three loose nodes that make
        // block 5 give 5, 6, 6.
        if (starts != nullptr)
          starts->resize(starts->size() + (end - i - 1), out_.size());
        i = end;
      } else {
        block(nodes[i]);
        ++i;
      }
    }
  }

 private:
  void block(const Node& node) {
    if (node.kind != NodeKind::Element)
      return;  // a rule draws no text
    switch (node.tag.kind) {
      case TagKind::Paragraph:
      case TagKind::Heading:
        text(node.children, &node, true);
        break;
      case TagKind::TableCell:
        text(node.children, &node, false);
        break;
      case TagKind::CodeBlock: {
        TextBlock b;
        b.number = next_++;
        b.node = &node;
        b.fence = fence(node);
        // Taken from the fence, so both hold the same text, already without trailing line feeds.
        b.content.append(b.fence->code, {});
        out_.push_back(std::move(b));
        break;
      }
      // Items reach the default case, which walks what they hold.
      case TagKind::List:
        for (const Node& item : node.children)
          block(item);
        break;
      case TagKind::Table:
        for (const Node& row : node.children)
          for (const Node& cell : row.children)
            block(cell);
        break;
      default:
        blocks(node.children);
        break;
    }
  }

  // Pushes a block even when the nodes flatten to nothing, so an empty cell still takes a number
  // and numbering depends on the tree alone.
  void text(std::span<const Node> nodes, const Node* node, bool paragraph) {
    TextBlock b;
    b.number = next_++;
    b.node = node;
    b.paragraph = paragraph;
    // Must be set before collect(), which reads it to decide on file links.
    b.content.files = files_;
    std::size_t pieces = 0, bytes = 0;
    measure(nodes, pieces, bytes);
    b.content.spans.reserve(pieces);
    b.content.text.reserve(bytes);
    b.content.collect(nodes);
    out_.push_back(std::move(b));
  }

  bool files_;
  std::vector<TextBlock>& out_;
  std::uint64_t next_;
};

}  // namespace

std::vector<TextBlock> text_blocks(std::span<const Node> nodes, bool files) {
  std::vector<TextBlock> out;
  Walk(files, out).blocks(nodes);
  return out;
}

void append_text_blocks(std::vector<TextBlock>& out, std::span<const Node> nodes, bool files,
                        std::vector<std::size_t>& starts) {
  Walk(files, out).blocks(nodes, &starts);
}

void extend_text_blocks(std::vector<TextBlock>& out, std::vector<std::size_t>& starts,
                        std::span<const Node> nodes, std::size_t kept, std::uintptr_t old_first,
                        bool files) {
  // Cuts at the first block of the first node to redo, so `starts` needs an entry at `kept`. Walk
  // numbers on from the size left here.
  out.resize(starts[kept]);
  starts.resize(kept);
  // Compared as integers, since the old array may be gone. A block whose node stood at old_first +
  // 2 * sizeof(Node) now points at nodes[2]; addresses outside the kept range belong to nested
  // nodes and stay.
  const auto first = reinterpret_cast<std::uintptr_t>(nodes.data());
  if (first != old_first)
    for (TextBlock& b : out) {
      // Top-level nodes moved with the list; the children of each went along with it.
      const auto at = reinterpret_cast<std::uintptr_t>(b.node);
      if (at >= old_first && at < old_first + kept * sizeof(Node))
        b.node = nodes.data() + (at - old_first) / sizeof(Node);
    }
  Walk(files, out).blocks(nodes.subspan(kept), &starts);
}

}  // namespace quorvel::markdown
