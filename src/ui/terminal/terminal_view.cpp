/*
 * Shows a session's screen in a widget and passes the user's input back to the session. When
 * output arrives, refresh() takes a snapshot through prepare(), turns the reported damage into a
 * region and asks for a paint; paintEvent() then takes a snapshot again before drawing. These
 * steps share grid_, screen_ and damage_, so the old cursor and geometry must be copied before
 * prepare() overwrites them. Sizes travel the other way, from layout_grid() to the session by way
 * of a zero timer. Keys, the mouse and drops go through input_, while committed input-method text
 * goes straight to the session.
 */
#include "ui/terminal/terminal_view.h"

#include <algorithm>
#include <cmath>

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QTimer>

#include "ui/terminal/status_bar.h"
#include "ui/widgets/color.h"

namespace quorvel::terminal {

namespace {

constexpr int kStatusHeight = 28;
constexpr std::chrono::milliseconds kFrame{8};

QString qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// The initialisers rely on the order of the members: selection_, grid_ and fonts_ are declared
// before input_ and painter_, so they are already built when they are handed over.
TerminalView::TerminalView(std::shared_ptr<Session> session, QWidget* parent)
    : QWidget(parent),
      session_(std::move(session)),
      input_(*this, *session_, selection_, grid_),
      painter_(fonts_) {
  setObjectName(QStringLiteral("terminal-view"));
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setMouseTracking(true);
  setAcceptDrops(true);
  setCursor(Qt::IBeamCursor);
  grid_.cell_width = fonts_.cell_width();
  grid_.size = session_->grid();
  status_bar_ = new TerminalStatusBar(
      [this] {
        session_->connect();
        update();
      },
      this);
  // The view registers only once the status bar exists, because the session's callbacks reach it
  // through sync_chrome().
  session_->set_viewer(this);
  sync_chrome();
}

TerminalView::~TerminalView() {
  // Another view may have taken over the session by now; its registration must not be removed.
  if (session_->viewer() == this)
    session_->set_viewer(nullptr);
}

void TerminalView::session_changed() {
  sync_chrome();
  update();
}

void TerminalView::rows_changed() {
  sync_chrome();
  refresh();
}

void TerminalView::screen_held(std::chrono::milliseconds limit) {
  // The later paint takes a new snapshot even if no output comes to ask for one. With the view as
  // context, the timer does nothing once the view is gone.
  QTimer::singleShot(limit, this, [this] { update(); });
}

void TerminalView::input_sent(bool repaint) {
  // clear() stands first so that the selection is dropped even when a repaint is wanted anyway;
  // the other way round, || would skip it.
  if (selection_.clear() || repaint)
    update();
}

void TerminalView::sync_chrome() {
  const bool shown = session_->exited() || session_->failed();
  status_bar_->set(qstring(session_->status()), session_->failed() && session_->address(),
                   theme::palette(session_->theme()));
  if (status_bar_->isVisible() != shown) {
    status_bar_->setVisible(shown);
    status_bar_->setGeometry(0, height() - kStatusHeight, width(), kStatusHeight);
  }
  const Qt::CursorShape pointer =
      session_->engine().terminal().is_mouse_tracking() ? Qt::PointingHandCursor : Qt::IBeamCursor;
  if (cursor().shape() != pointer)
    setCursor(pointer);
}

void TerminalView::layout_grid(const QRectF& bounds) {
  grid_.cell_width = fonts_.cell_width();
  grid_.bounds = bounds;
  const GridSize size = grid_size(static_cast<float>(bounds.width()),
                                  static_cast<float>(bounds.height()), grid_.cell_width);
  // A view off screen has no size of its own yet (a layout still to run, a status bar not
  // counted): a program sized to it would stay laid out for a few cells. It sizes the terminal
  // when it shows. A window still settling lays the view out a few times in one go; only the
  // size it settles at goes to the program, which would redraw for each.
  if (isVisible() && size != session_->grid() && !size_due_) {
    // While the flag is set, further layouts only update grid_.bounds and start no second timer.
    size_due_ = true;
    QTimer::singleShot(0, this, [this] {
      size_due_ = false;
      // The size is worked out again from grid_.bounds, which later layouts in the same turn may
      // have changed since the timer was started.
      const GridSize settled =
          grid_size(static_cast<float>(grid_.bounds.width()),
                    static_cast<float>(grid_.bounds.height()), grid_.cell_width);
      const std::string before = session_->status();
      // The view may have been hidden while the timer waited. The selection's ends are cell
      // indices read against a column count, so after a resize they would mark other cells.
      if (isVisible() &&
          session_->resize(settled, static_cast<std::uint32_t>(std::ceil(grid_.cell_width))))
        selection_.clear();
      grid_.size = session_->grid();
      if (session_->status() != before)
        session_changed();
      update();
    });
  }
  // Until the timer has run, the grid keeps the size the session really has, so the screen is not
  // drawn against a size the program does not know yet.
  grid_.size = session_->grid();
}

QRectF TerminalView::grid_area() const {
  // In a view 400 high the visible bar starts at 372, so the grid loses those 28 units. Without
  // the bar the whole height counts.
  const int bottom = status_bar_->isVisible() ? status_bar_->y() : height();
  return QRectF(kGridPadding, kGridPadding, std::max(width() - 2 * kGridPadding, 0),
                std::max(bottom - 2 * kGridPadding, 0));
}

const terminal_engine::Screen& TerminalView::prepare(const QRectF& bounds) {
  const std::string before = session_->status();
  layout_grid(bounds);
  // While a synchronized update holds the screen, the frame the program is still drawing stays
  // hidden.
  if (std::optional<terminal_engine::Screen> screen = session_->snapshot()) {
    // Without a snapshot screen_ keeps the last screen, and the damage is left in the engine until
    // a new screen is taken with it.
    screen_ = std::move(*screen);
    terminal_engine::Damage damage = session_->engine().take_damage();
    // Damage is added to what is already there, since prepare() can run more than once before
    // take_changes() empties it; replacing it would lose rows that still need painting.
    damage_.all = damage_.all || damage.all;
    damage_.rows.insert(damage_.rows.end(), damage.rows.begin(), damage.rows.end());
  }
  // Widgets are not rearranged while painting: the status bar follows on the next turn.
  if (session_->status() != before)
    QMetaObject::invokeMethod(
        this, [this] { session_changed(); }, Qt::QueuedConnection);
  return screen_;
}

// The argument is the cursor of the screen before the last prepare(), compared here with the one
// in screen_.
QRegion TerminalView::take_changes(const std::optional<terminal_engine::Cursor>& cursor) {
  const terminal_engine::Damage damage = std::exchange(damage_, {});
  if (damage.all)
    return QRegion(rect());
  const auto row_rect = [&](std::size_t r) {
    return QRect(0, static_cast<int>(std::floor(grid_.bounds.top() + r * kLineHeight)), width(),
                 static_cast<int>(std::ceil(kLineHeight)) + 1);
  };
  QRegion changed;
  for (const std::uint16_t r : damage.rows)
    changed += row_rect(r);
  // The bar cursor is painted over the text, so the row it left must be redrawn to remove it and
  // the row it reached to show it.
  if (cursor != screen_.cursor) {
    if (cursor)
      changed += row_rect(cursor->row);
    if (screen_.cursor)
      changed += row_rect(screen_.cursor->row);
  }
  return changed;
}

void TerminalView::refresh() {
  // A hidden view is painted whole when it is shown.
  if (!isVisible())
    return;
  // Copies, not references: prepare() replaces the screen and may change the grid.
  const std::optional<terminal_engine::Cursor> cursor = screen_.cursor;
  const GridSize size = grid_.size;
  const QRectF bounds = grid_.bounds;
  prepare(grid_area());
  QRegion changed = take_changes(cursor);
  // The reported rows are not enough when the grid moved or changed size, when the viewport offset
  // is above zero or while a composition is shown; the whole widget is painted then.
  if (grid_.size != size || grid_.bounds != bounds ||
      session_->engine().terminal().viewport_offset() > 0 || !marked_.empty())
    changed = rect();
  if (changed.isEmpty())
    return;
  // Output after a quiet moment (a typed key's echo) is painted at once, without waiting for
  // the next turn of the event loop; a stream is painted at most once a frame.
  if (std::chrono::steady_clock::now() - painted_ >= kFrame)
    repaint(changed);
  else
    update(changed);
}

void TerminalView::set_backing(const QColor& colour) {
  std::optional<QColor> backing;
  // A colour that is even slightly transparent counts as no backing, because what lies beneath
  // must then still be painted.
  if (colour.alpha() == 255)
    backing = colour;
  if (backing == backing_)
    return;
  backing_ = backing;
  // The attribute promises Qt that the view fills every exposed pixel itself, so it may be set
  // only while paintEvent() has a backing to fill with.
  setAttribute(Qt::WA_OpaquePaintEvent, backing_.has_value());
  update();
}

void TerminalView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The bar is placed before the layout, because grid_area() reads its position.
  status_bar_->setGeometry(0, height() - kStatusHeight, width(), kStatusHeight);
  const std::string before = session_->status();
  layout_grid(grid_area());
  if (session_->status() != before)
    session_changed();
}

void TerminalView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  if (backing_)
    for (const QRect& r : event->region())
      painter.fillRect(r, *backing_);
  if (drag_over_) {
    theme::Color fill = theme::palette(session_->theme()).surfaces[theme::kSelected];
    // The highlight is kept at least 80% opaque even where the theme's colour is fainter.
    fill.a = std::max(fill.a, 0.8f);
    painter.fillRect(rect(), widgets::qcolor(fill));
  }
  const std::optional<terminal_engine::Cursor> cursor = screen_.cursor;
  prepare(grid_area());
  // Rows that changed since the last look and lie outside this paint follow in the next one.
  if (const QRegion later = take_changes(cursor) - event->region(); !later.isEmpty())
    update(later);
  // The rectangle passed on bounds the exposed region and may take in rows between its parts; Qt
  // clips the drawing to the region itself.
  painter_.paint(painter, event->rect(),
                 {screen_, grid_, selection_.range(), session_->theme(),
                  hasFocus() && !session_->exited(), marked_, session_->engine().terminal()});
  painted_ = std::chrono::steady_clock::now();
}

