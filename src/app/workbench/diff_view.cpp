/*
 * Paints source text and diffs row by row and provides the horizontal scrollbar for wide diffs.
 * The panes and the scrollbar share a scroll handle whose x and y are zero or negative: moving
 * right or down makes them smaller. Setting a view fixes the font, row height and scroll ranges,
 * and painting then draws the visible rows from that handle. Shaped lines are kept as pictures by
 * row, so scrolling redraws them without laying out text again.
 */
#include "app/workbench/diff_view.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextCharFormat>

#include "ui/widgets/color.h"

namespace quorvel::app::workbench {

namespace {

// Sizes outside 11 to 20 are pulled in. The measures below and the font itself use this value plus
// one, so they must all go through here to agree.
int clamped(std::uint8_t font_size) {
  return std::clamp<int>(font_size, 11, 20);
}

// Zero has one digit as well: 0 gives 1, 999 gives 3 and 1000 gives 4.
std::size_t digits(std::size_t n) {
  std::size_t count = 1;
  while (n >= 10) {
    n /= 10;
    ++count;
  }
  return count;
}

QColor tinted(const theme::Color& colour) {
  return widgets::qcolor(colour);
}

}  // namespace

// Scales the line height with the font and rounds to whole pixels. Size 14 gives 15 * 22 / 15 =
// 22, and size 11 gives 17.6, rounded to 18.
int row_height(std::uint8_t font_size) {
  return static_cast<int>(std::lround((clamped(font_size) + 1) * 22.0 / 15.0));
}

// Counts below 999 are treated as 999, so short files share a three-digit gutter. At size 14 that
// is 3 * 15 * 0.6 + 20 = 47, and 1000 lines widen it to 56.
double gutter_width(std::size_t lines, std::uint8_t font_size) {
  return static_cast<double>(digits(std::max<std::size_t>(lines, 999))) * (clamped(font_size) + 1) *
             0.6 +
         20;
}

// An estimate from bytes, not characters, so a two-byte letter counts twice. At size 14, 10 bytes
// come to 90 pixels.
double text_width(std::size_t bytes, std::uint8_t font_size) {
  return static_cast<double>(bytes) * (clamped(font_size) + 1) * 0.6;
}

// Here most is the hidden distance and offset runs from 0 down to -most. With track 200, visible
// 400, most 600 and offset -300, the width is 200 * 400 / 1000 = 80, the travel 120 and the left
// edge 60. Nothing is returned when there is nothing to scroll or no room to move.
std::optional<Thumb> thumb(double track, double visible, double most, double offset) {
  if (most <= 0)
    return std::nullopt;
  double width = track * visible / (most + visible);
  if (width <= 24)
    width = 24;
  // Comes after the minimum of 24, so on a very narrow track the thumb fills it, the travel
  // becomes 0 and no thumb is given.
  if (width > track)
    width = track;
  const double travel = track - width;
  if (travel <= 0)
    return std::nullopt;
  return Thumb{width, travel, travel * (-offset / most)};
}

// The inverse of the thumb's position. With x 100, grab 40, travel 120 and most 600, it gives -600
// * 60 / 120 = -300. The clamp keeps a pointer beyond the track at either end, and the division
// relies on thumb never giving a travel of 0.
double offset_at(double x, double grab, const Thumb& at, double most) {
  return -most * std::clamp((x - grab) / at.travel, 0.0, 1.0);
}

DiffScrollbar::DiffScrollbar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("diff-horizontal-scroll"));
  setAccessibleName(QStringLiteral("Scroll diff horizontally"));
  setFixedHeight(12);
  setFocusPolicy(Qt::StrongFocus);
}

// The scroll handle and the drag state are shared, so they live on outside this widget. The offset
// is used as it stands and is not brought into the new range here.
void DiffScrollbar::set_state(ScrollHandle scroll, std::shared_ptr<Pan> pan, double visible,
                              double most, const theme::Palette& palette) {
  scroll_ = std::move(scroll);
  pan_ = std::move(pan);
  visible_ = visible;
  most_ = most;
  palette_ = palette;
  update();
}

