/*
 * Finds the suggestion fence that ends a message, reads the prompt in it and cuts the fence from
 * the shown text. prompt and without_block both start from block, which runs the cheap scan of
 * may_hold_block before it pays for a Markdown parse. prompt then asks for the exact fence
 * spelling, passes the body to read_suggestion and tests the text it gets back. A block can
 * therefore be cut from the message although it yields no prompt. Nothing is kept between calls,
 * and without_block returns a view into the caller's message.
 */
#include "suggestions/suggestions.h"

#include <algorithm>

#include "base/utf8.h"
#include "json/document.h"
#include "json/read.h"
#include "markdown/parse.h"

namespace quorvel::suggestions {

namespace {

// Stricter than block: a fence of tildes, of four backticks or with a "\r\n" line end is found
// there but gives no prompt.
constexpr std::string_view kOpening = "```quorvel-next\n";
constexpr std::string_view kClosing = "```";

bool blank(std::string_view text) {
  return utf8::trim(text).empty();
}

// Whether the message may hold a fence whose info string reads "quorvel-next": written as it is,
// or spelled with an entity or a backslash escape, which the parser decodes. Most messages hold
// neither, and then need no parse of their own.
bool may_hold_block(std::string_view message) {
  if (message.find("quorvel-next") != std::string_view::npos)
    return true;
  // Each fence character is looked for on its own: find_first_of would run memchr over the set
  // for every byte of the message.
  std::size_t tick = message.find('`');
  // Each of the two positions is the next occurrence of its character. npos is the largest value,
  // so the minimum picks the one that still exists.
  std::size_t tilde = message.find('~');
  while (true) {
    const std::size_t at = std::min(tick, tilde);
    if (at == std::string_view::npos)
      break;
    std::size_t resume = at + 1;
    if (message.substr(at).starts_with("```") || message.substr(at).starts_with("~~~")) {
      const std::size_t end = message.find_first_of("\r\n", at);
      const std::string_view line =
          message.substr(at, end == std::string_view::npos ? end : end - at);
      // Only these two characters can start an entity or an escape, as in "quorvel&#45;next". A
      // hit merely means that the parser has to decide.
      if (line.find_first_of("&\\") != std::string_view::npos)
        return true;
      if (end == std::string_view::npos)
        break;
      resume = end + 1;
    }
    // Searches again only for a character whose position was passed; the other position still
    // holds. This keeps the scan linear in the message length.
    if (tick < resume)
      tick = message.find('`', resume);
    if (tilde < resume)
      tilde = message.find('~', resume);
  }
  return false;
}

}  // namespace

Result<Suggestion> read_suggestion(std::string_view body) {
  auto doc = json::Document::parse_borrowed(body);
  if (!doc)
    return std::unexpected(doc.error());
  const json::Value root = doc->root();
  if (root.is_array()) {
    // The size is tested first because an empty array has no first element to look at.
    if (root.size() != 1 || !(*root.elements().begin()).is_string())
      return std::unexpected(root.error("expected an array of one string"));
    return Suggestion{std::string((*root.elements().begin()).string())};
  }
  if (!root.is_object())
    return std::unexpected(root.error(json::invalid_type(root, "struct Suggestion")));
  std::optional<std::string> prompt;
  // The loop runs on after a match, since a second "prompt" has to be noticed and refused.
  for (const json::Member& member : root.members()) {
    if (member.key().string() != "prompt")
      continue;
    if (prompt)
      return std::unexpected(member.key().error(json::duplicate_field("prompt")));
    if (!member.value().is_string())
      return std::unexpected(member.value().error(json::invalid_type(member.value(), "a string")));
    prompt = std::string(member.value().string());
  }
  // Tells an absent member from an empty string: "" passes here and is turned down later by
  // prompt.
  if (!prompt)
    return std::unexpected(root.error_at_end(json::missing_field("prompt")));
  return Suggestion{std::move(*prompt)};
}

std::optional<markdown::Range> block(std::string_view message) {
  if (!may_hold_block(message))
    return std::nullopt;
  markdown::Parser parser(message, markdown::Extensions::None);
  while (std::optional<markdown::Event> e = parser.next()) {
    if (e->kind != markdown::EventKind::Start || e->tag != markdown::TagKind::CodeBlock)
      continue;
    const markdown::Tag tag = parser.tag();
    // A matching fence with text after it does not end the search, as a later one may still close
    // the message.
    if (tag.fenced && tag.info() == "quorvel-next" && blank(message.substr(e->range.end)))
      return e->range;
  }
  return std::nullopt;
}

std::optional<std::string> prompt(std::string_view message) {
  const std::optional<markdown::Range> range = block(message);
  if (!range)
    return std::nullopt;
  const std::string_view text = utf8::trim(message.substr(range->start, range->size()));
  // The fences take 16 and 3 bytes, so at least 19 are needed and the subtraction below cannot
  // wrap. At exactly 19 the body is empty.
  if (text.size() <= kOpening.size() + kClosing.size() - 1 || !text.starts_with(kOpening) ||
      !text.ends_with(kClosing))
    return std::nullopt;
  const std::string_view body =
      utf8::trim(text.substr(kOpening.size(), text.size() - kOpening.size() - kClosing.size()));
  const Result<Suggestion> suggestion = read_suggestion(body);
  if (!suggestion)
    return std::nullopt;
  const std::string_view trimmed = utf8::trim(suggestion->prompt);
  // The limit counts characters, not bytes. A prompt of 240 passes; one of 241 is dropped whole,
  // not shortened.
  if (trimmed.empty() || utf8::length(trimmed) > kMaxPromptLength)
    return std::nullopt;
  // JSON escapes can put control characters into the string, so the decoded text is tested, not
  // the body.
  std::size_t at = 0;
  while (at < trimmed.size())
    if (utf8::is_control(utf8::next(trimmed, at)))
      return std::nullopt;
  return std::string(trimmed);
}

std::string_view without_block(std::string_view message) {
  const std::optional<markdown::Range> range = block(message);
  if (!range)
    return message;
  std::string_view before = message.substr(0, range->start);
  while (!before.empty()) {
    std::size_t lead = before.size() - 1;
    // Steps back over UTF-8 continuation bytes to the start of the last character: for E3 80 80
    // lead moves two bytes back, to E3.
    while (lead > 0 && (static_cast<unsigned char>(before[lead]) & 0xC0) == 0x80)
      --lead;
    // next advances the index it is given, so it gets a copy and lead remains the place to cut.
    std::size_t at = lead;
    if (!utf8::is_whitespace(utf8::next(before, at)))
      break;
    before = before.substr(0, lead);
  }
  return before;
}

}  // namespace quorvel::suggestions
