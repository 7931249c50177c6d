#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The output of a command the user ran from the chat in a terminal: cut out of the terminal's
// rows, attached to the next message in a fixed text form and recognised there again. Pure.
namespace quorvel::command_runs {

inline constexpr std::string_view kMarker = "Output of commands I ran in the terminal:";

// A finished or running command and its output text.
struct Run {
  std::string command;
  std::string output;
};

// The row among the first 12 where the shell echoed the command.
std::optional<std::size_t> echo_row(const std::vector<std::string>& rows, std::string_view command);
// The command's output: the rows below its echo, without the new prompt when `final`.
std::string output(const std::vector<std::string>& rows, std::string_view command,
                   const std::vector<std::string>& prompt_rows, bool final,
                   const std::optional<std::filesystem::path>& cwd);
// The message with the runs' outputs appended under the marker, each in its own fence.
std::string attach(std::string_view message, const std::vector<Run>& runs);
// The message part of a text made by `attach`, and the number of runs attached to it.
std::pair<std::string, std::size_t> split(std::string_view text);

}  // namespace quorvel::command_runs
