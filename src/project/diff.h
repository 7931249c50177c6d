#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The unified diff of one change as the diff views draw it: numbered lines, and the removed and
// added lines paired into side-by-side rows. Any thread.
namespace quorvel::project {

enum class LineKind : std::uint8_t { Context = 0, Added = 1, Removed = 2 };

// One parsed line: a hunk header or note line, or a body line of a hunk.
struct DiffLine {
  struct Header {
    std::string text;  // the whole line
    bool operator==(const Header&) const = default;
  };
  struct Line {
    LineKind kind = LineKind::Context;
    std::optional<std::uint64_t> old;
    std::optional<std::uint64_t> new_;  // `new`
    std::string text;                   // without the marker and the line ending
    bool operator==(const Line&) const = default;
  };
  std::variant<Header, Line> value;

  const Header* header() const { return std::get_if<Header>(&value); }
  const Line* line() const { return std::get_if<Line>(&value); }
  bool operator==(const DiffLine&) const = default;
};

// One side-by-side row, by index into the parsed lines.
struct DiffRow {
  struct Hunk {
    std::size_t line = 0;
    bool operator==(const Hunk&) const = default;
  };
  struct Pair {
    std::optional<std::size_t> old;
    std::optional<std::size_t> new_;  // `new`
    bool operator==(const Pair&) const = default;
  };
  std::variant<Hunk, Pair> value;
  bool operator==(const DiffRow&) const = default;
};

// Never fails: lines it does not understand are dropped, numbers it cannot read are 0.
std::vector<DiffLine> parse_diff(std::string_view text);
// Pairs runs of removed lines with the added lines that follow them.
std::vector<DiffRow> side_by_side(const std::vector<DiffLine>& lines);

}  // namespace quorvel::project
