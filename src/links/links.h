#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace quorvel::links {

// A byte range of a text, end exclusive.
struct Range {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const Range&) const = default;
};

// The web addresses written in a UTF-8 text, in ascending order and not overlapping, every end on
// a character boundary. Pure; any thread.
std::vector<Range> ranges(std::string_view text);

}  // namespace quorvel::links
