#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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

// An owned copy of a start tag; only the fields of its kind are set.
struct Tag {
  TagKind kind = TagKind::Paragraph;
  std::uint8_t level = 0;                 // Heading: 1 to 6
  std::optional<std::uint64_t> start;     // List: the first number of an ordered list
  bool fenced = false;                    // CodeBlock
  std::string info;                       // CodeBlock: a fenced block's info string
  std::vector<Alignment> alignments;      // Table: one per column
  LinkKind link_kind = LinkKind::Inline;  // Link, Image
  std::string destination;                // Link, Image
  std::string title;                      // Link, Image
  std::string id;                         // Link, Image: the reference label, when there is one

  bool is_inline() const {
    return kind == TagKind::Emphasis || kind == TagKind::Strong || kind == TagKind::Strikethrough ||
           kind == TagKind::Link || kind == TagKind::Image;
  }
  bool operator==(const Tag&) const = default;
};

enum class NodeKind : std::uint8_t { Element, Text, Code, Break, Rule, Task };

// One node of the Markdown tree. `source` is where the node stands in the parsed text (a soft
// or hard break has an empty range where it stands); text of `Text` and `Code` is the parser's
// literal, with escapes and entities resolved.
struct Node {
  NodeKind kind = NodeKind::Text;
  Tag tag;                     // Element
  std::vector<Node> children;  // Element
  std::string text;            // Text, Code
  bool checked = false;        // Task
  Range source;

  static Node element(Tag tag, std::vector<Node> children, Range source = {});
  static Node make_text(std::string text, Range source = {});
  static Node code(std::string text, Range source = {});
  static Node line_break(Range source = {});
  static Node rule(Range source = {});
  static Node task(bool checked, Range source = {});

  bool is(TagKind k) const { return kind == NodeKind::Element && tag.kind == k; }
  // Text, Code, Break, Task and the inline tags; everything else is a block (a Rule neither).
  bool is_inline() const {
    return kind == NodeKind::Text || kind == NodeKind::Code || kind == NodeKind::Break ||
           kind == NodeKind::Task || (kind == NodeKind::Element && tag.is_inline());
  }
  bool operator==(const Node&) const = default;
};

}  // namespace quorvel::markdown
