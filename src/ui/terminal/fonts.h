#pragma once

#include <array>
#include <optional>

#include <QFont>
#include <QFontMetricsF>
#include <QRawFont>

namespace quorvel::terminal {

// The grid's font at 15 pixels, in its four weights and styles, and its measures: the width of
// a cell and where the baseline sits in the 22-pixel line. Main thread only.
class TerminalFonts final {
 public:
  TerminalFonts();

  QFont font(bool bold, bool italic) const;
  // The same as raw glyphs, for runs placed cell by cell.
  const QRawFont& raw(bool bold, bool italic);
  const QFontMetricsF& metrics() const { return metrics_; }
  // At least 1 pixel.
  float cell_width() const { return cell_width_; }
  qreal baseline() const { return baseline_; }

 private:
  QFontMetricsF metrics_;
  float cell_width_;
  qreal baseline_;
  std::array<std::optional<QRawFont>, 4> raw_;
};

}  // namespace quorvel::terminal