// Both ranges are ignored: the new text replaces the whole composition.
void TerminalView::replace_and_mark_text_in_range(std::optional<Range>, std::string text,
                                                  std::optional<Range>) {
  marked_ = std::move(text);
  update();
}

std::optional<TerminalView::Range> TerminalView::marked_text_range() const {
  if (marked_.empty())
    return std::nullopt;
  // marked_ holds UTF-8, so its own size would be wrong here: "é" takes two bytes but counts as
  // one unit, and an emoji of four bytes counts as two.
  return Range{0, static_cast<std::size_t>(qstring(marked_).size())};
}

TerminalView::Range TerminalView::selected_text_range() const {
  const auto end = static_cast<std::size_t>(qstring(marked_).size());
  // An empty range at the end: the caret always stands after the composition.
  return {end, end};
}

std::string TerminalView::text_for_range(Range range, Range* adjusted) const {
  const QString text = qstring(marked_);
  const auto length = static_cast<std::size_t>(text.size());
  // Ranges past the text are cut to it. For a text of 5 units, {3, 9} becomes {3, 5} and {7, 9}
  // becomes {5, 5}, which gives an empty string. Limiting the start first also keeps the bounds of
  // the clamp in order.
  const std::size_t start = std::min(range.start, length);
  const std::size_t end = std::clamp(range.end, start, length);
  if (adjusted)
    *adjusted = {start, end};
  return text.mid(static_cast<qsizetype>(start), static_cast<qsizetype>(end - start)).toStdString();
}

