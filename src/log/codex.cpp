// Codex's rollout records.

#include <fmt/format.h>

#include "log/fields.h"
#include "log/log.h"
#include "log/text.h"

namespace quorvel::log {

namespace {

// The byte offset is the same each time a line is read, so reading it again replaces its item in
// Log::item instead of adding a second one; a line at byte 4096 gets "log-4096".
std::string line_id(std::uint64_t line_start) {
  return fmt::format("log-{}", line_start);
}

// Instructions and context that Codex puts into the conversation as user messages.
bool hidden_user_text(std::string_view text) {
  return is_skill_context(text) || text.starts_with("# AGENTS.md instructions") ||
         text.starts_with("<environment_context>");
}

bool is_tool_call(std::string_view type) {
  return type == "function_call" || type == "custom_tool_call" || type == "local_shell_call";
}

}  // namespace

// Takes one record: response items feed the item list, the other types handled here mostly set
// session state. A record of another type, or without one, changes nothing.
void Log::codex(json::Value value, std::uint64_t line_start) {
  const auto type = fields::string(value, {"type"});
  if (!type)
    return;
  const auto time = fields::time(value, {"timestamp"});
  const auto payload = [&](std::string_view key) {
    return fields::string(value, {"payload", key});
  };

  if (*type == "response_item") {
    const auto kind = payload("type");
    if (!kind)
      return;
    if (*kind == "message") {
      const auto role = payload("role");
      // A missing role equals neither name and leaves here too, which makes the dereferences below
      // valid.
      if (role != "user" && role != "assistant")
        return;
      const auto content = fields::at(value, {"payload", "content"});
      std::string text = content ? text_content(*content) : std::string();
      if (*role == "user" && hidden_user_text(text))
        return;
      item(line_id(line_start), *role == "user" ? "userMessage" : "agentMessage", std::move(text),
           {}, time);
    } else if (is_tool_call(*kind)) {
      // The output record names its call by call_id, and Log::result looks the item up by that, so
      // call_id goes before id.
      const auto given = payload("call_id").or_else([&] { return payload("id"); });
      const std::string id = given ? std::string(*given) : line_id(line_start);
      // Arguments usually arrive as JSON text; a text that is not JSON stands for itself.
      std::optional<json::Document> parsed;
      std::optional<json::Value> arguments = fields::at(value, {"payload", "arguments"});
      if (arguments && arguments->is_string()) {
        if (auto document = json::Document::parse_borrowed(arguments->string())) {
          // Kept outside this block because `arguments` is still read further down, for the
          // questions and the description.
          parsed.emplace(std::move(*document));
          arguments = parsed->root();
        }
      }
      const std::string_view name = payload("name").value_or("Tool");
      // Drops what stands in front of the tool's own name: "a.b.request_user_input" gives
      // "request_user_input", and a name without a dot stays whole.
      const auto dot = name.rfind('.');
      const std::string_view last = dot == std::string_view::npos ? name : name.substr(dot + 1);
      if (arguments && last == "request_user_input") {
        if (const auto questions = fields::at(*arguments, {"questions"});
            questions && questions->is_array())
          pending_question = json::Dynamic{{"id", id}, {"questions", questions->to_dynamic()}};
      }
      std::optional<std::string_view> description;
      if (arguments) {
        // The first of these that is a string wins, so {"cmd": "ls"} shows "ls"; a command given
        // as an array is passed over, and the full tool name stands in.
        for (const auto key : {"description", "cmd", "command"}) {
          if ((description = fields::string(*arguments, {key})))
            break;
        }
      }
      item(id, "commandExecution", {}, std::string(description.value_or(name)), time);
    } else if (*kind == "function_call_output" || *kind == "custom_tool_call_output") {
      const auto output = fields::at(value, {"payload", "output"});
      result(payload("call_id").value_or(""), output ? text_content(*output) : std::string());
    }
  } else if (*type == "session_meta") {
    thread_id = fields::owned(payload("id"));
  } else if (*type == "turn_context") {
    // Model and effort are both assigned from each turn_context, so a member it lacks clears the
    // earlier value.
    model = fields::owned(payload("model"));
    effort = fields::owned(payload("effort").or_else([&] { return payload("reasoning_effort"); }));
  } else if (*type == "event_msg") {
    const auto event = payload("type");
    if (event == "task_started" || event == "turn_started") {
      working = true;
    } else if (event == "turn_aborted") {
      working = false;
      // After an abort the question's output may never come, so Log::result cannot be relied on to
      // clear it.
      pending_question.reset();
    } else if (event == "task_complete") {
      working = false;
      pending_question.reset();
      agent::complete_turn(items, time);
    } else if (event == "token_count") {
      if (const auto used =
              fields::count(value, {"payload", "info", "last_token_usage", "total_tokens"})) {
        auto window = fields::count(value, {"payload", "info", "model_context_window"});
        // A window of 0 counts as unknown, while the used tokens are still kept.
        if (window == 0u)
          window.reset();
        context_usage = agent::ContextUsage{.used = *used, .window = window};
      }
    }
  }
}

}  // namespace quorvel::log
