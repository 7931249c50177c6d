/*
 * Converts between pixels, cell positions and text for a terminal grid. A cell is addressed by one
 * linear index, so `cell_index`, `selected_text` and `runs` must be given the same column count
 * for a selection to hit the same cells.
 */
#include "terminal/grid.h"

#include <algorithm>
#include <cmath>

#include "base/utf8.h"

namespace quorvel::terminal {

namespace {

using terminal_engine::Cell;

// The cast matters where `char` is signed: a byte of 0x80 or more would be negative there and pass
// the test.
bool single_ascii(const Cell& cell) {
  return cell.text.size() == 1 && static_cast<unsigned char>(cell.text[0]) < 0x80;
}

bool same_look(const Cell& a, const Cell& b) {
  return a.fg == b.fg && a.flags == b.flags && a.fg_style == b.fg_style &&
         a.bg_style == b.bg_style && a.underline_color == b.underline_color &&
         a.underline == b.underline;
}

// Walks forward by whole characters, noting the byte offset after the last one that is not white
// space: "a b  " keeps 3 bytes, and a blank text keeps none.
void trim_end(std::string& text) {
  std::size_t keep = 0;
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = utf8::next(text, at);
    if (!utf8::is_whitespace(c))
      keep = at;
  }
  text.resize(keep);
}

// A row's text with spacers skipped and empty cells as spaces.
std::string row_text(const std::vector<Cell>& cells) {
  std::string out;
  for (const Cell& cell : cells) {
    if (cell.spacer)
      continue;
    out += cell.text.empty() ? std::string(" ") : cell.text;
  }
  return out;
}

}  // namespace

float usable_cell_width(float measured) {
  return measured <= 1 ? 1.0f : measured;
}

// With cells 10 wide, 805 by 600 gives 80 columns and 27 rows. Clamping before the cast keeps the
// value within 16 bits.
GridSize grid_size(float width, float height, float cell_width) {
  const auto fit = [](float length, float unit, float low, float high) {
    const float n = std::floor(std::max(length, 0.0f) / unit);
    return static_cast<std::uint16_t>(std::clamp(n, low, high));
  };
  return {fit(width, cell_width, 2, kMaxColumns), fit(height, kLineHeight, 1, kMaxRows)};
}

// Both counts must be at least 1. With cells 10 wide and 80 columns, the point (25, 50) is column
// 2, row 2, index 162.
std::size_t cell_index(float x, float y, float cell_width, GridSize size) {
  const auto clamp = [](float value, std::uint16_t count) {
    const float n = std::floor(value);
    return static_cast<std::size_t>(std::clamp(n, 0.0f, static_cast<float>(count - 1)));
  };
  const std::size_t column = clamp(x / cell_width, size.columns);
  const std::size_t row = clamp(y / kLineHeight, size.rows);
  return row * size.columns + column;
}

// The head may lie before the anchor, as after a backward drag.
bool Selection::contains(std::size_t index) const {
  return index >= std::min(anchor, head) && index <= std::max(anchor, head);
}

std::string selected_text(const terminal_engine::Screen& screen, const Selection& selection,
                          std::uint16_t columns) {
  std::vector<std::string> lines;
  for (std::size_t r = 0; r < screen.rows.size(); ++r) {
    const std::vector<Cell>& cells = *screen.rows[r];
    std::string line;
    bool any = false;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (!selection.contains(r * columns + c))
        continue;
      any = true;
      if (!cells[c].spacer)
        line += cells[c].text.empty() ? std::string(" ") : cells[c].text;
    }
    // A row whose selected cells are all blank still adds an empty line.
    if (!any)
      continue;
    trim_end(line);
    lines.push_back(std::move(line));
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0)
      out += '\n';
    out += lines[i];
  }
  return out;
}

std::vector<std::string> prompt_context(const terminal_engine::Screen& screen) {
  if (!screen.cursor || screen.cursor->row >= screen.rows.size())
    return {};
  const std::size_t cursor_row = screen.cursor->row;
  std::vector<std::string> lines;
  // The test avoids unsigned wrap-around on the first two rows.
  for (std::size_t r = cursor_row >= 2 ? cursor_row - 2 : 0; r <= cursor_row; ++r) {
    std::string line = row_text(*screen.rows[r]);
    // Cutting comes before trimming, so blanks just before the cursor go too.
    if (r == cursor_row)
      line = std::string(utf8::prefix(line, screen.cursor->column));
    trim_end(line);
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<Run> runs(const std::vector<Cell>& cells, std::size_t row, std::uint16_t columns,
                      const std::optional<Selection>& selection, bool mark_selected) {
  const auto selected = [&](std::size_t c) {
    return selection && selection->contains(row * columns + c);
  };
  std::vector<Run> out;
  for (std::size_t c = 0; c < cells.size();) {
    const Cell& first = cells[c];
    // Blank cells make no run, hence each run carries its own column.
    if (first.spacer || first.text.empty()) {
      ++c;
      continue;
    }
    Run run{static_cast<std::uint16_t>(c), 1, first.text, selected(c)};
    std::size_t next = c + 1;
    if (single_ascii(first)) {
      // Cells a, b, é, c of one look give the runs "ab", "é" and "c".
      while (next < cells.size() && !cells[next].spacer && single_ascii(cells[next]) &&
             same_look(cells[next], first) &&
             !(selection && mark_selected && selected(next) != run.selected)) {
        run.text += cells[next].text;
        ++run.cells;
        ++next;
      }
    }
    out.push_back(std::move(run));
    c = next;
  }
  return out;
}

}  // namespace quorvel::terminal
