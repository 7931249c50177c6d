#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include <QAbstractScrollArea>
#include <QFont>
#include <QPixmap>
#include <QStaticText>
#include <QTextLayout>
#include <QWidget>

#include "app/workbench/inspector.h"
#include "app/workbench/view.h"
#include "theme/palette.h"

class QPainter;

namespace quorvel::app::workbench {

// Row height and gutter of the code and diff views for a text size: the size is clamped to
// 11..20 first.
int row_height(std::uint8_t font_size);
double gutter_width(std::size_t lines, std::uint8_t font_size);
// The estimated width of `bytes` bytes of text: 0.6 em per byte.
double text_width(std::size_t bytes, std::uint8_t font_size);

// The horizontal scrollbar's thumb for a track of width `track`, the lists' visible width
// `visible` and their maximum offset `most` (> 0): its width, its travel and its left edge.
struct Thumb {
  double width = 0;
  double travel = 0;
  double left = 0;  // from the track's left edge
};
std::optional<Thumb> thumb(double track, double visible, double most, double offset);
// The offset for a pointer at `x` (from the track's left edge) holding the thumb at `grab`.
double offset_at(double x, double grab, const Thumb& thumb, double most);

// The side-by-side diff's horizontal scrollbar ("diff-horizontal-scroll"): a painted, focusable
// track over the document's shared scroll position. A press moves the thumb under the pointer, a
// drag goes on outside the control and ends on a move without the button, and Home, End, Left
// and Right move by the ends or by 40 pixels. Main thread only.
class DiffScrollbar final : public QWidget {
  Q_OBJECT
 public:
  explicit DiffScrollbar(QWidget* parent = nullptr);
  // The shared position and drag, what the lists show of their content, and the colours.
  void set_state(ScrollHandle scroll, std::shared_ptr<Pan> pan, double visible, double most,
                 const theme::Palette& palette);
  // Called when the offset changed, so the lists follow.
  void set_on_scroll(std::function<void()> moved) { moved_ = std::move(moved); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void move_to(double offset);

  ScrollHandle scroll_;
  std::shared_ptr<Pan> pan_;
  double visible_ = 0;
  double most_ = 0;
  theme::Palette palette_;
  std::function<void()> moved_;
};

// One list of uniform rows painted from the shared view: no widget per row, only the rows in
// view are painted. The code view, the inline diff and each side of the side-by-side diff.
// Main thread only.
class PaintedRows final : public QAbstractScrollArea {
  Q_OBJECT
 public:
  enum class Kind : std::uint8_t { Code, Inline, Old, New };
  PaintedRows(const QString& id, Kind kind, QWidget* parent = nullptr);

  void set_view(std::shared_ptr<const View> view, ScrollHandle scroll, std::uint8_t font_size,
                const theme::Palette& palette, double content_width);
  std::size_t count() const;
  int row_height() const { return row_height_; }
  double gutter() const { return gutter_; }
  // The rows painted by the last paint.
  std::size_t first_painted() const { return first_painted_; }
  std::size_t painted() const { return painted_; }
  void sync_scroll();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void paint_row(QPainter& painter, std::size_t index, int y);
  void set_ranges();
  // The drawn text of a highlighted line, kept while its row is near the view: drawing a
  // layout with its colour ranges costs far more than drawing its picture.
  const QPixmap& shaped(std::size_t row, const syntax::Line& line);

  Kind kind_;
  std::shared_ptr<const View> view_;
  ScrollHandle scroll_;
  theme::Palette palette_;
  QFont font_;
  std::uint8_t font_size_ = 14;
  int row_height_ = 22;
  double gutter_ = 0;
  double content_width_ = 0;
  double char_width_ = 8;
  std::size_t first_painted_ = 0;
  std::size_t painted_ = 0;
  bool syncing_ = false;
  std::unordered_map<std::size_t, QPixmap> shaped_;
  std::unordered_map<std::uint64_t, QStaticText> numbers_;
};

}  // namespace quorvel::app::workbench
