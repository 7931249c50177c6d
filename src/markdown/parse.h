#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "markdown/node.h"

namespace quorvel::markdown {

// Chat texts, notes and documents are parsed with tables, strikethrough and task lists; the
// suggestion finder uses plain CommonMark.
enum class Extensions : std::uint8_t { None, Gfm };

enum class EventKind : std::uint8_t {
  Start,
  End,
  Text,
  Code,  // an inline code span
  Html,  // one line of an HTML block
  InlineHtml,
  SoftBreak,
  HardBreak,
  Rule,
  TaskMarker,
};

// One step of the parser's walk over a document, in source order. `text` (literal text, a code
// span's content, an HTML line) stays valid as long as the parser lives. A code block's content
// arrives as one Text event between its start and end. Paragraphs of tight list items produce
// no events of their own, so their text sits directly in the item.
struct Event {
  EventKind kind = EventKind::Text;
  TagKind tag = TagKind::Paragraph;  // Start, End
  std::string_view text;
  Range range;           // byte range in the parsed text
  bool checked = false;  // TaskMarker
};

// The CommonMark parser over one text, with source offsets. Not copyable; any thread.
class Parser {
 public:
  Parser(std::string_view text, Extensions extensions);
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // The next event; none at the end of the document.
  std::optional<Event> next();
  // The text parsed.
  std::string_view text() const;
  // The start tag of the last Start event; its texts stay valid until the next call, while the
  // parser lives.
  Tag tag() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

namespace parse {

// Elements nest at most this deep; the content of deeper ones goes to the deepest element kept,
// so a hostile message cannot exhaust the stack of the walks over the tree.
inline constexpr int kMaxNesting = 100;

// Consumes events up to the end of the element that is open (or the end of the document) and
// returns the nodes they make, in one pass.
Tree collect(Parser& parser);
// The same, showing every event to `observe` first.
Tree collect(Parser& parser, const std::function<void(const Event&)>& observe);

// The tree of a text parsed with `extensions` (tables, strikethrough and task lists by default).
Tree document(std::string_view text, Extensions extensions = Extensions::Gfm);

}  // namespace parse

}  // namespace quorvel::markdown
