#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_records/orchestration.h"
#include "orchestration/control.h"

// Readers of the fenced blocks and the readable result that agents write into their messages.
// Each is a pure function of one message; any thread.

namespace quorvel::orchestration {

// What a reader makes of one message: a value, nothing (the message holds no such block or
// form), or the one sentence that tells the agent what to fix. The JSON reader's own detail
// never reaches the sentence.
template <typename T>
using Reading = std::expected<std::optional<T>, std::string>;

struct WorkerMessage {
  std::uint64_t task = 0;  // one-based
  std::string message;
  bool operator==(const WorkerMessage&) const = default;
};

struct Recovery {
  std::vector<WorkerMessage> messages;
  bool operator==(const Recovery&) const = default;
};

// The body of the one block opened by "```" + name, as written, lines joined with "\n".
Reading<std::string> block(std::string_view text, std::string_view name);

// A worker's result: a result block, a bare JSON object, or the readable line form.
Reading<Report> report(std::string_view text);
// The readable line form alone ("Result:", "Summary:", "Changes:", "Checks:").
Reading<Report> readable_report(std::string_view text);

Reading<Control> control(std::string_view text);
// A task table or a plan block, checked for the limits both forms share.
Reading<Proposal> proposal(std::string_view text);
Reading<std::vector<WorkerMessage>> recovery(std::string_view text);

}  // namespace quorvel::orchestration
