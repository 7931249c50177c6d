#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/record.h"

// The composer's two aids: the skill menu offered for "/" and the start of a skill command, and
// the follow-up suggestion of the newest agent message. Plain functions of the chat; the chat
// column runs their keys.
namespace quorvel::chat {

namespace skills_ui {

// The skill query of a composer text: what follows a leading "/" (blanks before it allowed),
// as long as it holds no white space; it may be empty.
std::optional<std::string> query(std::string_view text);
// The indexes into the skill catalogue whose command starts with the query, in catalogue order.
std::vector<std::size_t> matching(std::string_view query);
// What choosing a skill writes into the composer: "/", the command and one space.
std::string choice_text(std::size_t index);

}  // namespace skills_ui

// A suggested next step: the agent message it came from and its prompt.
struct Suggestion {
  std::string message;
  std::string prompt;
  bool operator==(const Suggestion&) const = default;
};

// The suggestion the chat offers now, with `composer` the composer's text: only for an idle chat
// with an empty composer whose newest message is a finished agent message that ends with one.
std::optional<Suggestion> next_step(const Record& chat, std::string_view composer);

}  // namespace quorvel::chat
