#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <QColor>
#include <QRectF>
#include <QWidget>

#include "agent_records/provider.h"
#include "base/error.h"
#include "core/connection.h"
#include "terminal/grid.h"
#include "terminal_engine/engine.h"
#include "theme/palette.h"

class QTimer;

namespace quorvel::terminal {

namespace event {
// The automatic title may have changed.
struct Title {
  std::string title;
};
// The status text changed.
struct Status {};
// Output was fed to the screen.
struct Output {};
// The user's input was sent to the runtime.
struct Input {};
// The runtime terminal is gone for good.
struct Closed {};
}  // namespace event

using TerminalEvent =
    std::variant<event::Title, event::Status, event::Output, event::Input, event::Closed>;

// One live terminal: a terminal tab, the dock's terminal or an agent's own terminal. It owns a
// terminal engine and one framed runtime connection and sits between them: output is fed to the
// engine and acknowledged, the engine's answers go back, and keys, text, pastes, dropped files,
// the mouse and focus changes go to the runtime. Dropping the view detaches from the runtime
// terminal without killing it. Main thread only.
class TerminalView final : public QWidget {
  Q_OBJECT
 public:
  // Creates the engine in the theme's colours and connects: to `address` when given, else to a
  // new runtime terminal in `cwd`. Fails only when the engine cannot be set up.
  static Result<TerminalView*> create(core::Config config, std::optional<std::string> address,
                                      std::filesystem::path cwd, theme::Theme theme,
                                      QWidget* parent = nullptr);
  ~TerminalView() override;

  // (Re)starts the runtime connection, replacing any earlier one.
  void connect();
  // Queues one input; a full or closed queue fails the view. False when it failed.
  bool send(core::Input input);
  // Sends typed input unless the program has exited or the connection failed.
  void input(std::string bytes);
  // Types `command` and Enter, or keeps it until the terminal is attached.
  void run(std::string_view command);
  // The same, recording the output from now on; gives the prompt the command follows.
  std::vector<std::string> run_recorded(std::string_view command);
  // Drops the recorded output and stops recording, also for a run still waiting to attach.
  void stop_recording();
  // Moves a chat draft into the agent's input box, or says why not.
  Result<> prefill_draft(agent::Provider kind, std::string_view text);
  // Whether a chat draft can be handed over now.
  bool accepts_draft(agent::Provider kind);
  // Asks for the runtime terminal to be killed; `Closed` follows.
  void kill();
  void set_theme(theme::Theme theme);
  // What lies under the view; an opaque colour lets the view paint its own background, so that
  // a frame repaints the changed rows and nothing under them. Main thread only.
  void set_backing(const QColor& colour);
  std::string auto_title();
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

  // A key press of the focused view; false when it passes on to the application.
  bool key_down(const terminal_engine::Keystroke& keystroke);
  // Sends one mouse report at a point in view coordinates, when the program tracks the mouse.
  void report_mouse(vt::mouse::Action action, std::uint8_t button, std::uint16_t modifiers,
                    QPointF position);

  const std::optional<std::string>& address() const { return address_; }
  const std::string& status() const { return status_; }
  bool exited() const { return exited_; }
  bool failed() const { return failed_; }
  bool kill_requested() const { return kill_requested_; }
  // Output recorded since the last recorded command run.
  const std::optional<std::string>& record() const { return record_; }
  theme::Theme theme() const { return theme_; }
  GridSize grid() const { return size_; }
  float cell_width() const { return cell_width_; }
  const QRectF& bounds() const { return bounds_; }
  const std::optional<Selection>& selection() const { return selection_; }
  const std::string& marked() const { return marked_; }
  bool draft_in_flight() const { return draft_in_flight_.has_value(); }
  terminal_engine::Engine& engine() { return engine_; }

 signals:
  void terminal_event(const quorvel::terminal::TerminalEvent& event);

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
  class StatusBar;

  TerminalView(terminal_engine::Engine engine, core::Config config,
               std::optional<std::string> address, std::filesystem::path cwd, theme::Theme theme,
               QWidget* parent);

  // Types the input held for a new shell's prompt.
  void type_pending();
  // Applies the events the connection has queued, in order.
  void drain();
  void apply(core::Event event);
  void emit_event(TerminalEvent event) { emit terminal_event(event); }
  // The agent's input-box test, leaving a user who scrolled back where they were.
  bool input_empty(agent::Provider kind);
  // The status bar and the mouse pointer follow the state; then a redraw of the whole view, or,
  // with `rows_only`, of the rows that changed once the queued events are applied.
  void changed(bool rows_only = false);
  // Takes the screen to paint and asks for the rows that differ from the last one.
  void refresh();
  // Drops the selection, redrawing only when there was one.
  void clear_selection();
  // Paints the rows that meet `exposed`, and the cursor.
  void paint_grid(QPainter& painter, const QRect& exposed);
  // Measures the cell and fits the grid into `bounds`; a new size goes to the engine and the
  // runtime.
  void layout_grid(const QRectF& bounds);
  // Where the grid goes in the widget: inside the padding, above the status bar.
  QRectF grid_area() const;
  vt::mouse::Size mouse_size() const;
  QPointF grid_point(QPointF position) const;
  void drop_files(const std::vector<std::filesystem::path>& paths);
  // Pastes the window system's primary selection (a middle click).
  void paste_selection(bool shift);

  std::optional<Selection> selection_;
  core::Config config_;
  std::filesystem::path cwd_;
  std::string status_ = "Connecting…";
  std::string marked_;
  std::string pending_input_;
  terminal_engine::Engine engine_;
  std::optional<std::string> address_;
  std::optional<std::string> record_;
  terminal_engine::Screen screen_;
  std::optional<QColor> backing_;
  std::optional<core::Connection> connection_;
  QRectF bounds_;
  float cell_width_ = 8.4f;
  GridSize size_;
  float wheel_remainder_ = 0;
  bool exited_ = false;
  bool failed_ = false;
  bool kill_requested_ = false;
  bool selecting_ = false;
  bool mouse_pressed_ = false;
  bool reset_record_on_attach_ = false;
  // A recorded run waits in `pending_input_` for the new shell's first quiet moment.
  bool awaiting_prompt_ = false;
  QTimer* prompt_timer_ = nullptr;
  bool drag_over_ = false;
  bool rows_changed_ = false;
  theme::Theme theme_;
  std::optional<agent::Provider> draft_in_flight_;
  // Since when a synchronized update holds the screen.
  std::optional<std::chrono::steady_clock::time_point> held_since_;
  // A drain is queued on the main thread; set by the connection's thread.
  std::atomic<bool> drain_posted_{false};
  StatusBar* status_bar_ = nullptr;
};

}  // namespace quorvel::terminal
