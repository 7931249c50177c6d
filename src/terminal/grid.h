#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "terminal_engine/engine.h"

// The terminal grid as the view lays it out and reads it: sizes, cells under the pointer, the
// selection and the text runs the painter draws. Plain values; any thread.
namespace quorvel::terminal {

inline constexpr float kLineHeight = 22;
inline constexpr std::uint16_t kMaxColumns = 1000, kMaxRows = 500;

struct GridSize {
  std::uint16_t columns = 80, rows = 24;
  bool operator==(const GridSize&) const = default;
};

// A measured cell width, or 1 when it is 1 or less.
float usable_cell_width(float measured);
// The grid that fits `width` by `height` pixels: at least 2 columns and 1 row, at most 1000 by
// 500.
GridSize grid_size(float width, float height, float cell_width);
// The linear index (row × columns + column) of the cell under a point given relative to the
// grid's origin, clamped to the grid.
std::size_t cell_index(float x, float y, float cell_width, GridSize size);

// Selected cells as two linear indices; every cell between them, both included, is selected.
struct Selection {
  std::size_t anchor = 0, head = 0;
  bool contains(std::size_t index) const;
  bool operator==(const Selection&) const = default;
};

// The selected text for the clipboard: per row the selected cells that are not spacers (an
// empty cell is a space), rows without a selected cell left out, trailing white space removed,
// rows joined by "\n".
std::string selected_text(const terminal_engine::Screen& screen, const Selection& selection,
                          std::uint16_t columns);

// What a command run is typed after: up to three rows ending at the cursor's, the cursor's row
// cut at the cursor's column, trailing white space removed. None without a cursor.
std::vector<std::string> prompt_context(const terminal_engine::Screen& screen);

// One piece of a row drawn with one colour and style: a single cell, or a stretch of cells
// holding one ASCII character each and styled alike.
struct Run {
  std::uint16_t column = 0;  // of the first cell
  std::uint16_t cells = 0;
  std::string text;
  bool selected = false;  // of the first cell
};

// The runs of row `row`. `mark_selected`: a selection exists and the palette draws selected
// text in a colour of its own, so the selected state splits runs.
std::vector<Run> runs(const std::vector<terminal_engine::Cell>& cells, std::size_t row,
                      std::uint16_t columns, const std::optional<Selection>& selection,
                      bool mark_selected);

}  // namespace quorvel::terminal
