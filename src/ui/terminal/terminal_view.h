#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <QColor>
#include <QRectF>
#include <QRegion>
#include <QWidget>

#include "terminal/grid.h"
#include "terminal/session.h"
#include "terminal_engine/engine.h"
#include "ui/terminal/fonts.h"
#include "ui/terminal/geometry.h"
#include "ui/terminal/input.h"
#include "ui/terminal/painter.h"
#include "ui/terminal/selection.h"

class QTimer;

namespace quorvel::terminal {

class TerminalStatusBar;

// The display of one terminal session: it lays the grid out, paints the session's screen and
// turns keys, the mouse, pastes, drops, focus and input-method text into the session's input.
// The session keeps the terminal; a view can go and another come for the same session. Main
// thread only.
class TerminalView final : public QWidget, private Session::Viewer {
  Q_OBJECT
 public:
  explicit TerminalView(std::shared_ptr<Session> session, QWidget* parent = nullptr);
  ~TerminalView() override;

  Session& session() const { return *session_; }
  // What lies under the view; an opaque colour lets the view paint its own background, so that
  // a frame repaints the changed rows and nothing under them.
  void set_backing(const QColor& colour);
  // Lays out the grid in `bounds` (view coordinates) and takes the snapshot to paint.
  const terminal_engine::Screen& prepare(const QRectF& bounds);

  // Input-method composition. Ranges count UTF-16 units of the composition text; the
  // terminal's own content is never offered.
  struct Range {
    std::size_t start = 0, end = 0;
    bool operator==(const Range&) const = default;
  };
  void replace_and_mark_text_in_range(std::optional<Range> range, std::string text,
                                      std::optional<Range> selection);
  std::optional<Range> marked_text_range() const;
  Range selected_text_range() const;
  std::string text_for_range(Range range, Range* adjusted = nullptr) const;
  QRectF bounds_for_range(Range range) const;
  void unmark_text();
  void replace_text_in_range(std::optional<Range> range, std::string_view text);

  float cell_width() const { return grid_.cell_width; }
  const QRectF& bounds() const { return grid_.bounds; }
  const std::optional<Selection>& selection() const { return selection_.range(); }
  const std::string& marked() const { return marked_; }

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void session_changed() override;
  void rows_changed() override;
  void screen_held(std::chrono::milliseconds limit) override;
  void input_sent(bool repaint) override;

  // The status bar and the mouse pointer follow the session.
  void sync_chrome();
  // Takes the screen to paint and asks for the rows that changed since the last one.
  void refresh();
  // Where the rows the engine reported changed, and the cursor's old and new rows, lie; the
  // report is taken.
  QRegion take_changes(const std::optional<terminal_engine::Cursor>& cursor);
  // Measures the cell and fits the grid into `bounds`; a new size goes to the session.
  void layout_grid(const QRectF& bounds);
  // Where the grid goes in the widget: inside the padding, above the status bar.
  QRectF grid_area() const;

  std::shared_ptr<Session> session_;
  TerminalFonts fonts_;
  GridGeometry grid_;
  TerminalSelection selection_;
  TerminalInput input_;
  TerminalPainter painter_;
  std::string marked_;
  terminal_engine::Screen screen_;
  // Rows changed in the screens taken since the last repaint was asked for.
  terminal_engine::Damage damage_;
  std::chrono::steady_clock::time_point painted_;
  // The grid's new size goes to the session once the layout has settled.
  bool size_due_ = false;
  std::optional<QColor> backing_;
  bool drag_over_ = false;
  TerminalStatusBar* status_bar_ = nullptr;
};

}  // namespace quorvel::terminal
