#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvel::markdown {

// A byte range of the source text, end exclusive.
struct Range {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - start; }
  bool operator==(const Range&) const = default;
};

enum class TagKind : std::uint8_t {
  Paragraph,
  Heading,
  BlockQuote,
  CodeBlock,
  HtmlBlock,
  List,
  Item,
  Table,
  TableHead,
  TableRow,
  TableCell,
  Emphasis,
  Strong,
  Strikethrough,
  Link,
  Image,
};

enum class Alignment : std::uint8_t { None, Left, Center, Right };

// How a link was written: `[a](b)`, `[a][r]`, `[a][]`, `[a]`, `<http://b>`, `<a@b>`.
enum class LinkKind : std::uint8_t { Inline, Reference, Collapsed, Shortcut, Autolink, Email };

// The texts only some tags have, kept apart so that the tags of all other nodes stay small.
// They point into the memory of the tree (or the parser) that made them.
struct TagText {
  std::string_view info;                  // CodeBlock: a fenced block's info string
  std::span<const Alignment> alignments;  // Table: one per column
  std::string_view destination;           // Link, Image
  std::string_view title;                 // Link, Image
  std::string_view id;                    // Link, Image: the reference label, when there is one
};

// A start tag; only the fields of its kind are set.
struct Tag {
  TagKind kind = TagKind::Paragraph;
  std::uint8_t level = 0;                 // Heading: 1 to 6
  bool fenced = false;                    // CodeBlock
  LinkKind link_kind = LinkKind::Inline;  // Link, Image
  std::optional<std::uint64_t> start;     // List: the first number of an ordered list
  const TagText* text = nullptr;          // CodeBlock, Table, Link, Image

  std::string_view info() const { return text != nullptr ? text->info : std::string_view(); }
  std::span<const Alignment> alignments() const {
    return text != nullptr ? text->alignments : std::span<const Alignment>();
  }
  std::string_view destination() const {
    return text != nullptr ? text->destination : std::string_view();
  }
  std::string_view title() const { return text != nullptr ? text->title : std::string_view(); }
  std::string_view id() const { return text != nullptr ? text->id : std::string_view(); }

  bool is_inline() const {
    return kind == TagKind::Emphasis || kind == TagKind::Strong || kind == TagKind::Strikethrough ||
           kind == TagKind::Link || kind == TagKind::Image;
  }
  // The same fields and texts, wherever the texts are.
  bool operator==(const Tag& other) const;
};

enum class NodeKind : std::uint8_t { Element, Text, Code, Break, Rule, Task };

// One node of the Markdown tree. `source` is where the node stands in the parsed text (a soft
// or hard break has an empty range where it stands); text of `Text` and `Code` is the parser's
// literal, with escapes and entities resolved. A node is a view: its text and children live in
// the memory of the `Tree` it belongs to, which is why it is cheap to copy and has nothing to
// free.
struct Node {
  NodeKind kind = NodeKind::Text;
  bool checked = false;            // Task
  Tag tag;                         // Element
  std::span<const Node> children;  // Element
  std::string_view text;           // Text, Code
  Range source;

  static Node make_text(std::string_view text, Range source = {});
  static Node line_break(Range source = {});
  static Node rule(Range source = {});
  static Node task(bool checked, Range source = {});

  bool is(TagKind k) const { return kind == NodeKind::Element && tag.kind == k; }
  // Text, Code, Break, Task and the inline tags; everything else is a block (a Rule neither).
  bool is_inline() const {
    return kind == NodeKind::Text || kind == NodeKind::Code || kind == NodeKind::Break ||
           kind == NodeKind::Task || (kind == NodeKind::Element && tag.is_inline());
  }
  // The same kinds, tags, texts and places, all the way down.
  bool operator==(const Node& other) const;
};

bool same_nodes(std::span<const Node> a, std::span<const Node> b);

// The top-level nodes of a parsed text and the memory that they and everything under them live
// in: a few large blocks taken when the text is parsed and given back together, so a tree of
// tens of thousands of nodes costs no allocation per node to make or to drop. Copies share the
// memory. Any thread; a tree is not changed once made, except by the operations below.
class Tree {
 public:
  Tree() = default;
  // An empty tree whose memory starts at about `bytes`.
  explicit Tree(std::size_t bytes);

  std::span<const Node> nodes() const { return nodes_; }
  operator std::span<const Node>() const { return nodes_; }  // NOLINT: a tree is its nodes
  std::size_t size() const { return nodes_.size(); }
  bool empty() const { return nodes_.empty(); }
  const Node& operator[](std::size_t i) const { return nodes_[i]; }
  const Node& at(std::size_t i) const { return nodes_.at(i); }
  const Node& front() const { return nodes_.front(); }
  const Node& back() const { return nodes_.back(); }
  const Node* data() const { return nodes_.data(); }
  auto begin() const { return nodes_.cbegin(); }
  auto end() const { return nodes_.cend(); }
  bool operator==(const Tree& other) const { return same_nodes(nodes_, other.nodes_); }

  // Keeps the first `kept` top-level nodes and appends those of `tail`, whose memory this tree
  // then holds as well. Memory that only the dropped nodes used goes.
  void splice(std::size_t kept, Tree tail);

  // Changing a tree that was just made (before anyone else reads it): its nodes, the children of
  // one of them, and texts and children kept in its memory.
  void assign(std::vector<Node> nodes) { nodes_ = std::move(nodes); }
  std::span<Node> edit() { return nodes_; }
  static std::span<Node> edit(const Node& element);
  std::string_view keep(std::string_view text) {
    const std::span<const char> kept = keep(std::span<const char>(text));
    return {kept.data(), kept.size()};
  }
  template <class T>
  requires std::is_trivially_copyable_v<T> std::span<const T> keep(std::span<const T> items) {
    if (items.empty())
      return {};
    T* at = static_cast<T*>(allocate(items.size_bytes(), alignof(T)));
    std::uninitialized_copy(items.begin(), items.end(), at);
    return {at, items.size()};
  }

 private:
  class Memory;
  void* allocate(std::size_t bytes, std::size_t align);

  std::vector<Node> nodes_;
  // Each block of memory with the first top-level node that uses it; later nodes may use it too.
  std::vector<std::pair<std::size_t, std::shared_ptr<Memory>>> memory_;
};

}  // namespace quorvel::markdown
