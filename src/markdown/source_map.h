#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "markdown/node.h"

namespace quorvel::markdown {

// Turns the parser's one-based (line, column) positions, columns counted in bytes, into byte
// offsets of the text. Lines end at "\n", "\r\n" or a lone "\r", as the parser splits them; the
// parser reads each NUL byte as U+FFFD (three bytes), which the table undoes.
class SourceMap {
 public:
  explicit SourceMap(std::string_view text);

  // The byte offset of (line, column); column 0 stands for the line ending of the line before.
  // Clamped to the text.
  std::size_t offset(int line, int column) const;
  // From the first byte of `start` to just past the byte of `end` (both inclusive positions).
  Range range(int start_line, int start_column, int end_line, int end_column) const;
  std::size_t line_start(int line) const;
  // Where a line's ending starts (the text's end for the last line).
  std::size_t line_end(int line) const;
  // How many columns the parser counts in a line, its ending left out.
  int width(int line) const;
  std::size_t lines() const { return starts_.size(); }
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;  // byte offset of each line, index 0 is line 1
  std::vector<int> nul_lines_;       // lines that hold a NUL byte, ascending
};

}  // namespace quorvel::markdown
