#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// How the outputs of the user's command runs travel inside a user message.
namespace quorvel::chat::outputs {

inline constexpr std::string_view kMarker = "Output of commands I ran in the terminal:";

// One run: its command and its output.
struct Run {
  std::string command;
  std::string output;
};

// The message with each run's output appended in a fenced block; the message unchanged for none.
std::string attach(std::string_view message, const std::vector<Run>& runs);
// The message part of a text made by `attach`, and the number of runs attached to it.
std::pair<std::string_view, std::size_t> split(std::string_view text);

}  // namespace quorvel::chat::outputs
