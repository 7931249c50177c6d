/*
 * Translates permission requests and questions between two wire shapes and the chat's own, in both
 * directions. `request_for_ui` and `permission_response` handle the two ends of one exchange and
 * share no state, so the original request is passed in again for the reply to take its id and
 * options from. Both branch on the provider: Claude keeps its id in `request_id` and its content
 * in `request`, the others use `id` and `params`. `claude_tool_description` stands apart and words
 * a tool-use block as one line.
 */
#include "agent/cli/requests.h"

#include <algorithm>

#include "agent/cli/fields.h"
#include "agent/protocol.h"

namespace quorvel::agent::cli {

namespace {

// The caller has already picked `body` by provider, so `tool_name` is looked up in the right part
// of the envelope; either match is enough.
bool is_question(const json::Dynamic& request, const json::Dynamic& body) {
  return field(body, "tool_name") == "AskUserQuestion" ||
         field(request, "method") == "cursor/ask_question";
}

json::Dynamic question_for_ui(const json::Dynamic& question) {
  json::Dynamic out = json::Dynamic::object();
  const auto& id = field(question, "id");
  const auto& text = field(question, "question");
  const auto& prompt = field(question, "prompt");
  // Claude's questions carry no id of their own; their text serves as one.
  out["id"] = id.is_string() ? id : text.is_string() ? text : json::Dynamic("");
  // The prompt wins over the question text. A question "Which?" without an id or a prompt goes out
  // with "Which?" as both its id and its text.
  out["question"] = prompt.is_string() ? prompt : text.is_string() ? text : json::Dynamic("");
  // These three are copied without a check of their type.
  out["header"] = field(question, "header");
  out["multiSelect"] = field(question, "multiSelect");
  out["options"] = field(question, "options");
  return out;
}

json::Dynamic claude_decision(const json::Dynamic& body, const json::Dynamic& result, bool accept) {
  json::Dynamic decision = json::Dynamic::object();
  const auto& input = field(body, "input");
  const auto& answers = field(result, "answers");
  // An object of answers means permission whatever `accept` says, because the chat's reply to a
  // question need not hold a decision. Without one, the question is judged by `accept` like any
  // other tool.
  if (field(body, "tool_name") == "AskUserQuestion" && answers.is_object()) {
    // Starting from the original input keeps its other members, such as the questions themselves,
    // next to the added answers.
    json::Dynamic updated = input.is_object() ? input : json::Dynamic::object();
    json::Dynamic joined = json::Dynamic::object();
    // The keys are the ids given out by `question_for_ui`. {"Which?": {"answers": ["A", "B"]}}
    // becomes {"Which?": "A, B"}.
    for (const auto& [question, entry] : answers.items())
      joined[question] = join_strings(field(entry, "answers"), ", ");
    updated["answers"] = std::move(joined);
    decision["behavior"] = "allow";
    decision["updatedInput"] = std::move(updated);
  } else if (accept) {
    decision["behavior"] = "allow";
    decision["updatedInput"] = input;
  } else {
    // Denial is the fallback: a missing decision, or one other than "accept", ends here.
    decision["behavior"] = "deny";
    decision["message"] = "Declined in Quorvel";
  }
  return decision;
}

// Grok Build takes only an offered option's id, so every answer must name an offered label.
json::Dynamic grok_answers(const json::Dynamic& params, const json::Dynamic& result) {
  json::Dynamic entries = json::Dynamic::array();
  const auto& questions = field(params, "questions");
  const auto& answers = field(result, "answers");
  // Without a list of questions the entries stay empty and the outcome is still "answered".
  if (questions.is_array()) {
    for (const auto& question : questions) {
      const auto& id = field(question, "id");
      // Stays null when the id, the answer or the offered options are missing or of the wrong
      // type, or when no label matches.
      const json::Dynamic* option = nullptr;
      if (id.is_string()) {
        const auto& chosen = field(field(answers, id.get<std::string>()), "answers");
        // A missing or empty answer gives a default value, which fails the string test below.
        const auto& label = chosen.is_array() && !chosen.empty() ? chosen.front() : json::Dynamic();
        if (const auto& options = field(question, "options");
            label.is_string() && options.is_array()) {
          // The chat answers with labels while the program wants ids: "Red" finds {"id": "r",
          // "label": "Red"} and sends "r". The first of two equal labels wins.
          const auto found = std::find_if(options.begin(), options.end(), [&](const auto& entry) {
            return field(entry, "label") == label;
          });
          if (found != options.end())
            option = &*found;
        }
      }
      // One unmatched question discards the entries gathered so far and turns the whole reply into
      // "skipped".
      if (option == nullptr) {
        json::Dynamic skipped = json::Dynamic::object();
        skipped["outcome"] = "skipped";
        skipped["reason"] = "No matching offered option was selected";
        return skipped;
      }
      json::Dynamic entry = json::Dynamic::object();
      entry["questionId"] = id;
      entry["selectedOptionIds"] = json::Dynamic::array({field(*option, "id")});
      entries.push_back(std::move(entry));
    }
  }
  json::Dynamic outcome = json::Dynamic::object();
  outcome["outcome"] = "answered";
  outcome["answers"] = std::move(entries);
  return outcome;
}

json::Dynamic grok_outcome(const json::Dynamic& request, const json::Dynamic& result, bool accept) {
  const auto& method = field(request, "method");
  const auto& params = field(request, "params");
  if (method == "cursor/ask_question")
    return grok_answers(params, result);
  json::Dynamic outcome = json::Dynamic::object();
  if (method == "cursor/create_plan") {
    outcome["outcome"] = accept ? "accepted" : "rejected";
    return outcome;
  }
  // The decision covers this one call, so with "allow_always" and "allow_once" both on offer,
  // accepting picks the second.
  const std::string_view kind = accept ? "allow_once" : "reject_once";
  if (const auto& options = field(params, "options"); options.is_array()) {
    for (const auto& option : options) {
      if (field(option, "kind") == kind) {
        outcome["outcome"] = "selected";
        outcome["optionId"] = field(option, "optionId");
        return outcome;
      }
    }
  }
  // With no option of the wanted kind, an acceptance is also reported as cancelled; no other kind
  // is put in its place.
  outcome["outcome"] = "cancelled";
  return outcome;
}

}  // namespace

json::Dynamic request_for_ui(Provider provider, std::string_view thread_id,
                             const json::Dynamic& request) {
  const bool claude = provider == Provider::Claude;
  // The id goes to the chat unchanged, whatever its type.
  const auto& id = field(request, claude ? "request_id" : "id");
  const auto& body = field(request, claude ? "request" : "params");
  json::Dynamic params = json::Dynamic::object();
  params["threadId"] = thread_id;
  if (is_question(request, body)) {
    // Claude asks through a tool call, so its questions sit one level deeper, in the tool's input.
    const auto& source =
        claude ? field(field(body, "input"), "questions") : field(body, "questions");
    json::Dynamic questions = json::Dynamic::array();
    if (source.is_array()) {
      for (const auto& question : source)
        questions.push_back(question_for_ui(question));
    }
    params["questions"] = std::move(questions);
    return make_request(id, method::request_user_input, std::move(params));
  }
  // The text the user is asked to approve: the plan, the tool call as JSON, or for Claude the
  // tool's name with its input on the lines below.
  std::string command;
  if (!claude && field(request, "method") == "cursor/create_plan")
    command = text_or(field(body, "plan"));
  else if (!claude)
    command = pretty(field(body, "toolCall"));
  else
    command = text_or(field(body, "tool_name"), "Tool") + "\n" + pretty(field(body, "input"));
  params["command"] = std::move(command);
  return make_request(id, method::command_approval, std::move(params));
}

json::Dynamic permission_response(Provider provider, const json::Dynamic& request,
                                  const json::Dynamic& answer) {
  const auto& result = field(answer, "result");
  const bool accept = field(result, "decision") == "accept";
  json::Dynamic reply = json::Dynamic::object();
  if (provider == Provider::Claude) {
    json::Dynamic response = json::Dynamic::object();
    response["subtype"] = "success";
    response["request_id"] = field(request, "request_id");
    response["response"] = claude_decision(field(request, "request"), result, accept);
    reply["type"] = "control_response";
    reply["response"] = std::move(response);
    return reply;
  }
  // Two levels share one name: the reply reads {"result": {"outcome": {"outcome": "selected",
  // "optionId": ...}}}, and `grok_outcome` builds the inner object.
  json::Dynamic outcome = json::Dynamic::object();
  outcome["outcome"] = grok_outcome(request, result, accept);
  reply["jsonrpc"] = "2.0";
  reply["id"] = field(request, "id");
  reply["result"] = std::move(outcome);
  return reply;
}

std::string claude_tool_description(const json::Dynamic& block) {
  const auto& input = field(block, "input");
  if (const auto& description = field(input, "description"); description.is_string()) {
    const auto& text = description.get_ref<const std::string&>();
    // A description of nothing but white space falls through to the wording by tool name.
    if (text.find_first_not_of(" \t\n\r\f\v") != std::string::npos)
      return text;
  }
  const std::string name = text_or(field(block, "name"), "Tool");
  // The fallbacks keep the line readable when the input lacks a member: a Read without a path
  // becomes "Read file".
  const std::string path = text_or(field(input, "file_path"), "file");
  if (name == "Read")
    return "Read " + path;
  if (name == "Edit" || name == "MultiEdit")
    return "Edit " + path;
  if (name == "Write")
    return "Write " + path;
  if (name == "Glob")
    return "Find files matching " + text_or(field(input, "pattern"), "pattern");
  if (name == "Grep")
    return "Search for " + text_or(field(input, "pattern"), "text");
  if (name == "Bash")
    return "Run " + text_or(field(input, "command"), "command");
  return name;
}

}  // namespace quorvel::agent::cli
