#pragma once

#include <string>
#include <string_view>

namespace quorvel::command_runs {

// A command taken from agent text as it may be typed into a shell: escape sequences, control
// characters and invisible format characters (bidirectional overrides, zero-width marks) are
// removed, tabs become spaces, line breaks become "\n", and blank lines at both ends go. What the
// user is shown is exactly this text.
std::string typed_command(std::string_view text);

// More than one line: each line break would run a command of its own.
bool several_lines(std::string_view typed);

}  // namespace quorvel::command_runs
