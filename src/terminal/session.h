#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "agent_records/provider.h"
#include "base/error.h"
#include "core/connection.h"
#include "terminal/grid.h"
#include "terminal_engine/engine.h"
#include "theme/palette.h"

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

class Session;

// A listener's place on a session; destroying the handle ends the listening.
class Subscription {
 public:
  Subscription() = default;
  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&& other) noexcept;
  ~Subscription();
  void reset();

  struct Listeners;

 private:
  friend class Session;
  Subscription(std::weak_ptr<Listeners> listeners, std::uint64_t id)
      : listeners_(std::move(listeners)), id_(id) {}
  std::weak_ptr<Listeners> listeners_;
  std::uint64_t id_ = 0;
};

// One live terminal: a terminal tab, the dock's terminal or an agent's own terminal. It owns a
// terminal engine and one framed runtime connection and sits between them: output is fed to the
// engine and acknowledged, the engine's answers go back, and input goes to the runtime. Views
// come and go over it; dropping the session detaches from the runtime terminal without killing
// it. Main thread only, except where a function says otherwise.
class Session final {
 public:
  // The thread the session lives on, as the session needs it: wake-ups from the connection's
  // thread and one timer.
  class Loop {
   public:
    virtual ~Loop() = default;
    // Any thread. Runs `step` on the session's thread soon; never once the loop is gone.
    virtual void post(std::function<void()> step) = 0;
    // Runs `step` on the session's thread `delay` from now; never once the loop is gone.
    virtual void post_after(std::chrono::milliseconds delay, std::function<void()> step) = 0;
    // Runs `step` once, `delay` from now, in place of what an earlier call set; an empty `step`
    // only cancels that.
    virtual void set_timer(std::chrono::milliseconds delay, std::function<void()> step) = 0;
  };

  // What the view showing the session is told.
  class Viewer {
   public:
    virtual ~Viewer() = default;
    // The status, an exit or failure, the theme or the mouse modes changed: the whole view
    // follows.
    virtual void session_changed() = 0;
    // Output changed the screen; once for all the output taken in one turn.
    virtual void rows_changed() = 0;
    // Output began a synchronized update, which holds the screen for `limit` at most.
    virtual void screen_held(std::chrono::milliseconds limit) = 0;
    // Input went to the program: the selection goes. `repaint`: the view repaints in any case
    // (the viewport moved back to the bottom, or a draft went in).
    virtual void input_sent(bool repaint) = 0;
  };

  // Creates the engine in the theme's colours and connects: to `address` when given, else to a
  // new runtime terminal in `cwd`. Fails only when the engine cannot be set up.
  static Result<std::shared_ptr<Session>> create(core::Config config,
                                                 std::optional<std::string> address,
                                                 std::filesystem::path cwd, theme::Theme theme,
                                                 std::unique_ptr<Loop> loop);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  [[nodiscard]] Subscription subscribe(std::function<void(const TerminalEvent&)> listener);
  // The view that shows the session now, or none.
  void set_viewer(Viewer* viewer) { viewer_ = viewer; }
  Viewer* viewer() const { return viewer_; }

  // (Re)starts the runtime connection, replacing any earlier one.
  void connect();
  // Queues one input; a full or closed queue fails the session. False when it failed.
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
  std::string auto_title();

  // A key press encoded for the program and sent as typed input; an encoding failure becomes
  // the status.
  void key(const terminal_engine::Keystroke& keystroke);
  // A key release, for a program that asked for them.
  void key_release(const terminal_engine::Keystroke& keystroke);
  // Committed text from the keyboard or an input method.
  void type_text(std::string_view text);
  // Pasted text, bracketed when the program asked for it.
  void paste(std::string_view text);
  // One mouse report at a grid position in pixels; true when the program took it.
  bool mouse(vt::mouse::Action action, std::uint8_t button, std::uint16_t modifiers,
             const vt::mouse::Size& size, float x, float y);
  // Wheel turns: reported to a program that tracks the mouse, else the viewport scrolls.
  void wheel(std::int32_t lines, const vt::mouse::Size& size, float x, float y);
  void focus(bool focused);
  // The status line reads `text`; `announce` tells the listeners.
  void set_status(std::string text, bool announce);

  // The grid the view lays out; a new size goes to the engine and the runtime. True when the
  // size changed.
  bool resize(GridSize size, std::uint32_t cell_width);
  // The screen to paint: none while a synchronized update holds the last one, or when it
  // cannot be taken (which fails the session).
  std::optional<terminal_engine::Screen> snapshot();

  const std::optional<std::string>& address() const { return address_; }
  const std::string& status() const { return status_; }
  bool exited() const { return exited_; }
  bool failed() const { return failed_; }
  bool kill_requested() const { return kill_requested_; }
  // Output recorded since the last recorded command run.
  const std::optional<std::string>& record() const { return record_; }
  theme::Theme theme() const { return theme_; }
  GridSize grid() const { return size_; }
  bool draft_in_flight() const { return draft_in_flight_.has_value(); }
  terminal_engine::Engine& engine() { return engine_; }

 private:
  Session(terminal_engine::Engine engine, core::Config config, std::optional<std::string> address,
          std::filesystem::path cwd, theme::Theme theme, std::unique_ptr<Loop> loop);

  // Types the input held for a new shell's prompt.
  void type_pending();
  // Applies the events the connection has queued, in order.
  void drain();
  void apply(core::Event event);
  void publish(const TerminalEvent& event);
  // The agent's input-box test, leaving a user who scrolled back where they were.
  bool input_empty(agent::Provider kind);
  // The view follows: all of it, or with `rows_only` the rows output changed, once the queued
  // events are applied.
  void changed(bool rows_only = false);

  // Destroyed last, after the connection that wakes through it.
  std::unique_ptr<Loop> loop_;
  std::shared_ptr<Subscription::Listeners> listeners_;
  Viewer* viewer_ = nullptr;
  core::Config config_;
  std::filesystem::path cwd_;
  std::string status_ = "Connecting…";
  std::string pending_input_;
  terminal_engine::Engine engine_;
  std::optional<std::string> address_;
  std::optional<std::string> record_;
  GridSize size_;
  std::uint32_t cell_width_ = 8;
  bool exited_ = false;
  bool failed_ = false;
  bool kill_requested_ = false;
  bool reset_record_on_attach_ = false;
  // A view has laid the grid out.
  bool sized_ = false;
  // This connection attached without a size, leaving the terminal's own.
  bool keeps_size_ = false;
  // A recorded run waits in `pending_input_` for the new shell's first quiet moment.
  bool awaiting_prompt_ = false;
  bool rows_changed_ = false;
  // Output bytes fed in this turn, acknowledged together at its end.
  std::uint32_t unacknowledged_ = 0;
  theme::Theme theme_;
  std::optional<agent::Provider> draft_in_flight_;
  // Since when a synchronized update holds the screen.
  std::optional<std::chrono::steady_clock::time_point> held_since_;
  // A drain is queued on the session's thread; set by the connection's thread.
  std::atomic<bool> drain_posted_{false};
  // A flood's next slice waits for the next frame; wake-ups until then add nothing.
  bool drain_waits_ = false;
  std::optional<core::Connection> connection_;
};

}  // namespace quorvel::terminal
