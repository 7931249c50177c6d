/*
 * Draws one frame of the terminal in layers: cell backgrounds with the selection over them, text
 * with its lines, the scrollback thumb, and last the cursor with the composition text. The order
 * matters, since a later layer covers an earlier one. The exposed area is first narrowed to a
 * range of rows, and runs() then splits each of these rows into stretches that take their look
 * from their first cell. Positions follow from the grid's origin, cell width and line height, so
 * text, lines and fills meet in the same cells.
 */
#include "ui/terminal/painter.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include <QGlyphRun>
#include <QPainter>
#include <QPainterPath>

#include "terminal/colors.h"
#include "ui/terminal/fonts.h"
#include "ui/widgets/color.h"

namespace quorvel::terminal {

namespace {

using terminal_engine::Cell;

QColor rgb(vt::Rgb c) {
  return QColor(c.r, c.g, c.b);
}

bool single_ascii_text(const std::string& text) {
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass as
  // ASCII.
  return text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x80;
}

QString qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The underline in its style (single, double, curly, dotted, dashed) and the strike-through of
// one run whose cells span `area`; `underline` and `strike` are their colours.
void paint_decoration(QPainter& painter, const Cell& cell, const QRectF& area, qreal baseline,
                      const QFontMetricsF& metrics, const QColor& underline, const QColor& strike) {
  const qreal thickness = std::max<qreal>(1, std::round(metrics.lineWidth()));
  const qreal left = area.left(), right = area.right();
  // The limit leaves room for the lower stroke of a double underline: in a 22-pixel line with
  // thickness 1, `under` is at most 20 pixels down and that stroke fills 21 to 22.
  const qreal under = std::min(area.top() + baseline + std::max<qreal>(metrics.underlinePos(), 1),
                               area.bottom() - 2 * thickness);
  painter.save();
  painter.setPen(Qt::NoPen);
  switch (cell.underline) {
    // No underline, but the strike-through below may still be due.
    case 0:
      break;
    case 2:
      painter.fillRect(QRectF(left, under - thickness, area.width(), thickness), underline);
      painter.fillRect(QRectF(left, under + thickness, area.width(), thickness), underline);
      break;
    case 3: {
      // A wave whose period is a third of the line height.
      QPainterPath wave;
      const qreal amplitude = 1.5 * thickness, period = std::max<qreal>(area.height() / 3, 4);
      wave.moveTo(left, under);
      // The last period may run past the right edge, and the clip cuts it there; restore() lifts
      // the clip again.
      for (qreal x = left; x < right; x += period) {
        wave.quadTo(x + period / 4, under - amplitude, x + period / 2, under);
        wave.quadTo(x + 3 * period / 4, under + amplitude, x + period, under);
      }
      painter.setClipRect(area);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.strokePath(wave, QPen(underline, thickness));
      break;
    }
    case 4:
    case 5: {
      // Dots are as long as their gaps, dashes 3 long with gaps of 2: at thickness 1 they repeat
      // every 2 and every 5 pixels. The last one is cut at the run's end.
      const qreal dash = cell.underline == 4 ? thickness : 3 * thickness;
      const qreal gap = cell.underline == 4 ? thickness : 2 * thickness;
      for (qreal x = left; x < right; x += dash + gap)
        painter.fillRect(QRectF(x, under, std::min(dash, right - x), thickness), underline);
      break;
    }
    default:
      painter.fillRect(QRectF(left, under, area.width(), thickness), underline);
      break;
  }
  if (cell.flags.strikethrough) {
    // strikeOutPos is measured upwards from the baseline, hence the minus.
    const qreal y = area.top() + baseline - metrics.strikeOutPos();
    painter.fillRect(QRectF(left, y, area.width(), thickness), strike);
  }
  painter.restore();
}

}  // namespace

void TerminalPainter::paint(QPainter& painter, const QRect& exposed, const Frame& frame) {
  const terminal_engine::Screen& screen = frame.screen;
  const GridGeometry& grid = frame.grid;
  const std::optional<Selection>& selection = frame.selection;
  const theme::Palette palette = theme::palette(frame.theme);
  const QPointF origin = grid.bounds.topLeft();
  const qreal cw = grid.cell_width;

  // Only the rows the paint event exposes: a frame of output asks for the rows it changed.
  const auto row_at = [&](qreal y) {
    // The clamp allows one past the last row, so an area below the grid gives an empty range.
    return static_cast<std::size_t>(std::clamp<qreal>(std::floor((y - origin.y()) / kLineHeight), 0,
                                                      static_cast<qreal>(screen.rows.size())));
  };
  const std::size_t top_row = row_at(exposed.top());
  // QRect's bottom is its last pixel row, so adding 1 makes the end exclusive. With the origin at
  // y = 6, pixels 44 to 65 fall in rows 1 and 2, and the range is 1 to 3.
  const std::size_t end_row = std::min(row_at(exposed.bottom()) + 1, screen.rows.size());

  // Backgrounds, then the selection over them.
  const QColor selection_fill = widgets::qcolor(palette.selection);
  for (std::size_t r = top_row; r < end_row; ++r) {
    const std::vector<Cell>& cells = *screen.rows[r];
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (cells[c].has_bg)
        painter.fillRect(grid.cell_rect(c, r), rgb(cells[c].bg));
      // The selection counts cells in one line across the rows: at 80 columns, row 2 column 5 is
      // 165.
      if (selection && selection->contains(r * grid.size.columns + c))
        painter.fillRect(grid.cell_rect(c, r), selection_fill);
    }
  }

