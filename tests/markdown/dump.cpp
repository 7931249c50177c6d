/*
 * Writes a parsed tree as a compact string that tests can compare, and finds nodes in it. dump
 * joins the top-level nodes with single spaces and hands each to write, which does the same for
 * children by calling itself. Both find overloads wrap their kind in a predicate and share the one
 * tree walk in find_if.
 */
#include "markdown/dump.h"

namespace quorvel::markdown::testing {

namespace {

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// newly added kind; until it has a case here it prints as "?".
const char* name(TagKind k) {
  switch (k) {
    case TagKind::Paragraph:
      return "Paragraph";
    case TagKind::Heading:
      return "Heading";
    case TagKind::BlockQuote:
      return "BlockQuote";
    case TagKind::CodeBlock:
      return "CodeBlock";
    case TagKind::HtmlBlock:
      return "HtmlBlock";
    case TagKind::List:
      return "List";
    case TagKind::Item:
      return "Item";
    case TagKind::Table:
      return "Table";
    case TagKind::TableHead:
      return "TableHead";
    case TagKind::TableRow:
      return "TableRow";
    case TagKind::TableCell:
      return "TableCell";
    case TagKind::Emphasis:
      return "Emphasis";
    case TagKind::Strong:
      return "Strong";
    case TagKind::Strikethrough:
      return "Strikethrough";
    case TagKind::Link:
      return "Link";
    case TagKind::Image:
      return "Image";
  }
  return "?";
}

// Leaf kinds return from the switch; only elements reach the tag and the braces, which are written
// even when there are no children.
void write(const Node& n, std::string& out) {
  switch (n.kind) {
    case NodeKind::Text:
      out += "\"" + escaped(n.text) + "\"";
      return;
    case NodeKind::Code:
      out += "`" + escaped(n.text) + "`";
      return;
    case NodeKind::Break:
      out += "BR";
      return;
    case NodeKind::Rule:
      out += "HR";
      return;
    case NodeKind::Task:
      out += n.checked ? "[x]" : "[ ]";
      return;
    case NodeKind::Element:
      break;
  }
  const Tag& t = n.tag;
  out += name(t.kind);
  if (t.kind == TagKind::Heading)
    out += std::to_string(t.level);
  // Tests whether a start is present, not its value: a bullet list prints "List", a list starting
  // at 0 prints "List0".
  if (t.kind == TagKind::List && t.start)
    out += std::to_string(*t.start);
  // A fence without an info string prints as CodeBlock"", which keeps it apart from
  // CodeBlock(indented).
  if (t.kind == TagKind::CodeBlock)
    out += t.fenced ? "\"" + std::string(t.info()) + "\"" : "(indented)";
  if (t.kind == TagKind::Table) {
    out += "<";
    for (std::size_t i = 0; i < t.alignments().size(); ++i) {
      const Alignment a = t.alignments()[i];
      out += i ? "," : "";
      out += a == Alignment::Left     ? "l"
             : a == Alignment::Center ? "c"
             : a == Alignment::Right  ? "r"
                                      : "-";
    }
    out += ">";
  }
  if (t.kind == TagKind::Link || t.kind == TagKind::Image)
    out += "(" + std::string(t.destination()) +
           (t.title().empty() ? "" : " \"" + std::string(t.title()) + "\"") + ")";
  out += "{";
  for (std::size_t i = 0; i < n.children.size(); ++i) {
    if (i)
      out += " ";
    write(n.children[i], out);
  }
  out += "}";
}

// Tests a node before its children and finishes its subtree before the next sibling, which gives
// document order. The result points into the caller's tree and is valid only as long as that is;
// null means no match.
template <typename Pred>
const Node* find_if(std::span<const Node> nodes, Pred pred) {
  for (const Node& n : nodes) {
    if (pred(n))
      return &n;
    if (const Node* inner = find_if(n.children, pred))
      return inner;
  }
  return nullptr;
}

}  // namespace

// Quotes and backslashes pass through unchanged, so the result is for reading and comparing, not
// for parsing back.
std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\0')
      out += "\\0";
    else
      out.push_back(c);
  }
  return out;
}

std::string dump(std::span<const Node> nodes) {
  std::string out;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i)
      out += " ";
    write(nodes[i], out);
  }
  return out;
}

const Node* find(std::span<const Node> nodes, TagKind kind) {
  return find_if(nodes, [kind](const Node& n) { return n.is(kind); });
}

const Node* find(std::span<const Node> nodes, NodeKind kind) {
  return find_if(nodes, [kind](const Node& n) { return n.kind == kind; });
}

}  // namespace quorvel::markdown::testing
