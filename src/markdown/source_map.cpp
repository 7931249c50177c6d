/*
 * Scans the text once for line starts and for lines with NUL bytes, then answers position queries
 * from these two tables. Ranges are built from offsets, and offsets from line starts. Only a view
 * of the text is kept, so the text must outlive the map.
 */
#include "markdown/source_map.h"

#include <algorithm>
#include <cstring>

namespace quorvel::markdown {

SourceMap::SourceMap(std::string_view text) : text_(text) {
  starts_.push_back(0);
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  while (p < end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
    const char* stop = lf != nullptr ? lf : end;
    // The search stops at the line feed, so a carriage return of a later line is not taken for
    // this one.
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', stop - p));
    const char* line_end = cr != nullptr ? cr : stop;
    // The line's start is already stored, so the table's size is its one-based number. Numbers are
    // added in ascending order, which the binary searches rely on.
    if (std::memchr(p, '\0', line_end - p) != nullptr)
      nul_lines_.push_back(static_cast<int>(starts_.size()));
    if (cr == nullptr && lf == nullptr)
      break;
    // "\r\n" is stepped over as one ending. A text that ends in a line ending gets one more, empty
    // line.
    p = cr != nullptr ? (cr + 1 < end && cr[1] == '\n' ? cr + 2 : cr + 1) : lf + 1;
    starts_.push_back(static_cast<std::size_t>(p - begin));
  }
}

std::size_t SourceMap::line_start(int line) const {
  if (line < 1)
    return 0;
  if (static_cast<std::size_t>(line) > starts_.size())
    return text_.size();
  return starts_[static_cast<std::size_t>(line) - 1];
}

std::size_t SourceMap::line_end(int line) const {
  const std::size_t start = line_start(line);
  std::size_t end = line_start(line + 1);
  // The last line has no ending to strip. For the others "\n" goes first, which uncovers the "\r"
  // of a "\r\n" pair.
  if (line >= 1 && static_cast<std::size_t>(line) < starts_.size()) {
    if (end > start && text_[end - 1] == '\n')
      --end;
    if (end > start && text_[end - 1] == '\r')
      --end;
  }
  return end;
}

int SourceMap::width(int line) const {
  const std::size_t start = line_start(line);
  const std::size_t end = line_end(line);
  std::size_t columns = end - start;
  // A NUL is one byte here but three columns, so "a", NUL, "b" has width 5.
  if (std::binary_search(nul_lines_.begin(), nul_lines_.end(), line))
    columns += 2 * static_cast<std::size_t>(
                       std::count(text_.begin() + static_cast<std::ptrdiff_t>(start),
                                  text_.begin() + static_cast<std::ptrdiff_t>(end), '\0'));
  return static_cast<int>(columns);
}

std::size_t SourceMap::offset(int line, int column) const {
  if (line < 1)
    return 0;
  const std::size_t base = line_start(line);
  if (column < 1)
    return base == 0 ? 0 : base - 1;
  std::size_t at = base + static_cast<std::size_t>(column) - 1;
  if (std::binary_search(nul_lines_.begin(), nul_lines_.end(), line)) {
    // Each NUL before the column stands for three bytes in the parser's copy of the line.
    std::size_t parsed = 1;
    // In the line "a", NUL, "b", column 5 is "b": the count goes from 1 to 2 to 5 while the offset
    // moves by two bytes.
    at = base;
    while (at < text_.size() && parsed < static_cast<std::size_t>(column)) {
      parsed += text_[at] == '\0' ? 3 : 1;
      ++at;
    }
  }
  return std::min(at, text_.size());
}

Range SourceMap::range(int start_line, int start_column, int end_line, int end_column) const {
  const std::size_t start = offset(start_line, start_column);
  std::size_t end = std::min(offset(end_line, end_column) + 1, text_.size());
  if (end_column < 1)
    end = line_start(end_line);
  return {start, std::max(start, end)};
}

}  // namespace quorvel::markdown