// Stores the offset before calling the listener, so the listener reads the new value from the
// shared handle. Nothing is clamped here; the callers pass offsets already in range.
void DiffScrollbar::move_to(double offset) {
  if (!scroll_)
    return;
  scroll_->x = offset;
  update();
  if (moved_)
    moved_();
}

void DiffScrollbar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = tinted(palette_.overlay_1);
  painter.fillRect(rect(), fill);
  if (hasFocus()) {
    painter.setPen(QPen(tinted(palette_.accent), 1));
    // The half-pixel inset keeps the one-pixel outline wholly inside the widget.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }
  if (!scroll_)
    return;
  const std::optional<Thumb> at = thumb(width(), visible_, most_, scroll_->x);
  if (!at)
    return;
  painter.setPen(Qt::NoPen);
  painter.setBrush(tinted(palette_.text_secondary));
  painter.drawRoundedRect(QRectF(at->left, 2, at->width, height() - 4), 3, 3);
}

void DiffScrollbar::mousePressEvent(QMouseEvent* event) {
  const std::optional<Thumb> at =
      scroll_ ? thumb(width(), visible_, most_, scroll_->x) : std::nullopt;
  if (event->button() != Qt::LeftButton || !at || !pan_) {
    event->ignore();
    return;
  }
  const double x = event->position().x();
  const bool on_thumb = x >= at->left && x <= at->left + at->width;
  // A press on the thumb keeps the point that was grabbed; a press elsewhere brings the thumb's
  // middle to the pointer. With left 60 and width 80, pressing at 70 gives grab 10 and moves
  // nothing, while pressing at 190 gives grab 40 and lands at the far end.
  pan_->grab = on_thumb ? x - at->left : at->width / 2;
  pan_->dragging = true;
  // Moves and the release are followed anywhere in the window until the drag ends.
  qApp->installEventFilter(this);
  move_to(offset_at(x, pan_->grab, *at, most_));
  event->accept();
}

