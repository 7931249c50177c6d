/*
 * Flattens inline nodes into one text with styled spans, and lists the plain text of a message's
 * blocks for searching. Inline::collect goes down the tree with a style that grows at each element
 * and passes every piece to append, where text and spans grow together. The search functions use
 * the same flattening and keep only the text, so they read links, tasks and breaks as the spans
 * do.
 */
#include "markdown/inline.h"

#include "links/links.h"
#include "markdown/json.h"
#include "markdown/targets.h"

namespace quorvel::markdown {

void Inline::append(std::string_view piece, const Style& style) {
  // Without this an empty piece would leave an empty span.
  if (piece.empty())
    return;
  const std::size_t start = text.size();
  text.append(piece);
  spans.push_back(Span{{start, text.size()}, style});
}

Inline& Inline::collect(std::span<const Node> nodes, const Style& style) {
  for (const Node& node : nodes) {
    switch (node.kind) {
      case NodeKind::Element: {
        // A copy, so what this element adds ends with it and does not reach its siblings.
        Style inner = style;
        switch (node.tag.kind) {
          case TagKind::Emphasis:
            inner.italic = true;
            break;
          case TagKind::Strong:
            inner.bold = true;
            break;
          case TagKind::Strikethrough:
            inner.strikethrough = true;
            break;
          case TagKind::Link:
          case TagKind::Image:
            // A link never inherits the target of a link around it.
            inner.link = link_target(node.tag.destination());
            // Tried only when the destination is no web link.
            if (!inner.link && files)
              inner.link = file_target(node.tag.destination());
            break;
          default:
            break;
        }
        collect(node.children, inner);
        break;
      }
      case NodeKind::Text: {
        // Text in a link or in code is not searched for addresses and keeps the style around it.
        if (style.link || style.code) {
          append(node.text, style);
          break;
        }
        std::size_t at = 0;
        // An address at 4-12 in 15 bytes gives the pieces 0-4, 4-12 and 12-15. The ranges must be
        // in order and not overlap, or `r.start - at` would wrap.
        for (const links::Range& r : links::ranges(node.text)) {
          append(std::string_view(node.text).substr(at, r.start - at), style);
          Style linked = style;
          const std::string_view address =
              std::string_view(node.text).substr(r.start, r.end - r.start);
          linked.link = link_target(address);
          linked.code = false;
          append(address, linked);
          at = r.end;
        }
        append(std::string_view(node.text).substr(at), style);
        break;
      }
      case NodeKind::Code: {
        // Code inside a link keeps that link's target.
        Style code = style;
        if (!code.link && files)
          code.link = file_target(node.text);
        code.code = true;
        append(node.text, code);
        break;
      }
      case NodeKind::Break:
        append("\n", style);
        break;
      case NodeKind::Rule:
        break;
      case NodeKind::Task:
        append(node.checked ? "\u2611 " : "\u2610 ", style);
        break;
    }
  }
  return *this;
}

namespace {

void search_blocks(std::span<const Node> nodes, std::vector<std::string>& out) {
  for (std::size_t i = 0; i < nodes.size();) {
    const Node& node = nodes[i];
    if (node.kind == NodeKind::Rule) {
      ++i;
    } else if (node.is_inline()) {
      // Neighbouring inline nodes form one entry, so a phrase that runs across bold or linked text
      // can still be found.
      std::size_t end = i;
      while (end < nodes.size() && nodes[end].is_inline())
        ++end;
      Inline run;
      run.collect(std::span<const Node>(&nodes[i], end - i));
      out.push_back(std::move(run.text));
      i = end;
    } else {
      // Adds no entry of its own: an element without children gives none, whereas text_blocks
      // numbers an empty cell. Indexes into the two lists are therefore not interchangeable.
      search_blocks(node.children, out);
      ++i;
    }
  }
}

}  // namespace

std::vector<std::string> searchable_blocks(std::span<const Node> nodes) {
  std::vector<std::string> out;
  search_blocks(nodes, out);
  return out;
}

std::vector<std::string> searchable_blocks(std::string_view message) {
  // The tree is a temporary, but the strings are copies and outlive it. parse_chat also lays out
  // JSON payloads, so the search sees them in that form.
  return searchable_blocks(json::parse_chat(message));
}

}  // namespace quorvel::markdown
