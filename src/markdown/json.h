#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/node.h"

// JSON payloads in agent messages: found in the plain text, re-indented and shown as "json"
// code fences. The re-indenter rewrites the text character by character, so keys keep their
// order and numbers, escapes and literals keep their spelling.
namespace quorvel::markdown::json {

// The message as a tree, JSON payloads of its plain text set as "json" fences first and code
// blocks holding JSON re-indented. Never fails.
Tree parse_chat(std::string_view text);

// What a chat tree keeps so that a longer text can be parsed from where it changed.
struct ChatState {
  std::vector<Range> guarded;  // the Markdown payload detection left alone, in document order
  bool rewritten = false;      // payloads were fenced: ranges point into another text
};

// parse_chat, keeping `state` for extend_chat.
Tree parse_chat(std::string_view text, ChatState& state);

// Turns `nodes` and `state`, parse_chat's result for a prefix of `text`, into the result for
// `text`. Top-level blocks before the last boundary the new text cannot reach are kept and only
// the rest is parsed again; anything that could reach back (reference definitions, an open
// list, quote, HTML or indented code block, a payload) makes it a whole parse. Returns how many
// top-level nodes were kept, 0 after a whole parse.
std::size_t extend_chat(Tree& nodes, ChatState& state, std::string_view text);

// The tree of parse_chat with the rewritten text that its byte ranges point into.
struct Document {
  std::string source;
  Tree nodes;
};
Document parse_chat_document(std::string_view text);

// The text parse_chat parses: every payload outside protected Markdown replaced by its fence.
std::string fence_payloads(std::string_view text);

// The re-indented JSON array or object, after one repair pass over typographic quotes and
// non-breaking spaces when the text is not valid as written; none when it is not JSON.
std::optional<std::string> pretty(std::string_view text);

// Re-indents, in place, every indented, unlabelled or "json" code block whose body is JSON.
void format_code_blocks(Tree& nodes);

}  // namespace quorvel::markdown::json
