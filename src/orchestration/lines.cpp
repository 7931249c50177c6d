/*
 * Cuts a text into lines without copying: next_line advances an offset the caller holds, and lines
 * collects its results, so the views last only as long as the text.
 */
#include "orchestration/lines.h"

namespace quorvel::orchestration {

bool next_line(std::string_view text, std::size_t& at, std::string_view& line) {
  if (at >= text.size())
    return false;
  const std::size_t end = text.find('\n', at);
  const std::size_t stop = end == std::string_view::npos ? text.size() : end;
  line = text.substr(at, stop - at);
  // Without a "\n" after it, a final "\r" stays in the line.
  if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
    line.remove_suffix(1);
  at = end == std::string_view::npos ? text.size() : end + 1;
  return true;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  std::string_view line;
  while (next_line(text, at, line))
    out.push_back(line);
  return out;
}

}  // namespace quorvel::orchestration
