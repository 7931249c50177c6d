#pragma once

#include <optional>
#include <string>

#include <QRect>

#include "terminal/grid.h"
#include "terminal_engine/engine.h"
#include "theme/palette.h"
#include "ui/terminal/geometry.h"

class QPainter;

namespace quorvel::terminal {

class TerminalFonts;

// Draws a terminal's screen cell by cell: backgrounds and the selection, text in runs with its
// decorations, where the view stands in the scrollback, and the bar cursor with the
// input-method composition at it. Main thread only.
class TerminalPainter final {
 public:
  explicit TerminalPainter(TerminalFonts& fonts) : fonts_(fonts) {}

  // What one paint shows.
  struct Frame {
    const terminal_engine::Screen& screen;
    const GridGeometry& grid;
    const std::optional<Selection>& selection;
    theme::Theme theme;
    // The bar cursor is drawn: the view has focus and the program has not exited.
    bool cursor = false;
    const std::string& marked;
    // Underline colours and the scrollback position are read from it.
    vt::Terminal& terminal;
  };

  // Paints the rows that meet `exposed`, and the cursor.
  void paint(QPainter& painter, const QRect& exposed, const Frame& frame);

 private:
  TerminalFonts& fonts_;
};

}  // namespace quorvel::terminal
