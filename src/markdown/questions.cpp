/*
 * Looks for a multiple-choice question in a message, either inside one block quote or as two
 * neighbouring top-level blocks. choice_question first collects the ranges of the top-level
 * blocks, then parses each block and each pair again on its own and hands the nodes to question.
 * That checks the shape and builds the answers through option_of, with plain turning nodes into
 * text. Any misfit on the way yields none, and so does a second match in the message.
 */
#include "markdown/questions.h"

#include "base/utf8.h"
#include "json/document.h"
#include "markdown/parse.h"

namespace quorvel::markdown::questions {

namespace {

bool is(const Node& node, TagKind kind) {
  return node.kind == NodeKind::Element && node.tag.kind == kind;
}

std::string trimmed(std::string_view text) {
  return std::string(utf8::trim(text));
}

// The label is the leading bold text or, without one, the text before a spaced dash. None here
// makes question reject the whole list.
std::optional<ChoiceOption> option_of(const Node& item) {
  if (!is(item, TagKind::Item) || item.children.empty())
    return std::nullopt;
  const Node& first = item.children.front();
  const Node* strong_parent = nullptr;
  // In a tight list the bold text sits directly in the item; in a loose one a paragraph wraps it.
  if (is(first, TagKind::Strong)) {
    strong_parent = &item;
  } else if (is(first, TagKind::Paragraph) && !first.children.empty() &&
             is(first.children.front(), TagKind::Strong)) {
    strong_parent = &first;
  }
  ChoiceOption option;
  if (strong_parent != nullptr) {
    const Node& strong = strong_parent->children.front();
    option.label = plain(strong.children);
    const std::span<const Node> siblings(strong_parent->children);
    std::string rest = plain(siblings.subspan(1));
    // For a loose item the rest is the remainder of the first paragraph plus the blocks after it.
    if (strong_parent != &item) {
      rest += "\n" + plain(std::span<const Node>(item.children).subspan(1));
    }
    std::string_view description = utf8::trim(rest);
    // "**Yes**. Go on" gives the label "Yes" and the description "Go on".
    while (description.starts_with('.'))
      description.remove_prefix(1);
    option.description = trimmed(description);
  } else {
    // Without bold text, an item holding one of these blocks or a task marker is no answer.
    for (const Node& child : item.children) {
      if (child.kind == NodeKind::Task || is(child, TagKind::BlockQuote) ||
          is(child, TagKind::CodeBlock) || is(child, TagKind::List))
        return std::nullopt;
    }
    const std::string text = plain(item.children);
    std::size_t at = std::string::npos, width = 0;
    // The separators are tried by kind, not by position: "A - b — c" splits at the long dash into
    // "A - b" and "c". The width is in bytes, as find counts.
    for (const std::string_view separator : {" \u2014 ", " \u2013 ", " - "}) {
      at = text.find(separator);
      if (at != std::string::npos) {
        width = separator.size();
        break;
      }
    }
    option.label = at == std::string::npos ? text : text.substr(0, at);
    option.description = at == std::string::npos ? "" : text.substr(at + width);
  }
  if (option.label.empty())
    return std::nullopt;
  return option;
}

// "❓", or "Q", digits and "." or ":": the mark a quoted question needs.
bool marked(std::string_view text) {
  if (text.starts_with("\u2753"))
    return true;
  if (!text.starts_with('Q'))
    return false;
  // Starting at 1 lets the last test demand a digit: "Q12." stops at 3 and passes, "Q:" stops at 1
  // and fails.
  std::size_t at = 1;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9')
    ++at;
  return at > 1 && at < text.size() && (text[at] == '.' || text[at] == ':');
}

}  // namespace

std::string to_json(std::span<const ChoiceOption> options) {
  ::quorvel::json::Dynamic list = ::quorvel::json::Dynamic::array();
  for (const ChoiceOption& option : options)
    list.push_back({{"label", option.label}, {"description", option.description}});
  // Invalid UTF-8 from an agent is replaced rather than thrown on.
  return list.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// Recursive, and each level trims its own result before the caller appends it. White space at the
// inner edges of an element is therefore lost.
std::string plain(std::span<const Node> nodes) {
  std::string out;
  for (const Node& node : nodes) {
    switch (node.kind) {
      case NodeKind::Text:
      case NodeKind::Code:
        out += node.text;
        break;
      case NodeKind::Break:
        out += "\n";
        break;
      case NodeKind::Rule:
      case NodeKind::Task:
        break;
      case NodeKind::Element:
        out += plain(node.children);
        // Added after the nested trim so that it survives and keeps neighbouring blocks apart; the
        // trim at the end drops the last one.
        if (node.tag.kind == TagKind::Paragraph || node.tag.kind == TagKind::Item)
          out += "\n";
        break;
    }
  }
  return trimmed(out);
}

std::optional<ChoiceQuestion> question(std::span<const Node> nodes, std::size_t start,
                                       std::size_t end) {
  if (nodes.size() != 2)
    return std::nullopt;
  const Node& head = nodes[0];
  const Node& list = nodes[1];
  if (!(is(head, TagKind::Paragraph) || is(head, TagKind::Heading)) || !is(list, TagKind::List))
    return std::nullopt;
  ChoiceQuestion found;
  // plain has trimmed the text, so the question mark must be its very last character.
  found.question = plain(head.children);
  if (!found.question.ends_with('?'))
    return std::nullopt;
  if (list.children.size() < 2 || list.children.size() > 8)
    return std::nullopt;
  for (const Node& item : list.children) {
    auto option = option_of(item);
    if (!option)
      return std::nullopt;
    found.options.push_back(std::move(*option));
  }
  // These are offsets in the whole message, passed in because the nodes come from a slice parsed
  // on its own.
  found.start = start;
  found.end = end;
  return found;
}

std::optional<ChoiceQuestion> choice_question(std::string_view text) {
  std::vector<Range> blocks;
  Parser parser(text, Extensions::Gfm);
  // Only elements opened at depth 0 are recorded, so the paragraphs and lists inside a quote or
  // list do not count as blocks.
  int depth = 0;
  while (const auto event = parser.next()) {
    if (event->kind == EventKind::Start) {
      if (depth == 0)
        blocks.push_back(event->range);
      ++depth;
    } else if (event->kind == EventKind::End) {
      --depth;
    }
  }

  std::vector<ChoiceQuestion> found;
  for (const Range& block : blocks) {
    // The slice is parsed without its surroundings, so a reference link defined elsewhere in the
    // message reads as plain text here.
    const auto nodes = parse::document(text.substr(block.start, block.size()));
    if (nodes.size() != 1 || !is(nodes.front(), TagKind::BlockQuote))
      continue;
    auto quoted = question(nodes.front().children, block.start, block.end);
    // A quoted question counts only with its mark; the unquoted pairs below need none.
    if (quoted && marked(quoted->question))
      found.push_back(std::move(*quoted));
  }
  // Writing the bound as i + 1 avoids wrapping below zero when there are no blocks.
  for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
    const std::size_t start = blocks[i].start, end = blocks[i + 1].end;
    // The slice includes whatever lies between the two blocks. A rule there is not in the list of
    // blocks but adds a third node, which question refuses.
    const auto nodes = parse::document(text.substr(start, end - start));
    if (auto pair = question(nodes, start, end))
      found.push_back(std::move(*pair));
  }
  if (found.size() != 1)
    return std::nullopt;
  return std::move(found.front());
}

}  // namespace quorvel::markdown::questions
