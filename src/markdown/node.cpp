#include "markdown/node.h"

#include <utility>

namespace quorvel::markdown {

Node Node::element(Tag tag, std::vector<Node> children, Range source) {
  Node n;
  n.kind = NodeKind::Element;
  n.tag = std::move(tag);
  n.children = std::move(children);
  n.source = source;
  return n;
}

Node Node::make_text(std::string text, Range source) {
  Node n;
  n.kind = NodeKind::Text;
  n.text = std::move(text);
  n.source = source;
  return n;
}

Node Node::code(std::string text, Range source) {
  Node n;
  n.kind = NodeKind::Code;
  n.text = std::move(text);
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

}  // namespace quorvel::markdown
