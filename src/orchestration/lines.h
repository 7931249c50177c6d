#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace quorvel::orchestration {

// Lines of a message are split at every "\n", a "\r" before it dropped, and a final "\n" makes
// no empty line after it.

// Reads the line that starts at `at` and moves `at` past it; false at the end of the text.
bool next_line(std::string_view text, std::size_t& at, std::string_view& line);
std::vector<std::string_view> lines(std::string_view text);

}  // namespace quorvel::orchestration
