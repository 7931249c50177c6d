#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "markdown/node.h"

// The follow-up suggestion an agent may end a reply with: a "quorvel-next" code fence holding
// {"prompt": "..."} (or ["..."]) as the very last content of the message.
namespace quorvel::suggestions {

// The record in the block's body.
struct Suggestion {
  std::string prompt;
  bool operator==(const Suggestion&) const = default;
};

// Reads the trimmed body: one JSON object with a string "prompt" (other members are ignored; a
// repeated "prompt" is refused) or an array of exactly one string, and nothing after it.
Result<Suggestion> read_suggestion(std::string_view body);

// The longest prompt offered, in characters.
inline constexpr std::size_t kMaxPromptLength = 240;

// The byte range of the suggestion block, from its opening fence to the end of its closing
// fence; none when the message does not end with one. Pure; any thread.
std::optional<markdown::Range> block(std::string_view message);

// The suggested prompt, trimmed; none when there is no block or it is malformed.
std::optional<std::string> prompt(std::string_view message);

// The message as it is shown and read: cut before its suggestion block, trailing white space
// removed; the whole message when it has none.
std::string_view without_block(std::string_view message);

}  // namespace quorvel::suggestions
