#pragma once

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorvel::text_field {
class TextField;
class Subscription;
}  // namespace quorvel::text_field

// One question of a pending request as the user fills it in.
namespace quorvel::chat {

struct AnswerOption {
  // The option exactly as the agent wrote it: what is sent when it is picked.
  std::string value;
  std::string label;
  std::string description;  // may be empty
  bool recommended = false;
  bool operator==(const AnswerOption&) const = default;
};

struct Question {
  std::string id;
  std::string question;
  std::string header;
  std::vector<AnswerOption> options;
  // The free-text answer; shared so that a request can be copied for drawing.
  std::shared_ptr<text_field::TextField> custom;
  std::shared_ptr<text_field::Subscription> custom_events;
  std::set<std::size_t> selected;
  bool multi_select = false;
  bool allow_custom = true;

  // The picked options' values in option order, then the typed text, trimmed, when not empty.
  std::vector<std::string> answers() const;
};

}  // namespace quorvel::chat
