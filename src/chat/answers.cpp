/*
 * Turns what agents ask into questions a user can answer, and the user's picks and typed text into
 * the JSON sent back. new_question reads a question from JSON, pick_option changes its selection,
 * and reply_to gathers the answers of the questions, giving nothing while one of them is empty.
 * sync_message_question builds a request from a choice written in an agent's message, in the same
 * JSON shape, so that it can be answered along the same path. Members are read through helpers
 * that treat a missing one and one of the wrong type alike.
 */
#include "chat/answers.h"

#include <algorithm>
#include <cctype>

#include "text_field/text_field.h"

namespace quorvel::chat {

namespace {

using json::Dynamic;

constexpr std::string_view kSpace = " \t\r\n\f\v";

// Knows ASCII white space only, so a no-break space stays. Once a first character is found, the
// search for the last one cannot fail.
std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos)
    return {};
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

bool blank(std::string_view text) {
  return text.find_first_not_of(kSpace) == std::string_view::npos;
}

// The pointer leads into `value`, so it must not outlive it or a change to it.
const Dynamic* member(const Dynamic& value, std::string_view key) {
  if (!value.is_object())
    return nullptr;
  const auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

std::string string_member(const Dynamic& value, std::string_view key) {
  const Dynamic* found = member(value, key);
  return found && found->is_string() ? found->get<std::string>() : std::string();
}

// Gives none rather than false for a missing flag, because the defaults differ: multiSelect falls
// back to false, allowCustom to true.
std::optional<bool> bool_member(const Dynamic& value, std::string_view key) {
  const Dynamic* found = member(value, key);
  if (found && found->is_boolean())
    return found->get<bool>();
  return std::nullopt;
}

// The text before and after the first separator of the kinds agents write between a name and
// its explanation.
std::pair<std::string, std::string> split_description(const std::string& text) {
  // The kind of separator decides, not its position: an em dash wins over a hyphen that stands
  // earlier. The spaces are part of the separator, so "re-run" is not split.
  for (std::string_view separator : {" \u2014 ", " \u2013 ", " - "}) {
    if (const auto at = text.find(separator); at != std::string::npos)
      return {text.substr(0, at), text.substr(at + separator.size())};
  }
  return {text, {}};
}

// The first line of the text of the item named by the params' "itemId".
std::optional<std::string> item_line(const Dynamic& params, std::span<const agent::Item> items) {
  const std::string id = string_member(params, "itemId");
  // Searches from the end, so that the latest of several items with the same id is taken.
  const auto found = std::find_if(items.rbegin(), items.rend(),
                                  [&](const agent::Item& item) { return item.id == id; });
  if (found == items.rend() || found->text.empty())
    return std::nullopt;
  std::string line = found->text.substr(0, found->text.find('\n'));
  if (line.ends_with('\r'))
    line.pop_back();
  if (line.empty())
    return std::nullopt;
  return line;
}

}  // namespace

// Gives option values, not the labels shown, and puts the typed text last. An index beyond the
// options is passed over. An empty result is what reply_to takes as unanswered.
std::vector<std::string> Question::answers() const {
  std::vector<std::string> out;
  for (const std::size_t index : selected) {
    if (index < options.size())
      out.push_back(options[index].value);
  }
  if (custom) {
    if (std::string typed = trim(custom->text()); !typed.empty())
      out.push_back(std::move(typed));
  }
  return out;
}

// The value keeps the agent's text whole, since that is what goes back as the answer; only the
// label is shortened. "Yes (Recommended) - faster" gives the label "Yes", the description "faster"
// and the recommended mark, while the value stays as written.
std::optional<AnswerOption> answer_option(const Dynamic& element) {
  AnswerOption option;
  std::string label;
  if (element.is_string()) {
    option.value = element.get<std::string>();
    std::tie(label, option.description) = split_description(option.value);
  } else {
    const Dynamic* text = member(element, "label");
    if (!text || !text->is_string())
      return std::nullopt;
    option.value = text->get<std::string>();
    label = option.value;
    option.description = string_member(element, "description");
    option.recommended = bool_member(element, "recommended").value_or(false);
  }
  label = trim(label);
  // Full stops go before the marker is looked for, so that "Yes (recommended)." is recognised too.
  while (label.ends_with('.'))
    label.pop_back();
  std::string lower = label;
  // Changes byte by byte and keeps the length, so an offset found in the lower-cased copy fits
  // `label` as well. The parameter is unsigned because std::tolower is undefined for negative
  // values other than EOF.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.ends_with("(recommended)") || lower.ends_with("[recommended]")) {
    // Both markers are 13 bytes long. "Yes (Recommended)" has 17, so 4 remain, and trimming drops
    // the space.
    label = trim(std::string_view(label).substr(0, label.size() - 13));
    option.recommended = true;
  }
  option.label = std::move(label);
  return option;
}