// Sees events for the whole application while installed, so anything unrelated to the drag is
// passed on.
bool DiffScrollbar::eventFilter(QObject* watched, QEvent* event) {
  if (!pan_ || !pan_->dragging)
    return QWidget::eventFilter(watched, event);
  if (event->type() == QEvent::MouseMove) {
    auto* move = static_cast<QMouseEvent*>(event);
    // A move without the left button means the release went unseen. The drag ends here, and the
    // move still reaches its own widget.
    if (!(move->buttons() & Qt::LeftButton)) {
      pan_->dragging = false;
      qApp->removeEventFilter(this);
      return false;
    }
    if (const std::optional<Thumb> at = thumb(width(), visible_, most_, scroll_->x)) {
      // The event may belong to another widget, so its local position is of no use and the global
      // one is mapped to this bar.
      const double x = mapFromGlobal(move->globalPosition()).x();
      move_to(offset_at(x, pan_->grab, *at, most_));
    }
    // Moves are consumed during the drag so that widgets under the pointer do not react to them.
    return true;
  }
  if (event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    pan_->dragging = false;
    qApp->removeEventFilter(this);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// Arrow keys step by 40 and stop at the ends: Left from -20 gives 0, and with most 600 Right from
// -580 gives -600. Other keys are ignored so that a parent can handle them.
void DiffScrollbar::keyPressEvent(QKeyEvent* event) {
  if (!scroll_) {
    event->ignore();
    return;
  }
  // A negative most would put the right-hand limit above 0, so it is raised to 0.
  const double most = std::max(0.0, most_);
  const double offset = scroll_->x;
  switch (event->key()) {
    case Qt::Key_Home:
      move_to(0);
      break;
    case Qt::Key_End:
      move_to(-most);
      break;
    case Qt::Key_Left:
      move_to(std::min(offset + 40, 0.0));
      break;
    case Qt::Key_Right:
      move_to(std::max(offset - 40, -most));
      break;
    default:
      event->ignore();
      return;
  }
  event->accept();
}

// The old and new sides have no horizontal bar of their own, and the old side has no vertical one
// either, so a pair shows a single vertical bar, on the new side. The other kinds get both bars
// when needed.
PaintedRows::PaintedRows(const QString& id, Kind kind, QWidget* parent)
    : QAbstractScrollArea(parent), kind_(kind) {
  setObjectName(id);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(kind == Kind::Old || kind == Kind::New ? Qt::ScrollBarAlwaysOff
                                                                      : Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(kind == Kind::Old ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  font_ = QFont(
      QStringList{QStringLiteral("JetBrainsMonoNL Nerd Font"), QStringLiteral("JetBrains Mono")});
}

// The kind must suit the view: a text shown as a diff kind, or a diff shown as code, has no rows
// and paints nothing. Inline counts diff lines, while the two sides count paired rows.
std::size_t PaintedRows::count() const {
  if (!view_)
    return 0;
  if (const View::Text* text = view_->text())
    return kind_ == Kind::Code ? text->lines.size() : 0;
  const View::Diff* diff = view_->diff();
  return kind_ == Kind::Inline ? diff->lines.size() : kind_ == Kind::Code ? 0 : diff->rows.size();
}

void PaintedRows::set_view(std::shared_ptr<const View> view, ScrollHandle scroll,
                           std::uint8_t font_size, const theme::Palette& palette,
                           double content_width) {
  // Compared before the members are overwritten. The pictures have colours and font baked in, so a
  // change of view, palette or size makes them stale. Views are compared by pointer, so new
  // content needs a new view object.
  if (view != view_ || palette != palette_ || font_size != font_size_) {
    shaped_.clear();
    numbers_.clear();
  }
  view_ = std::move(view);
  scroll_ = std::move(scroll);
  palette_ = palette;
  font_size_ = font_size;
  row_height_ = workbench::row_height(font_size);
  font_.setPixelSize(clamped(font_size) + 1);
  char_width_ = QFontMetricsF(font_).horizontalAdvance(QLatin1Char('0'));
  std::size_t numbered = 0;
  if (view_)
    numbered = view_->text() ? view_->text()->lines.size() : view_->diff()->lines.size();
  gutter_ = gutter_width(numbered, font_size);
  content_width_ = content_width;
  // The ranges come first because a scrollbar clamps its value to its range; syncing earlier would
  // cut the position to the old content.
  set_ranges();
  sync_scroll();
  viewport()->update();
}

void PaintedRows::set_ranges() {
  // Computed in a wide type so that a large row count cannot overflow before the subtraction. 100
  // rows of 22 in a viewport of 600 give a range of 0 to 1600.
  const auto total = static_cast<long long>(count()) * row_height_;
  verticalScrollBar()->setRange(
      0, static_cast<int>(std::max<long long>(0, total - viewport()->height())));
  verticalScrollBar()->setSingleStep(row_height_);
  verticalScrollBar()->setPageStep(viewport()->height());
  horizontalScrollBar()->setRange(
      0, static_cast<int>(std::max(0.0, content_width_ - viewport()->width())));
}

void PaintedRows::sync_scroll() {
  if (!scroll_)
    return;
  // Setting the bars calls scrollContentsBy, which would write back rounded and clamped values.
  // The flag keeps the shared offsets as they were.
  syncing_ = true;
  verticalScrollBar()->setValue(static_cast<int>(std::lround(-scroll_->y)));
  horizontalScrollBar()->setValue(static_cast<int>(std::lround(-scroll_->x)));
  syncing_ = false;
  viewport()->update();
}

void PaintedRows::scrollContentsBy(int, int) {
  if (scroll_ && !syncing_) {
    scroll_->y = -verticalScrollBar()->value();
    // A pane without a horizontal bar leaves x alone; its bar's value must not replace the offset
    // shared with the separate scrollbar.
    if (horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
      scroll_->x = -horizontalScrollBar()->value();
  }
  viewport()->update();
}

void PaintedRows::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // A larger viewport shortens the ranges. If a bar's value is cut back by that, scrollContentsBy
  // passes the change on to the shared offset.
  set_ranges();
}

void PaintedRows::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), tinted(palette_.background));
  painter.setFont(font_);
  const int top = scroll_ ? static_cast<int>(std::lround(-scroll_->y)) : 0;
  // Rows share one height, so a division finds the first visible one. At top 50 and height 22 that
  // is row 2, drawn at y = 44 - 50 = -6, partly above the edge. The lower bound of 1 covers a row
  // height not yet set.
  const std::size_t first = static_cast<std::size_t>(std::max(0, top) / std::max(1, row_height_));
  const std::size_t rows = count();
  first_painted_ = first;
  painted_ = 0;
  // Shaped rows far from the view go.
  const std::size_t keep =
      static_cast<std::size_t>(viewport()->height() / std::max(1, row_height_)) + 64;
  // With 440 pixels and rows of 22, keep is 84, so at first row 200 the pictures for rows 116 to
  // 368 stay. The sum is on the left because an unsigned first - keep would wrap near the top.
  for (auto it = shaped_.begin(); it != shaped_.end();)
    it = it->first + keep < first || it->first > first + 2 * keep ? shaped_.erase(it)
                                                                  : std::next(it);
  for (std::size_t index = first; index < rows; ++index) {
    const int y = static_cast<int>(index) * row_height_ - top;
    if (y >= viewport()->height())
      break;
    paint_row(painter, index, y);
    ++painted_;
  }
}

// Returns the row's picture, making it on first use. The key is the row alone, so a row must stand
// for the same line until set_view clears the cache. The reference is for immediate drawing, as a
// later paint may erase the entry.
const QPixmap& PaintedRows::shaped(std::size_t row, const syntax::Line& line) {
  auto [kept, added] = shaped_.try_emplace(row);
  if (!added)
    return kept->second;
  // Runs are byte ranges of UTF-8; the layout counts UTF-16 units.
  const std::string& text = *line.text;
  QString shown;
  // Maps each byte to its UTF-16 position, with one extra slot for runs that end at the end of the
  // text. For "aéb", 4 bytes long, it holds 0, 1, 1, 2, 3.
  std::vector<int> unit_at(text.size() + 1, 0);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t next = at + 1;
    // Bytes of the form 10xxxxxx continue a character, so they are taken along and the character
    // is converted whole.
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xc0) == 0x80)
      ++next;
    for (std::size_t i = at; i < next; ++i)
      unit_at[i] = static_cast<int>(shown.size());
    shown += QString::fromUtf8(text.data() + at, static_cast<int>(next - at));
    at = next;
  }
  unit_at[text.size()] = static_cast<int>(shown.size());
  QList<QTextLayout::FormatRange> formats;
  QTextCharFormat plain;
  plain.setForeground(tinted(palette_.code.syntax.plain()));
  // Covers the whole line, so text outside the runs still gets the palette's plain colour.
  formats.append({0, static_cast<int>(shown.size()), plain});
  for (const syntax::Run& run : line.runs) {
    QTextCharFormat format;
    format.setForeground(tinted(run.style.color));
    if (run.style.bold)
      format.setFontWeight(QFont::Bold);
    format.setFontItalic(run.style.italic);
    format.setFontUnderline(run.style.underline);
    // Run ends beyond the text are cut to its length, which keeps the index within the map.
    const int start = unit_at[std::min(run.start, text.size())];
    formats.append({start, unit_at[std::min(run.end, text.size())] - start, format});
  }
  QTextLayout layout(shown, font_);
  layout.setFormats(formats);
  layout.beginLayout();
  QTextLine first = layout.createLine();
  layout.endLayout();
  const qreal ratio = devicePixelRatioF();
  const int width = std::max(1, static_cast<int>(std::ceil(first.naturalTextWidth())) + 2);
  // The picture is allocated in device pixels and then told its ratio, so drawing stays in logical
  // units. At ratio 2, a 100 by 22 line takes 200 by 44 pixels.
  QPixmap picture(QSize(width, row_height_) * ratio);
  picture.setDevicePixelRatio(ratio);
  picture.fill(Qt::transparent);
  {
    // The inner block ends the painter before the picture is moved into the cache; a pixmap must
    // not be moved while it is being painted on.
    QPainter painter(&picture);
    layout.draw(&painter, QPointF(0, (row_height_ - first.ascent() - first.descent()) / 2));
  }
  kept->second = std::move(picture);
  return kept->second;
}

