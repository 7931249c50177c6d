#include "markdown/json.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "base/utf8.h"
#include "json/document.h"
#include "markdown/parse.h"

namespace quorvel::markdown::json {

namespace {

constexpr std::string_view kLeftQuote = "\u201C";
constexpr std::string_view kRightQuote = "\u201D";

bool valid_json(std::string_view text) {
  return ::quorvel::json::Document::parse_borrowed(text).has_value();
}

bool is_protected(TagKind kind) {
  switch (kind) {
    case TagKind::Heading:
    case TagKind::BlockQuote:
    case TagKind::CodeBlock:
    case TagKind::List:
    case TagKind::Table:
    case TagKind::Emphasis:
    case TagKind::Strong:
    case TagKind::Strikethrough:
    case TagKind::Link:
    case TagKind::Image:
      return true;
    default:
      return false;
  }
}

bool guards(const Event& e) {
  return (e.kind == EventKind::Start && is_protected(e.tag)) || e.kind == EventKind::Code;
}

// Source ranges of the Markdown that payload detection leaves alone, in document order.
std::vector<Range> protected_ranges(std::string_view text) {
  std::vector<Range> out;
  Parser parser(text, Extensions::Gfm);
  while (std::optional<Event> e = parser.next())
    if (guards(*e))
      out.push_back(e->range);
  return out;
}

// Whether a payload may start at `at`: the text's start, or after white space or a colon.
bool may_start(std::string_view text, std::size_t at) {
  if (at == 0)
    return true;
  const char before = text[at - 1];
  if (before == ':')
    return true;
  std::size_t lead = at - 1;
  while (lead > 0 && at - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80)
    --lead;
  std::size_t p = lead;
  const char32_t c = utf8::next(text, p);
  return p == at && utf8::is_whitespace(c);
}

// The end of the bracketed payload starting at `at`, or the end of the text.
std::size_t payload_end(std::string_view text, std::size_t at) {
  int depth = 0;
  std::size_t i = at;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' || text.substr(i).starts_with(kLeftQuote)) {
      const bool typographic = c != '"';
      i += typographic ? kLeftQuote.size() : 1;
      while (i < text.size()) {
        if (text[i] == '\\') {
          i += 1;
          if (i < text.size())
            i += std::max<std::size_t>(1, utf8::sequence_length(text, i));
          continue;
        }
        if (typographic ? text.substr(i).starts_with(kRightQuote) : text[i] == '"') {
          i += typographic ? kRightQuote.size() : 1;
          break;
        }
        ++i;
      }
      continue;
    }
    if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      --depth;
      if (depth == 0)
        return i + 1;
    }
    ++i;
  }
  return text.size();
}

std::string repaired(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '"' || text.substr(i).starts_with(kLeftQuote)) {
      const bool typographic = text[i] != '"';
      i += typographic ? kLeftQuote.size() : 1;
      out.push_back('"');
      while (i < text.size()) {
        if (text[i] == '\\') {
          out.push_back('\\');
          ++i;
          if (i < text.size()) {
            const std::size_t n = std::max<std::size_t>(1, utf8::sequence_length(text, i));
            out.append(text.substr(i, n));
            i += n;
          }
          continue;
        }
        if (typographic ? text.substr(i).starts_with(kRightQuote) : text[i] == '"') {
          i += typographic ? kRightQuote.size() : 1;
          out.push_back('"');
          break;
        }
        out.push_back(text[i]);
        ++i;
      }
      continue;
    }
    if (text.substr(i).starts_with("\u00A0")) {
      out.push_back(' ');
      i += 2;
    } else if (text.substr(i).starts_with("\u202F")) {
      out.push_back(' ');
      i += 3;
    } else {
      out.push_back(text[i]);
      ++i;
    }
  }
  return out;
}

