#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/node.h"

namespace quorvel::markdown::questions {

// One option of a multiple-choice question in an agent's message.
struct ChoiceOption {
  std::string label;
  std::string description;  // may be empty
  bool operator==(const ChoiceOption&) const = default;
};

// A question followed by its list of answers, written as ordinary Markdown.
struct ChoiceQuestion {
  std::string question;
  std::vector<ChoiceOption> options;
  // The question's source text in the message, in bytes, end exclusive.
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const ChoiceQuestion&) const = default;
};

// [{"label": ..., "description": ...}, ...], members in that order, compact. Never fails.
std::string to_json(std::span<const ChoiceOption> options);

// The one choice question of a message: none when there is none or more than one. Any thread.
std::optional<ChoiceQuestion> choice_question(std::string_view text);
// A paragraph or heading ending in "?" followed by a list of 2 to 8 answers, else none.
std::optional<ChoiceQuestion> question(std::span<const Node> nodes, std::size_t start,
                                       std::size_t end);
// The plain text of nodes, every level trimmed.
std::string plain(std::span<const Node> nodes);

}  // namespace quorvel::markdown::questions
