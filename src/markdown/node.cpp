/*
 * Builds and compares Markdown nodes and manages the memory behind them. Nodes are plain views, so
 * a tree copies them freely and shares ownership of the blocks holding their texts and children.
 * Splicing joins two trees by moving block ownership along with the nodes, without copying
 * anything below the top level.
 */
#include "markdown/node.h"

#include <algorithm>
#include <memory_resource>

namespace quorvel::markdown {

static_assert(std::is_trivially_copyable_v<Node> && std::is_trivially_destructible_v<Node>,
              "a tree drops its nodes without visiting them");

// Blocks that grow as needed and go together.
class Tree::Memory {
 public:
  explicit Memory(std::size_t initial) : arena_(std::max<std::size_t>(initial, 1024)) {}

  void* allocate(std::size_t bytes, std::size_t align) { return arena_.allocate(bytes, align); }

 private:
  std::pmr::monotonic_buffer_resource arena_;
};

// Compares through the accessors, so a null `text` equals a TagText with all fields empty.
bool Tag::operator==(const Tag& other) const {
  return kind == other.kind && level == other.level && fenced == other.fenced &&
         link_kind == other.link_kind && start == other.start && info() == other.info() &&
         std::ranges::equal(alignments(), other.alignments()) &&
         destination() == other.destination() && title() == other.title() && id() == other.id();
}

bool Node::operator==(const Node& other) const {
  return kind == other.kind && checked == other.checked && tag == other.tag && text == other.text &&
         source == other.source && same_nodes(children, other.children);
}

bool same_nodes(std::span<const Node> a, std::span<const Node> b) {
  return std::ranges::equal(a, b);
}

Node Node::make_text(std::string_view text, Range source) {
  Node n;
  n.kind = NodeKind::Text;
  n.text = text;
  n.source = source;
  return n;
}

Node Node::line_break(Range source) {
  Node n;
  n.kind = NodeKind::Break;
  n.source = source;
  return n;
}

Node Node::rule(Range source) {
  Node n;
  n.kind = NodeKind::Rule;
  n.source = source;
  return n;
}

Node Node::task(bool checked, Range source) {
  Node n;
  n.kind = NodeKind::Task;
  n.checked = checked;
  n.source = source;
  return n;
}

Tree::Tree(std::size_t bytes) {
  memory_.emplace_back(0, std::make_shared<Memory>(bytes));
}

void Tree::splice(std::size_t kept, Tree tail) {
  kept = std::min(kept, nodes_.size());
  nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(kept), nodes_.end());
  // A block whose first node went is used by none of the nodes kept.
  std::erase_if(memory_, [kept](const auto& m) { return m.first >= kept && m.first > 0; });
  // The erase above spares a block numbered 0, which is right only while some node is kept.
  if (kept == 0)
    memory_.clear();
  // Block numbers shift with their nodes: with 3 kept, the tail's block 0 becomes 3, so a later
  // splice keeping 3 or fewer drops it.
  for (auto& [first, memory] : tail.memory_)
    memory_.emplace_back(kept + first, std::move(memory));
  nodes_.insert(nodes_.end(), tail.nodes_.begin(), tail.nodes_.end());
}

std::span<Node> Tree::edit(const Node& element) {
  // The children live in this tree's memory, which is not const; only the view of them is.
  return {const_cast<Node*>(element.children.data()), element.children.size()};
}

void* Tree::allocate(std::size_t bytes, std::size_t align) {
  // A default-constructed tree, or one spliced down to nothing, has no block yet.
  if (memory_.empty())
    memory_.emplace_back(0, std::make_shared<Memory>(1024));
  return memory_.back().second->allocate(bytes, align);
}

}  // namespace quorvel::markdown
