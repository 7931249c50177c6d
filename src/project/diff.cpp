/*
 * Turns unified diff text into numbered lines, then arranges those lines as side-by-side rows.
 * parse_diff() takes its line numbers from each hunk header and counts on from there, ignoring
 * body lines outside a hunk. side_by_side() refers to the parsed lines by index, so its rows are
 * valid only with the same, unchanged vector.
 */
#include "project/diff.h"

#include <algorithm>
#include <charconv>

namespace quorvel::project {

namespace {

// The start of a range such as "-12,3" or "+5".
std::uint64_t range_start(std::string_view range) {
  // A header without a second range arrives here as an empty view, which has no sign to strip.
  if (range.empty())
    return 0;
  range.remove_prefix(1);
  range = range.substr(0, range.find(','));
  if (range.starts_with('+'))
    range.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(range.data(), range.data() + range.size(), value);
  // The whole number must parse: "-12,3" gives 12, while "-12x" or an overflowing value gives 0.
  return error == std::errc() && end == range.data() + range.size() && !range.empty() ? value : 0;
}

}  // namespace

std::vector<DiffLine> parse_diff(std::string_view text) {
  std::vector<DiffLine> lines;
  std::uint64_t old_number = 0;
  std::uint64_t new_number = 0;
  bool inside = false;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    text = feed == std::string_view::npos ? std::string_view() : text.substr(feed + 1);
    if (line.ends_with('\r'))
      line.remove_suffix(1);

    if (line.size() >= 3 && line.starts_with("@@ ")) {
      std::string_view rest = line.substr(3);
      const std::size_t space = rest.find(' ');
      const std::string_view old_range = rest.substr(0, space);
      std::string_view new_range;
      if (space != std::string_view::npos) {
        new_range = rest.substr(space + 1);
        new_range = new_range.substr(0, new_range.find(' '));
      }
      old_number = range_start(old_range);
      new_number = range_start(new_range);
      // For "@@ -3,2 +3,3 @@" both counters start at 3; a context line then takes 3 and 3, and an
      // added line after it takes new number 4.
      lines.push_back({DiffLine::Header{std::string(line)}});
      inside = true;
      continue;
    }
    // A blank context line still carries its leading space, so a truly empty line ends the hunk.
    // This check also makes line[0] below valid.
    if (line.empty()) {
      inside = false;
      continue;
    }
    const std::string body(line.substr(1));
    switch (line[0]) {
      case ' ':
        if (inside)
          lines.push_back({DiffLine::Line{LineKind::Context, old_number++, new_number++, body}});
        else
          inside = false;
        break;
      case '+':
        if (inside)
          lines.push_back({DiffLine::Line{LineKind::Added, std::nullopt, new_number++, body}});
        break;
      case '-':
        if (inside)
          lines.push_back({DiffLine::Line{LineKind::Removed, old_number++, std::nullopt, body}});
        break;
      case '\\':
        break;
      // Keeps the bracketed note that git() appends to cut output, even outside a hunk.
      case '[':
        lines.push_back({DiffLine::Header{std::string(line)}});
        break;
      default:
        inside = false;
        break;
    }
  }
  return lines;
}

std::vector<DiffRow> side_by_side(const std::vector<DiffLine>& lines) {
  std::vector<DiffRow> rows;
  std::vector<std::size_t> removed;
  std::vector<std::size_t> added;
  const auto flush = [&] {
    // The longer run sets the row count: two removed and three added lines give three rows, the
    // last without an old side.
    const std::size_t count = std::max(removed.size(), added.size());
    for (std::size_t j = 0; j < count; ++j) {
      DiffRow::Pair pair;
      if (j < removed.size())
        pair.old = removed[j];
      if (j < added.size())
        pair.new_ = added[j];
      rows.push_back({pair});
    }
    removed.clear();
    added.clear();
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const DiffLine::Line* line = lines[i].line();
    if (!line) {
      flush();
      rows.push_back({DiffRow::Hunk{i}});
      continue;
    }
    switch (line->kind) {
      case LineKind::Context:
        flush();
        rows.push_back({DiffRow::Pair{i, i}});
        break;
      case LineKind::Added:
        added.push_back(i);
        break;
      case LineKind::Removed:
        // A removal after additions starts a new block: removed a, added b, removed c gives the
        // rows (a, b) and (c, none).
        if (!added.empty())
          flush();
        removed.push_back(i);
        break;
    }
  }
  // No context line or header need follow the last run, so it is emitted here.
  flush();
  return rows;
}

}  // namespace quorvel::project
