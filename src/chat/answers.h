#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent_records/item.h"
#include "chat/question.h"
#include "chat/record.h"
#include "json/document.h"
#include "markdown/questions.h"

// Pending requests of a chat: their questions, the answers the user gives and what is sent for
// them. Main thread.
namespace quorvel::chat {

inline constexpr std::string_view kCommandApproval = "item/commandExecution/requestApproval";
inline constexpr std::string_view kFileChangeApproval = "item/fileChange/requestApproval";
inline constexpr std::string_view kUserInput = "item/tool/requestUserInput";
inline constexpr std::string_view kNativeQuestion = "quorvel/nativeQuestion";
inline constexpr std::string_view kMessageQuestion = "quorvel/messageQuestion";
inline constexpr std::string_view kAnswerQuestion = "quorvel/answerQuestion";
inline constexpr std::string_view kAnswerEach = "Answer each question before continuing.";

// One offered answer from an element of a question's "options"; none for an element that is
// neither a string nor an object with a string "label".
std::optional<AnswerOption> answer_option(const json::Dynamic& element);
// A question from its question object, with an empty free-text field ("Your answer…").
Question new_question(const json::Dynamic& object);
// One question per element of the array (anything else gives none).
std::vector<Question> new_questions(const json::Dynamic* array);

// {"decision": "accept" | "decline"}.
json::Dynamic decision_object(bool accept);
// The inner answers object: {question id: {"answers": [...]}}, a later question of the same id
// winning. Each entry of `answers` belongs to the question at the same index.
json::Dynamic answers_by_id(std::span<const Question> questions,
                            std::span<const std::vector<std::string>> answers);

// The transcript entry recording the answers of a question request; none for a request without
// questions or whose questions are all "review". `now` in milliseconds.
std::optional<agent::Item> answer_item(const Request& request, const json::Dynamic& inner,
                                       std::int64_t now);

// The one-line prompt of the decisions inbox for a request.
std::string inbox_prompt(const Request& request, std::span<const agent::Item> items);

// The pending request of a choice question found in the agent message `item`.
Request message_question(const markdown::questions::ChoiceQuestion& found, const agent::Item& item);

// Picks or unpicks an option; a single-choice question drops its other pick and typed text.
// False when nothing could change (answering, or an index out of range).
bool pick_option(Request& request, std::size_t question, std::size_t option);

// What answering a request sends: the reply to the agent, the answers by question id (an empty
// object for a decision) and each question's answers as given.
struct Reply {
  json::Dynamic result;
  json::Dynamic answers = json::Dynamic::object();
  std::vector<std::vector<std::string>> given;
};
// The reply to `request`, accepted or declined; none while one of its questions has no answer.
// A request with questions is answered, never declined: declining it stops the turn instead.
std::optional<Reply> reply_to(const Request& request, bool accept);

// Keeps the chat's requests in step with a choice question in its latest finished answer, while
// it has no request but such questions: the one found becomes its request, none clears them.
// True when a new question request was queued.
bool sync_message_question(Record& chat);

}  // namespace quorvel::chat