bool layout_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string reindented(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::size_t depth = 0;
  const auto line_break = [&] {
    out.push_back('\n');
    out.append(depth * 2, ' ');
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      // Strings are copied as they are.
      const std::size_t start = i++;
      while (i < text.size() && text[i] != '"')
        i += text[i] == '\\' ? 2 : 1;
      i = std::min(i + 1, text.size());
      out.append(text.substr(start, i - start));
      continue;
    }
    ++i;
    if (layout_space(c))
      continue;
    if (c == '[' || c == '{') {
      out.push_back(c);
      ++depth;
      while (i < text.size() && layout_space(text[i]))
        ++i;
      if (i < text.size() && (text[i] == ']' || text[i] == '}'))
        continue;
      line_break();
    } else if (c == ']' || c == '}') {
      depth = depth > 0 ? depth - 1 : 0;
      if (out.empty() || (out.back() != '[' && out.back() != '{'))
        line_break();
      out.push_back(c);
    } else if (c == ',') {
      out.push_back(',');
      line_break();
    } else if (c == ':') {
      out.append(": ");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::size_t longest_backtick_run(std::string_view text) {
  std::size_t longest = 0, run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

bool first_word_is_json(std::string_view info) {
  const std::vector<std::string_view> words = utf8::words(info);
  if (words.empty())
    return true;
  const std::string_view word = words.front();
  return word.size() == 4 && std::equal(word.begin(), word.end(), "json", [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
         });
}

}  // namespace

std::optional<std::string> pretty(std::string_view text) {
  const std::string_view trimmed = utf8::trim(text);
  if (trimmed.empty() || (trimmed[0] != '[' && trimmed[0] != '{'))
    return std::nullopt;
  if (valid_json(trimmed))
    return reindented(trimmed);
  const std::string fixed = repaired(trimmed);
  if (!valid_json(fixed))
    return std::nullopt;
  return reindented(fixed);
}

// The text with its payloads fenced, given the protected ranges of its Markdown; none when it
// holds no payload.
static std::optional<std::string> fenced(std::string_view text, const std::vector<Range>& guarded) {
  std::string out;
  std::size_t mark = 0;
  std::size_t next_range = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // The next bracket that could open a payload; a plain loop, as find_first_of looks each
    // character up in the set with a call of its own.
    while (pos < text.size() && text[pos] != '[' && text[pos] != '{')
      ++pos;
    if (pos == text.size())
      break;
    bool jumped = false;
    while (next_range < guarded.size() && guarded[next_range].start <= pos) {
      if (guarded[next_range].end > pos) {
        pos = guarded[next_range].end;
        jumped = true;
      }
      ++next_range;
    }
    if (jumped)
      continue;
    if (!may_start(text, pos)) {
      ++pos;
      continue;
    }
    const std::size_t end = payload_end(text, pos);
    const std::string_view payload = text.substr(pos, end - pos);
    if (payload != "[]" && payload != "{}") {
      if (std::optional<std::string> formatted = pretty(payload)) {
        const std::string fence(std::max<std::size_t>(3, longest_backtick_run(*formatted) + 1),
                                '`');
        out.append(text.substr(mark, pos - mark));
        out += "\n\n" + fence + "json\n" + *formatted + "\n" + fence + "\n\n";
        mark = end;
      }
    }
    pos = end;
  }
  if (mark == 0)
    return std::nullopt;
  out.append(text.substr(mark));
  return out;
}

std::string fence_payloads(std::string_view text) {
  return fenced(text, protected_ranges(text)).value_or(std::string(text));
}

// The chat tree, and the rewritten text when payloads were fenced. Most messages hold none: the
// tree of the first parse, which also finds the protected ranges, is then the one shown.
static Tree chat_tree(std::string_view text, std::optional<std::string>& rewritten,
                      std::vector<Range>& guarded) {
  Tree nodes;
  {
    Parser parser(text, Extensions::Gfm);
    nodes = parse::collect(parser, [&guarded](const Event& e) {
      if (guards(e))
        guarded.push_back(e.range);
    });
  }
  rewritten = fenced(text, guarded);
  if (rewritten)
    nodes = parse::document(*rewritten);
  format_code_blocks(nodes);
  return nodes;
}

Document parse_chat_document(std::string_view text) {
  std::optional<std::string> rewritten;
  std::vector<Range> guarded;
  Document doc;
  doc.nodes = chat_tree(text, rewritten, guarded);
  doc.source = rewritten ? std::move(*rewritten) : std::string(text);
  return doc;
}

Tree parse_chat(std::string_view text) {
  std::optional<std::string> rewritten;
  std::vector<Range> guarded;
  return chat_tree(text, rewritten, guarded);
}

Tree parse_chat(std::string_view text, ChatState& state) {
  std::optional<std::string> rewritten;
  state.guarded.clear();
  Tree nodes = chat_tree(text, rewritten, state.guarded);
  state.rewritten = rewritten.has_value();
  return nodes;
}

namespace {

void shift(std::span<Node> nodes, std::size_t by) {
  for (Node& node : nodes) {
    node.source.start += by;
    node.source.end += by;
    shift(Tree::edit(node), by);
  }
}

// Whether a node lost its position: a paragraph whose last line became a table's head has none,
// and the first inline node after it takes its place from what came before, which is not the
// same in a part of the text as in the whole.
bool unplaced(std::span<const Node> nodes) {
  for (const Node& node : nodes)
    if (node.source.end == 0 || unplaced(node.children))
      return true;
  return false;
}

std::size_t line_breaks(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
      ++n;
  return n;
}

// Whether the parser, after `before`, is where it is at the start of a document: the block is
// closed and nothing of it can take in the lines from `cut` on.
bool closed_before(const Node& before, std::string_view text, std::size_t cut) {
  if (before.kind == NodeKind::Rule)
    return true;
  if (before.kind != NodeKind::Element)
    return false;
  switch (before.tag.kind) {
    case TagKind::Heading:
      return true;
    case TagKind::CodeBlock:
      // A fence followed by another block was closed.
      return before.tag.fenced;
    case TagKind::Paragraph:
    case TagKind::Table:
      // A blank line ends both; without one the next line could still make a paragraph a
      // heading or a table, or add a row.
      return before.source.end <= cut &&
             line_breaks(text.substr(before.source.end, cut - before.source.end)) >= 2;
    default:
      // Lists, quotes, HTML and indented code may go on past blank lines.
      return false;
  }
}

// Where a longer text may be parsed again from: (top-level blocks kept, the byte offset of the
// line where the next one starts); none when no place near the end is safe.
std::optional<std::pair<std::size_t, std::size_t>> safe_cut(std::span<const Node> nodes,
                                                            std::string_view text) {
  // The last block may grow; the one before the cut must be closed.
  for (std::size_t k = nodes.size(); k-- > 1;) {
    // A long list or quote at the end is parsed whole.
    if (nodes.size() - k > 4)
      break;
    const Node& next = nodes[k];
    if (next.source.start > text.size())
      break;
    std::size_t cut = next.source.start;
    while (cut > 0 && text[cut - 1] != '\n' && text[cut - 1] != '\r')
      --cut;
    if (cut == 0)
      break;
    // Only indentation may stand before the block on its line.
    if (text.substr(cut, next.source.start - cut).find_first_not_of(" \t") !=
        std::string_view::npos)
      continue;
    // A document's first line loses a byte order mark.
    if (text.substr(cut).starts_with("\xEF\xBB\xBF"))
      continue;
    if (closed_before(nodes[k - 1], text, cut))
      return std::pair{k, cut};
  }
  return std::nullopt;
}

}  // namespace

std::size_t extend_chat(Tree& nodes, ChatState& state, std::string_view text) {
  const auto whole = [&] {
    nodes = parse_chat(text, state);
    return std::size_t{0};
  };
  // A reference definition anywhere may change links before it.
  if (state.rewritten || text.find("]:") != std::string_view::npos)
    return whole();
  const std::optional<std::pair<std::size_t, std::size_t>> at = safe_cut(nodes, text);
  if (!at)
    return whole();
  const std::size_t kept = at->first;
  const std::size_t cut = at->second;

  std::vector<Range> guarded;
  Tree tail;
  {
    Parser parser(text.substr(cut), Extensions::Gfm);
    tail = parse::collect(parser, [&guarded, cut](const Event& e) {
      if (guards(e))
        guarded.push_back({e.range.start + cut, e.range.end + cut});
    });
  }
  std::erase_if(state.guarded, [cut](const Range& r) { return r.start >= cut; });
  state.guarded.insert(state.guarded.end(), guarded.begin(), guarded.end());
  // A payload anywhere, even one that opened before the cut, rewrites the whole text.
  if (unplaced(tail) || fenced(text, state.guarded))
    return whole();
  shift(tail.edit(), cut);
  format_code_blocks(tail);
  nodes.splice(kept, std::move(tail));
  return kept;
}

namespace {

void format_code_blocks(Tree& tree, std::span<Node> nodes) {
  for (Node& node : nodes) {
    if (node.kind != NodeKind::Element)
      continue;
    if (!node.is(TagKind::CodeBlock)) {
      // Code blocks stand only in blocks that hold blocks: text and tables are not walked.
      if (node.is(TagKind::BlockQuote) || node.is(TagKind::List) || node.is(TagKind::Item))
        format_code_blocks(tree, Tree::edit(node));
      continue;
    }
    if (node.tag.fenced && !first_word_is_json(node.tag.info()))
      continue;
    // Only a body that opens with a bracket can be JSON: most code is not copied to find out.
    const auto opens = [&] {
      for (const Node& child : node.children)
        if (child.kind == NodeKind::Text) {
          const std::string_view trimmed = utf8::trim(child.text);
          if (!trimmed.empty())
            return trimmed[0] == '[' || trimmed[0] == '{';
        }
      return false;
    };
    if (!opens())
      continue;
    std::string body;
    for (const Node& child : node.children)
      if (child.kind == NodeKind::Text)
        body += child.text;
    if (std::optional<std::string> formatted = pretty(body)) {
      const Range source = node.children.empty() ? node.source : node.children.front().source;
      const TagText json{.info = "json"};
      node.tag.fenced = true;
      node.tag.text = tree.keep(std::span<const TagText>(&json, 1)).data();
      const Node text = Node::make_text(tree.keep(*formatted), source);
      node.children = tree.keep(std::span<const Node>(&text, 1));
    }
  }
}

}  // namespace

void format_code_blocks(Tree& nodes) {
  format_code_blocks(nodes, nodes.edit());
}

}  // namespace quorvel::markdown::json
