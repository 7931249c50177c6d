/*
 * Writes command runs into a user message as plain text and finds them again. `attach` and `split`
 * share no state, only the marker and the blank line and `$ ` before each command, so a change to
 * that layout must be made in both.
 */
#include "chat/outputs.h"

#include <algorithm>

namespace quorvel::chat::outputs {

namespace {

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

std::string attach(std::string_view message, const std::vector<Run>& runs) {
  std::string out(message);
  if (runs.empty())
    return out;
  out += "\n\n";
  out += kMarker;
  for (const Run& run : runs) {
    std::size_t longest = 0;
    std::size_t current = 0;
    for (char c : run.output) {
      current = c == '`' ? current + 1 : 0;
      longest = std::max(longest, current);
    }
    // One backtick longer than the longest run in the output, so the output cannot close its own
    // fence: a run of three gives four, none gives the minimum of three.
    const std::string fence(std::max<std::size_t>(3, longest + 1), '`');
    out += "\n\n$ ";
    out += run.command;
    out += '\n';
    out += fence;
    out += "text\n";
    out += blank(run.output) ? std::string_view("(no output)") : std::string_view(run.output);
    out += '\n';
    out += fence;
  }
  return out;
}

std::pair<std::string_view, std::size_t> split(std::string_view text) {
  const std::string head = "\n\n" + std::string(kMarker);
  const std::size_t at = text.find(head);
  if (at == std::string_view::npos)
    return {text, 0};
  std::size_t count = 0;
  for (std::size_t next = text.find("\n\n$ ", at); next != std::string_view::npos;
       next = text.find("\n\n$ ", next + 1))
    ++count;
  // The message part is a view into `text`, which must outlive it.
  return {text.substr(0, at), count};
}

}  // namespace quorvel::chat::outputs