Question new_question(const Dynamic& object) {
  Question out;
  out.id = string_member(object, "id");
  out.question = string_member(object, "question");
  out.header = string_member(object, "header");
  if (const Dynamic* options = member(object, "options"); options && options->is_array()) {
    for (const Dynamic& element : *options) {
      if (auto option = answer_option(element))
        out.options.push_back(std::move(*option));
    }
  }
  // The field is made even when allowCustom is false. Copies of the question share it, so text
  // typed through one copy shows in the others.
  out.custom = std::make_shared<text_field::TextField>(text_field::Modes{});
  out.custom->set_placeholder("Your answer\u2026");
  out.multi_select = bool_member(object, "multiSelect").value_or(false);
  out.allow_custom = bool_member(object, "allowCustom").value_or(true);
  return out;
}

std::vector<Question> new_questions(const Dynamic* array) {
  std::vector<Question> out;
  if (array && array->is_array()) {
    for (const Dynamic& object : *array)
      out.push_back(new_question(object));
  }
  return out;
}

Dynamic decision_object(bool accept) {
  Dynamic out = Dynamic::object();
  out["decision"] = accept ? "accept" : "decline";
  return out;
}

Dynamic answers_by_id(std::span<const Question> questions,
                      std::span<const std::vector<std::string>> answers) {
  Dynamic out = Dynamic::object();
  // Stops at the shorter of the two lists; questions beyond it get no entry.
  for (std::size_t i = 0; i < questions.size() && i < answers.size(); ++i) {
    Dynamic entry = Dynamic::object();
    entry["answers"] = answers[i];
    out[questions[i].id] = std::move(entry);
  }
  return out;
}

std::optional<agent::Item> answer_item(const Request& request, const Dynamic& inner,
                                       std::int64_t now) {
  // std::all_of is true for an empty list, which also covers a request without questions.
  if (std::all_of(request.questions.begin(), request.questions.end(),
                  [](const Question& question) { return question.id == "review"; }))
    return std::nullopt;
  std::string text;
  for (const Question& question : request.questions) {
    std::string joined;
    // A question with no entry in `inner` is still written, with nothing after "Answer:".
    if (const Dynamic* entry = member(inner, question.id)) {
      if (const Dynamic* list = member(*entry, "answers"); list && list->is_array()) {
        for (const Dynamic& answer : *list) {
          if (!answer.is_string())
            continue;
          if (!joined.empty())
            joined += ", ";
          joined += answer.get<std::string>();
        }
      }
    }
    if (!text.empty())
      text += "\n\n";
    text += question.question + "\n\n**Answer:** " + joined;
  }
  agent::Item item;
  // The id need not be a JSON string, so it is written out as JSON text.
  item.id = "answer-" + request.id.dump();
  item.kind = "questionAnswer";
  item.text = std::move(text);
  item.status = "completed";
  item.timestamp = now;
  return item;
}

std::string inbox_prompt(const Request& request, std::span<const agent::Item> items) {
  if (!request.questions.empty() && !blank(request.questions.front().question))
    return request.questions.front().question;
  std::optional<std::string> reason;
  // A blank reason counts as none, so that the fixed texts below can take its place.
  if (std::string given = string_member(request.params, "reason"); !blank(given))
    reason = std::move(given);
  // For a command the command itself comes before the reason, as it is what the user allows. For
  // file changes the order is turned round: the reason wins over the item's line.
  if (request.method == kCommandApproval) {
    std::optional<std::string> command;
    if (const Dynamic* given = member(request.params, "command"); given && given->is_string())
      command = given->get<std::string>();
    else
      command = item_line(request.params, items);
    if (command)
      return "Allow " + *command + "?";
    return reason.value_or("Allow this command to run?");
  }
  if (request.method == kFileChangeApproval) {
    if (reason)
      return *reason;
    if (auto line = item_line(request.params, items))
      return "Approve changes to " + *line + "?";
    return "Approve the proposed file changes?";
  }
  return reason.value_or("Review the agent\u2019s question");
}

