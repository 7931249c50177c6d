// Antigravity's transcript records, and the session values its status line reports.

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "agent_records/antigravity_models.h"
#include "log/fields.h"
#include "log/locate.h"
#include "log/log.h"
#include "log/text.h"

namespace quorvel::log {

namespace {

// Looks for the code anywhere in the text, 503 first, so an error holding both reads as a capacity
// problem. A missing error arrives as empty text and gets the general sentence.
std::string agent_message_text(std::string_view error) {
  if (error.find("503") != std::string_view::npos)
    return "Model capacity is temporarily unavailable.";
  if (error.find("429") != std::string_view::npos)
    return "Antigravity reached its usage limit.";
  return "Antigravity reported an error. See the CLI for details.";
}

// The user's request inside the "<USER_REQUEST>" element Antigravity wraps it in.
std::string_view user_request(std::string_view content) {
  constexpr std::string_view open = "<USER_REQUEST>\n";
  if (content.size() <= 14 || !content.starts_with(open))
    return content;
  const auto inside = content.substr(open.size());
  // The last closing tag counts, so a request that quotes the tag itself stays whole. Without one
  // the content is returned as it came, opening tag included.
  const auto end = inside.rfind("\n</USER_REQUEST>");
  return end == std::string_view::npos ? content : inside.substr(0, end);
}

// The label of a planned tool call: its name, and the file it works on when the call names one
// as a JSON string literal.
std::string tool_label(json::Value call) {
  std::string label(fields::string(call, {"name"}).value_or("Tool"));
  if (const auto path = fields::string(call, {"args", "Path"})) {
    // `Path` is a string that itself holds JSON: "a.txt" written with its quotes adds a.txt to the
    // label, while text that does not parse to a string leaves the name alone.
    if (auto literal = json::Document::parse_borrowed(*path);
        literal && literal->root().is_string())
      label = fmt::format("{} {}", label, literal->root().string());
  }
  return label;
}

std::optional<std::filesystem::path> existing_transcript(const Places& places,
                                                         std::string_view id) {
  auto path = transcript(places, id);
  std::error_code error;
  if (path && std::filesystem::is_regular_file(*path, error))
    return path;
  return std::nullopt;
}

}  // namespace

// Files one transcript record under ids built from the conversation and step, so a result can find
// the call planned before it. `working` follows the turn: a user request or planned calls set it,
// a reply without calls or a failed result clears it. The planner branch must precede the MODEL
// one, which could take a plan for a tool result.
void Log::antigravity(json::Value value, std::uint64_t line_start) {
  const auto time = fields::time(value, {"created_at"});
  const std::uint64_t step = fields::count(value, {"step_index"}).value_or(line_start);
  const std::string_view conversation = thread_id ? std::string_view(*thread_id) : "live";
  const std::string id = fmt::format("agy-{}-{}", conversation, step);
  const auto tool_id = [&](std::uint64_t number) {
    return fmt::format("agy-{}-tool-{}", conversation, number);
  };
  std::string content(fields::string(value, {"content"}).value_or(""));
  const auto type = fields::string(value, {"type"});
  if (!type)
    return;

  if (*type == "PLANNER_RESPONSE") {
    item(id, "agentMessage", std::move(content), {}, time);
    const auto calls = fields::at(value, {"tool_calls"});
    if (!calls || !calls->is_array()) {
      working = false;
      agent::complete_turn(items, time);
      return;
    }
    std::uint64_t position = 0;
    for (const json::Value call : calls->elements()) {
      const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
      // Calls are numbered as the steps after the plan: a plan at step 5 with two calls makes
      // tool-6 and tool-7, and the MODEL record of step 6 then fills the first. Near the top of
      // the range the number stays at the maximum instead of wrapping.
      const std::uint64_t number = step > max - position - 1 ? max : step + position + 1;
      const std::string call_id = tool_id(number);
      item(call_id, "commandExecution", {}, tool_label(call), time);
      if (auto* shown = find(call_id))
        shown->status = "inProgress";
      ++position;
    }
    working = calls->size() != 0;
    // An empty array ends the turn just as a missing one does.
    if (!working)
      agent::complete_turn(items, time);
  } else if (*type == "ERROR_MESSAGE") {
    item(id, "commandExecution", agent_message_text(fields::string(value, {"error"}).value_or("")),
         "Antigravity", time);
  } else if (*type == "USER_INPUT" && fields::equals(value, {"source"}, "USER_EXPLICIT")) {
    item(id, "userMessage", std::string(user_request(content)), {}, time);
    working = true;
  } else if (fields::equals(value, {"source"}, "MODEL")) {
    const bool failed = fields::equals(value, {"status"}, "ERROR");
    // A result with no planned call becomes an item of its own, labelled with its record type.
    // Success leaves `working` alone, and only a failure clears it.
    if (auto* call = find(tool_id(step))) {
      call->text = std::move(content);
      call->status = failed ? "failed" : "completed";
      call->completed_at = time;
      if (failed)
        working = false;
    } else {
      item(id, "commandExecution", std::move(content), std::string(*type), time);
      if (failed) {
        if (auto* shown = find(id))
          shown->status = "failed";
        working = false;
      }
    }
  }
}

void Log::sync_antigravity(const json::Dynamic& status, std::span<const agent::Model> catalogue,
                           const Places& places) {
  if (!status.is_object())
    return;
  const auto document = json::Document::from(status);
  const json::Value record = document.root();
  const auto conversation = fields::string(record, {"conversation_id"});
  if (!conversation || !is_uuid(*conversation))
    return;
  // Another conversation starts from a fresh Log, so the old one's state does not carry over; the
  // id is set after the reset, which would overwrite it. Within one conversation the transcript is
  // looked for at each status until its file exists.
  if (thread_id != *conversation) {
    *this = Log();
    thread_id = std::string(*conversation);
    path = existing_transcript(places, *conversation);
  } else if (!path) {
    path = existing_transcript(places, *conversation);
  }

  if (const auto id = fields::string(record, {"model", "id"})) {
    const auto split = agent::antigravity::variant(*id);
    const std::string_view base = split ? std::string_view(split->first) : *id;
    // "Name (High)" is compared with display names as "Name". An entry matches by its model or by
    // this name, and without a match `model` stays empty.
    const auto suffix = id->rfind(" (");
    const std::string_view display = suffix == std::string_view::npos ? *id : id->substr(0, suffix);
    model.reset();
    for (const auto& entry : catalogue) {
      if (entry.model == base || entry.display_name == display) {
        model = entry.model;
        break;
      }
    }
    // A reported effort wins over one split from the id; with neither, the previous effort is
    // cleared.
    if (const auto chosen = fields::string(record, {"model", "effort"}))
      effort = std::string(*chosen);
    else if (split)
      effort = split->second;
    else
      effort.reset();
  }

  const auto size = fields::count(record, {"context_window", "context_window_size"});
  const auto percentage = fields::at(record, {"context_window", "used_percentage"});
  if (size && *size != 0 && percentage) {
    double share = 0;
    switch (percentage->kind()) {
      case json::Kind::Signed:
        share = static_cast<double>(percentage->signed_integer());
        break;
      case json::Kind::Unsigned:
        share = static_cast<double>(percentage->unsigned_integer());
        break;
      case json::Kind::Fractional:
        share = percentage->fractional();
        break;
      default:
        return;
    }
    const double used = std::round(share * static_cast<double>(*size) / 100.0);
    // As a double this maximum rounds up to 2^64, so `>=` catches what the cast could not hold.
    // NaN fails both comparisons and needs its own test. Ordinary case: 12.5 percent of 200,000
    // gives 25,000.
    const double most = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
    context_usage =
        agent::ContextUsage{.used = used <= 0 || std::isnan(used) ? 0
                                    : used >= most ? std::numeric_limits<std::uint64_t>::max()
                                                   : static_cast<std::uint64_t>(used),
                            .window = *size};
  }
}

}  // namespace quorvel::log