  // Text in runs.
  const bool mark_selected = selection && palette.text_override.has_value();
  // Without an override, selected text keeps its own colours and this colour stays unused.
  const QColor selected_text =
      palette.text_override ? widgets::qcolor(*palette.text_override) : QColor();
  const float faint = faint_factor(frame.theme);
  const QFontMetricsF& font_metrics = fonts_.metrics();
  const qreal baseline = fonts_.baseline();
  for (std::size_t r = top_row; r < end_row; ++r) {
    const std::vector<Cell>& cells = *screen.rows[r];
    for (const Run& run : runs(cells, r, grid.size.columns, selection, mark_selected)) {
      const Cell& first = cells[run.column];
      QColor colour;
      if (mark_selected && run.selected) {
        colour = selected_text;
      } else {
        colour = rgb(first.fg);
        if (first.flags.faint)
          colour.setAlphaF(faint);
      }
      const QPointF at(origin.x() + run.column * cw, origin.y() + r * kLineHeight + baseline);
      painter.setPen(colour);
      // One byte per cell means plain ASCII: "hello" has 5 bytes in 5 cells, while "é" has 2 bytes
      // in one cell and goes to drawText.
      const bool ascii = run.text.size() == run.cells;
      if (ascii) {
        // Glyphs placed cell by cell, unshaped: no ligatures, no drift from the grid.
        const QRawFont& raw = fonts_.raw(first.flags.bold, first.flags.italic);
        QGlyphRun glyphs;
        glyphs.setRawFont(raw);
        glyphs.setGlyphIndexes(raw.glyphIndexesForString(qstring(run.text)));
        QList<QPointF> positions;
        positions.reserve(run.cells);
        // Offsets count from the run's start: at 8.4 pixels a cell, the third glyph sits at 16.8.
        for (std::uint16_t i = 0; i < run.cells; ++i)
          positions.append(QPointF(i * cw, 0));
        glyphs.setPositions(positions);
        painter.drawGlyphRun(at, glyphs);
      } else {
        painter.setFont(fonts_.font(first.flags.bold, first.flags.italic));
        painter.drawText(at, qstring(run.text));
      }
      // Decorations are drawn here, in grid coordinates: Qt's own place them relative to the
      // painter's origin instead of the run (far off the text in a view that is not at 0, 0).
      if (first.underline != 0 || first.flags.strikethrough) {
        // A wide character's line covers its spacer cell too.
        std::size_t span = run.cells;
        if (!single_ascii_text(run.text)) {
          while (run.column + span < cells.size() && cells[run.column + span].spacer)
            ++span;
        }
        QColor line = colour;
        // An underline colour that does not resolve leaves the text's colour. The strike-through
        // keeps the text's colour in either case.
        if (first.underline_color.kind != 0 && !(mark_selected && run.selected)) {
          if (auto c = frame.terminal.resolve(first.underline_color))
            line = rgb(*c);
        }
        paint_decoration(painter, first,
                         QRectF(at.x(), origin.y() + r * kLineHeight, static_cast<qreal>(span) * cw,
                                kLineHeight),
                         baseline, font_metrics, line, colour);
      }
    }
  }

  // Where the view stands in the scrollback, while it is scrolled back.
  const vt::Terminal& terminal = frame.terminal;
  if (const std::size_t back = terminal.viewport_offset(); back > 0) {
    const double history = static_cast<double>(terminal.scrollback_lines());
    const double total = history + grid.size.rows;
    const qreal track = grid.bounds.height();
    // With 76 lines of history, 24 rows and a track of 528 pixels, the thumb is 528 * 24 / 100 =
    // 126.72 pixels. The minimum of 16 keeps it visible in a long history.
    const qreal thumb = std::max<qreal>(track * grid.size.rows / total, 16);
    // The thumb travels over the track less its own length: it is at the top when `back` equals
    // the history and nears the bottom as `back` falls. The division relies on an offset above 0
    // occurring only with some history.
    const qreal top = (track - thumb) * (history - static_cast<double>(back)) / history;
    QColor fill = widgets::qcolor(palette.text_secondary);
    fill.setAlphaF(0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.setRenderHint(QPainter::Antialiasing);
    // The thumb lies in the 6-pixel padding, 1 to 5 pixels right of the grid, and so covers no
    // cell.
    painter.drawRoundedRect(
        QRectF(grid.bounds.right() + kGridPadding - 5, grid.bounds.top() + top, 4, thumb), 2, 2);
    painter.setRenderHint(QPainter::Antialiasing, false);
  }

  // The bar cursor and the composition text at it.
  if (frame.cursor && screen.cursor) {
    const QRectF cell = grid.cell_rect(screen.cursor->column, screen.cursor->row);
    painter.fillRect(QRectF(cell.topLeft(), QSizeF(2, kLineHeight)),
                     widgets::qcolor(palette.text_strong));
    if (!frame.marked.empty()) {
      painter.setFont(fonts_.font(false, false));
      painter.setPen(widgets::qcolor(palette.accent_text));
      // The composition text is drawn over the cells from the cursor on, on the row's own
      // baseline; the screen's cells are not changed.
      painter.drawText(QPointF(cell.x(), cell.y() + baseline), qstring(frame.marked));
    }
  }
}

}  // namespace quorvel::terminal
