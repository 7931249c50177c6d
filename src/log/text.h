#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Text helpers shared by the record readers.
namespace quorvel::log {

// The context block put in front of a skill's instructions: "<skill>", a "<name>" element with a
// name, a "<path>" element naming a SKILL.md file, anything, "</skill>".
bool is_skill_context(std::string_view text);

// The time of a "<timestamp>" element such as "Saturday, Dec 26, 2026, 11:06 PM (UTC+1:00)", in
// milliseconds since the Unix epoch; none when it is missing or does not read.
std::optional<std::int64_t> stamped_time(std::string_view text);

// A UUID in one of its usual text forms (hyphenated, plain hex, braced, or as a URN).
bool is_uuid(std::string_view text);

}  // namespace quorvel::log