// Text, numbers and markers start at the shared x offset and slide with it, while row backgrounds
// fill the viewport width whatever the offset.
void PaintedRows::paint_row(QPainter& painter, std::size_t index, int y) {
  const double shift = scroll_ ? scroll_->x : 0;
  const QRectF row(0, y, viewport()->width(), row_height_);
  const theme::Code& code = palette_.code;
  const auto number = [&](double x, std::optional<std::uint64_t> value) {
    if (!value)
      return;
    // Prepared texts are kept by number, so the old and new columns share them. set_view drops
    // them because they are laid out for one font.
    auto [kept, added] = numbers_.try_emplace(*value);
    if (added) {
      kept->second.setText(QString::number(*value));
      kept->second.prepare(QTransform(), font_);
    }
    const QSizeF size = kept->second.size();
    painter.setPen(tinted(code.gutter));
    // Right-aligned to 12 pixels before the gutter's end: with a gutter of 47, a number 27 wide
    // starts 8 pixels in.
    painter.drawStaticText(
        QPointF(x + gutter_ - 12 - size.width(), y + (row_height_ - size.height()) / 2),
        kept->second);
  };
  const auto styled = [&](double x, const syntax::Line& line) {
    const QPixmap& picture = shaped(index, line);
    painter.drawPixmap(QPointF(x, y), picture);
  };
  const auto hunk = [&](const std::string& text) {
    painter.fillRect(row, tinted(palette_.overlay_2));
    painter.setPen(tinted(palette_.accent_text));
    painter.drawText(row.adjusted(12 + shift, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromStdString(text));
  };
  const auto tint = [&](project::LineKind kind) {
    if (kind == project::LineKind::Added)
      painter.fillRect(row, tinted(code.inserted_background));
    else if (kind == project::LineKind::Removed)
      painter.fillRect(row, tinted(code.deleted_background));
  };

  if (kind_ == Kind::Code) {
    number(shift, index + 1);
    styled(shift + gutter_, view_->text()->lines[index]);
    return;
  }
  const View::Diff& diff = *view_->diff();
  if (kind_ == Kind::Inline) {
    const project::DiffLine& line = diff.lines[index];
    if (const auto* header = line.header()) {
      hunk(header->text);
      return;
    }
    const project::DiffLine::Line& body = *line.line();
    tint(body.kind);
    // Two gutters come first, then a 16-pixel marker column, then the text. With a gutter of 47
    // and no scroll these start at 0, 47, 94 and 110. An added or removed line may lack one
    // number, and that column then stays empty.
    number(shift, body.old);
    number(shift + gutter_, body.new_);
    painter.setPen(tinted(code.gutter));
    const QString marker = body.kind == project::LineKind::Added     ? QStringLiteral("+")
                           : body.kind == project::LineKind::Removed ? QStringLiteral("-")
                                                                     : QString();
    painter.drawText(QRectF(shift + 2 * gutter_, y, 16, row_height_), Qt::AlignCenter, marker);
    // A removed line takes its text from the old side, added and unchanged lines from the new one.
    // Both sides are indexed by position in the diff, not by line number in the file.
    const auto& side = body.kind == project::LineKind::Removed ? diff.old : diff.new_;
    if (side[index])
      styled(shift + 2 * gutter_ + 16, *side[index]);
    return;
  }
  const project::DiffRow& pair = diff.rows[index];
  if (const auto* header = std::get_if<project::DiffRow::Hunk>(&pair.value)) {
    hunk(diff.lines[header->line].header()->text);
    return;
  }
  const auto& both = std::get<project::DiffRow::Pair>(pair.value);
  // The row has a line on this side or a gap where the other side has no counterpart. A gap is
  // filled plainly so that both panes stay level.
  const std::optional<std::size_t> at = kind_ == Kind::Old ? both.old : both.new_;
  if (!at) {
    painter.fillRect(row, tinted(palette_.overlay_1));
    return;
  }
  // The pair's index points into the diff's lines and must name a body line, since a hunk header
  // has none to dereference.
  const project::DiffLine::Line& body = *diff.lines[*at].line();
  tint(body.kind);
  number(shift, kind_ == Kind::Old ? body.old : body.new_);
  const auto& side = kind_ == Kind::Old ? diff.old : diff.new_;
  if (side[*at])
    styled(shift + gutter_, *side[*at]);
}

}  // namespace quorvel::app::workbench
