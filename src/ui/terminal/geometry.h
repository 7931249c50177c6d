#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include <QPointF>
#include <QRectF>

#include "terminal/grid.h"
#include "terminal_engine/vt.h"

namespace quorvel::terminal {

// Space between the view's edges and its grid.
inline constexpr int kGridPadding = 6;

// Where a view lays its grid out: the area in view coordinates, the cell width and the grid's
// size in cells. Plain values.
struct GridGeometry {
  QRectF bounds;
  float cell_width = 8.4f;
  GridSize size;

  // A point of the view relative to the grid's origin.
  QPointF grid_point(QPointF position) const { return position - bounds.topLeft(); }
  // The linear index of the cell under a point of the view, clamped to the grid.
  std::size_t cell_at(QPointF position) const {
    const QPointF at = grid_point(position);
    return cell_index(static_cast<float>(at.x()), static_cast<float>(at.y()), cell_width, size);
  }
  QRectF cell_rect(std::size_t column, std::size_t row) const {
    return QRectF(bounds.x() + static_cast<qreal>(column) * cell_width,
                  bounds.y() + static_cast<qreal>(row) * kLineHeight, cell_width, kLineHeight);
  }
  // The grid as mouse reports measure it: whole-pixel cells, no padding.
  vt::mouse::Size mouse_size() const {
    const auto cell = static_cast<std::uint32_t>(std::ceil(cell_width));
    return {cell * size.columns, static_cast<std::uint32_t>(size.rows * kLineHeight), cell,
            static_cast<std::uint32_t>(kLineHeight)};
  }
};

}  // namespace quorvel::terminal