// The message's id becomes the request's id, by which sync_message_question later knows that this
// message is already queued.
Request message_question(const markdown::questions::ChoiceQuestion& found,
                         const agent::Item& item) {
  Dynamic options = Dynamic::array();
  for (const auto& option : found.options) {
    Dynamic entry = Dynamic::object();
    entry["label"] = option.label;
    entry["description"] = option.description;
    options.push_back(std::move(entry));
  }
  Dynamic question = Dynamic::object();
  question["id"] = "answer";
  question["question"] = found.question;
  question["options"] = std::move(options);
  Dynamic params = Dynamic::object();
  params["questions"] = Dynamic::array({question});
  params["rangeStart"] = found.start;
  params["rangeEnd"] = found.end;
  Request request;
  request.id = item.id;
  request.method = std::string(kMessageQuestion);
  request.questions.push_back(new_question(question));
  request.params = std::move(params);
  request.received_at = item.completed_at.value_or(0);
  return request;
}

bool pick_option(Request& request, std::size_t question, std::size_t option) {
  if (request.answering || question >= request.questions.size())
    return false;
  Question& target = request.questions[question];
  if (option >= target.options.size())
    return false;
  // Clearing first means that a single choice cannot be unpicked by picking it again: {1} becomes
  // empty, erase finds nothing, and 1 is inserted again.
  if (!target.multi_select) {
    target.selected.clear();
    if (target.custom)
      target.custom->set_value("");
  }
  // erase gives the number removed, so this toggles: with several choices allowed, picking 2 in
  // {0, 2} leaves {0}.
  if (!target.selected.erase(option))
    target.selected.insert(option);
  return true;
}

std::optional<Reply> reply_to(const Request& request, bool accept) {
  Reply reply;
  if (request.questions.empty()) {
    reply.result = decision_object(accept);
    return reply;
  }
  for (const auto& question : request.questions) {
    // One entry per question, in the same order, because answers_by_id pairs the two lists by
    // index.
    reply.given.push_back(question.answers());
    if (reply.given.back().empty())
      return std::nullopt;
  }
  reply.answers = answers_by_id(request.questions, reply.given);
  reply.result = Dynamic::object();
  reply.result["answers"] = reply.answers;
  return reply;
}

bool sync_message_question(Record& chat) {
  const auto message_question_request = [](const Request& request) {
    return request.method == kMessageQuestion;
  };
  // Also true for an empty list, so a chat without requests goes on. A request of another kind
  // ends the call with the list untouched.
  if (!std::all_of(chat.requests.begin(), chat.requests.end(), message_question_request))
    return false;
  std::optional<Request> found;
  for (auto item = chat.items.rbegin(); item != chat.items.rend(); ++item) {
    // The user has spoken since, so a question in an older message is no longer open.
    if (item->kind == "userMessage" || item->kind == "questionAnswer")
      break;
    if (item->kind != "agentMessage")
      continue;
    // Leaves the loop instead of returning, so that a question queued earlier is cleared below
    // while the chat is busy.
    if (!item->completed_at || chat.running || chat.starting || chat.native_state == "blocked")
      break;
    // Returns before the clearing below: building the request anew would lose the options picked
    // and the text typed so far.
    if (!chat.requests.empty() && chat.requests.front().id.is_string() &&
        chat.requests.front().id.get<std::string>() == item->id)
      return false;
    if (auto question = markdown::questions::choice_question(item->text))
      found = message_question(*question, *item);
    // Ends at the newest agent message whether or not it holds a question; older ones are not
    // searched.
    break;
  }
  chat.requests.clear();
  if (!found)
    return false;
  chat.requests.push_back(std::move(*found));
  return true;
}

}  // namespace quorvel::chat
