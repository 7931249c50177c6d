/*
 * Turns an agent message into the text people read. chat_text removes progress lines first and
 * hands the rest to protocol_text, which drops the suggestion block, lets plain messages through
 * early and then tries the protocol forms in a fixed order. The first form whose reader yields a
 * value decides the outcome, and replaced cuts only that kind of block.
 */
#include "orchestration/display.h"

#include <optional>
#include <vector>

#include "base/utf8.h"
#include "eta/eta.h"
#include "orchestration/blocks.h"
#include "orchestration/lines.h"
#include "suggestions/suggestions.h"

namespace quorvel::orchestration {
namespace {

constexpr std::string_view kResultFence = "```quorvel-result";
constexpr std::string_view kResultLabel = "quorvel-result\n";

// The fence must fill a whole line, so a message that merely mentions it within a sentence gets no
// result notice.
bool has_result_line(std::string_view text) {
  std::size_t at = 0;
  std::string_view line;
  while (next_line(text, at, line)) {
    if (utf8::trim(line) == kResultFence)
      return true;
  }
  return false;
}

// The text without the blocks opened by `fence` (an unclosed one takes the rest with it),
// followed by `notice` after an empty line unless `notice` is empty.
std::string replaced(std::string_view text, std::string_view fence, std::string_view notice,
                     bool notice_when_words) {
  std::string kept;
  bool inside = false;
  bool words = false;
  bool first = true;
  std::size_t at = 0;
  std::string_view line;
  while (next_line(text, at, line)) {
    const std::string_view trimmed = utf8::trim(line);
    if (inside) {
      // Only a bare fence closes the block; a line such as "```cpp" inside it is dropped with the
      // rest.
      inside = trimmed != "```";
      continue;
    }
    if (trimmed == fence) {
      inside = true;
      continue;
    }
    words = words || !trimmed.empty();
    if (!std::exchange(first, false))
      kept += '\n';
    kept += line;
  }
  if (notice_when_words || !words) {
    // One "\n" ends the last kept line and the next makes the empty line. With nothing kept, the
    // final trim removes the leading break.
    if (!first)
      kept += '\n';
    kept += '\n';
    kept += notice;
  }
  return std::string(utf8::trim(kept));
}

}  // namespace

std::string protocol_text(std::string_view text) {
  text = suggestions::without_block(text);
  // Most messages carry no protocol at all; they cost one search.
  const std::string_view start = utf8::trim_start(text);
  if (text.find("```quorvel-") == std::string_view::npos && !start.starts_with('{') &&
      !start.starts_with(kResultLabel))
    return std::string(text);

  const Reading<Report> result = report(text);
  // A refused result and an absent one both become empty here; has_result_line tells them apart
  // further down.
  const std::optional<Report> read = result ? *result : std::nullopt;
  // The test on the start leaves the readable line form as written, although report reads that
  // form too.
  if (read && text.find(kResultFence) == std::string_view::npos &&
      (start.starts_with('{') || start.starts_with(kResultLabel)))
    return read->summary;

  const auto holds = [&](std::string_view fence) {
    return text.find(fence) != std::string_view::npos;
  };
  if (holds("```quorvel-recovery")) {
    // A block its reader refuses is not replaced here; the message moves on to the later forms.
    if (const auto messages = recovery(text); messages && *messages)
      return replaced(text, "```quorvel-recovery",
                      "Worker recovery requested. See Tasks for its status.", true);
  }
  if (holds("```quorvel-control")) {
    if (const auto action = orchestration::control(text); action && *action)
      return replaced(text, "```quorvel-control",
                      "Worker action requested. See Tasks for its status.", true);
  }
  if (holds("```quorvel-plan")) {
    if (const auto plan = proposal(text); plan && *plan)
      return replaced(text, "```quorvel-plan", "The task list is ready for review in Tasks.", true);
  }
  if (has_result_line(text)) {
    // A readable result's summary appears only when the agent wrote nothing outside the block,
    // while the failure notice is added either way.
    if (read)
      return replaced(text, kResultFence, read->summary, false);
    return replaced(text, kResultFence, "Task result could not be read. See Tasks for details.",
                    true);
  }
  return std::string(text);
}

std::string chat_text(std::string_view text) {
  return protocol_text(eta::strip(text));
}

}  // namespace quorvel::orchestration