// The range is ignored and the cursor's cell stands for it, which is where an input method can
// place its window. Without a cursor the result is an empty rectangle at the grid's corner.
QRectF TerminalView::bounds_for_range(Range) const {
  if (!screen_.cursor)
    return QRectF(grid_.bounds.topLeft(), QSizeF(0, 0));
  return grid_.cell_rect(screen_.cursor->column, screen_.cursor->row);
}

void TerminalView::unmark_text() {
  marked_.clear();
  update();
}

void TerminalView::replace_text_in_range(std::optional<Range>, std::string_view text) {
  marked_.clear();
  session_->type_text(text);
}

void TerminalView::inputMethodEvent(QInputMethodEvent* event) {
  // One event can carry both committed text and the next composition. The commit goes first
  // because it clears marked_; done last, it would wipe the new composition.
  if (!event->commitString().isEmpty())
    replace_text_in_range(std::nullopt, event->commitString().toStdString());
  if (event->preeditString().isEmpty())
    unmark_text();
  else
    replace_and_mark_text_in_range(std::nullopt, event->preeditString().toStdString(),
                                   std::nullopt);
  event->accept();
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const {
  switch (query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImCursorRectangle:
      return bounds_for_range(selected_text_range());
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection:
      return QString();
    case Qt::ImCursorPosition:
    // Both positions are 0 to agree with the empty surrounding text.
    case Qt::ImAnchorPosition:
      return 0;
    case Qt::ImHints:
      return static_cast<int>(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    default:
      return QWidget::inputMethodQuery(query);
  }
}

bool TerminalView::event(QEvent* event) {
  // The terminal takes its keys before the application's shortcuts see them, except those it
  // passes on.
  if (event->type() == QEvent::ShortcutOverride &&
      input_.takes_shortcut(*static_cast<QKeyEvent*>(event))) {
    // Accepting the override makes Qt deliver the key as an ordinary press, which reaches
    // keyPressEvent(), instead of running the shortcut.
    event->accept();
    return true;
  }
  return QWidget::event(event);
}

void TerminalView::keyPressEvent(QKeyEvent* event) {
  if (input_.key_press(*event))
    event->accept();
  else
    event->ignore();
}

void TerminalView::keyReleaseEvent(QKeyEvent* event) {
  if (input_.key_release(*event))
    event->accept();
  else
    QWidget::keyReleaseEvent(event);
}

// On false, QWidget::event() passes Tab and Backtab on to keyPressEvent() instead of moving the
// focus.
bool TerminalView::focusNextPrevChild(bool) {
  // Tab belongs to the program.
  return false;
}

void TerminalView::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  session_->focus(true);
  // The bar cursor is drawn only with focus, so it must be painted in here and out again in
  // focusOutEvent().
  update();
}

void TerminalView::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  session_->focus(false);
  update();
}

void TerminalView::mousePressEvent(QMouseEvent* event) {
  event->accept();
  input_.mouse_press(*event);
}

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  input_.mouse_move(*event);
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  input_.mouse_release(*event);
}

void TerminalView::wheelEvent(QWheelEvent* event) {
  event->accept();
  input_.wheel(*event);
}

void TerminalView::dragEnterEvent(QDragEnterEvent* event) {
  if (!TerminalInput::takes_drop(*event->mimeData()))
    return;
  event->acceptProposedAction();
  drag_over_ = true;
  update();
}

void TerminalView::dragLeaveEvent(QDragLeaveEvent* event) {
  QWidget::dragLeaveEvent(event);
  drag_over_ = false;
  update();
}

void TerminalView::dropEvent(QDropEvent* event) {
  // A drop ends the drag without a leave event, so the highlight's flag is cleared here as well.
  drag_over_ = false;
  event->acceptProposedAction();
  input_.drop(*event->mimeData());
}

}  // namespace quorvel::terminal
