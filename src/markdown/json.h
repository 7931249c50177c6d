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
std::vector<Node> parse_chat(std::string_view text);

// The tree of parse_chat with the rewritten text that its byte ranges point into.
struct Document {
  std::string source;
  std::vector<Node> nodes;
};
Document parse_chat_document(std::string_view text);

// The text parse_chat parses: every payload outside protected Markdown replaced by its fence.
std::string fence_payloads(std::string_view text);

// The re-indented JSON array or object, after one repair pass over typographic quotes and
// non-breaking spaces when the text is not valid as written; none when it is not JSON.
std::optional<std::string> pretty(std::string_view text);

// Re-indents, in place, every indented, unlabelled or "json" code block whose body is JSON.
void format_code_blocks(std::vector<Node>& nodes);

}  // namespace quorvel::markdown::json
