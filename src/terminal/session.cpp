#include "terminal/session.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/folders.h"
#include "terminal/colors.h"
#include "terminal/title.h"

namespace quorvel::terminal {

namespace {

constexpr std::size_t kRecordLimit = 524'288;
// The longest a synchronized update holds the screen.
constexpr std::chrono::milliseconds kHoldLimit{200};
// A new shell's prompt: its first text once the output went quiet this long, or nothing for
// this long.
constexpr std::chrono::milliseconds kPromptQuiet{150};
constexpr std::chrono::milliseconds kPromptWait{3000};
// A program that writes as fast as it can gets this much of the main thread each frame; the
// runtime holds the rest back until it is acknowledged.
constexpr std::chrono::milliseconds kDrainSlice{2};
constexpr std::chrono::milliseconds kDrainFrame{16};

std::string title_of(vt::Terminal& terminal) {
  return terminal.title().value_or(std::string());
}
std::string pwd_of(vt::Terminal& terminal) {
  return terminal.pwd().value_or(std::string());
}

}  // namespace

struct Subscription::Listeners {
  using Listener = std::function<void(const TerminalEvent&)>;
  std::uint64_t next = 1;
  // Shared, so that a listener that unsubscribes while it is called is not destroyed under it.
  std::vector<std::pair<std::uint64_t, std::shared_ptr<Listener>>> list;
};

Subscription::Subscription(Subscription&& other) noexcept
    : listeners_(std::move(other.listeners_)), id_(std::exchange(other.id_, 0)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    listeners_ = std::move(other.listeners_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Subscription::~Subscription() {
  reset();
}

void Subscription::reset() {
  if (auto listeners = listeners_.lock())
    std::erase_if(listeners->list, [this](const auto& entry) { return entry.first == id_; });
  listeners_.reset();
  id_ = 0;
}

Result<std::shared_ptr<Session>> Session::create(core::Config config,
                                                 std::optional<std::string> address,
                                                 std::filesystem::path cwd, theme::Theme theme,
                                                 std::unique_ptr<Loop> loop) {
  auto engine = terminal_engine::Engine::create();
  if (!engine)
    return fail(engine.error());
  const TerminalColors& colors = terminal_colors(theme);
  if (auto set = engine->colors(colors.foreground, colors.background, colors.ansi); !set)
    return fail(set.error());
  std::shared_ptr<Session> session(new Session(std::move(*engine), std::move(config),
                                               std::move(address), std::move(cwd), theme,
                                               std::move(loop)));
  session->connect();
  return session;
}

Session::Session(terminal_engine::Engine engine, core::Config config,
                 std::optional<std::string> address, std::filesystem::path cwd, theme::Theme theme,
                 std::unique_ptr<Loop> loop)
    : loop_(std::move(loop)),
      listeners_(std::make_shared<Subscription::Listeners>()),
      config_(std::move(config)),
      cwd_(std::move(cwd)),
      engine_(std::move(engine)),
      address_(std::move(address)),
      theme_(theme) {}

Session::~Session() {
  // The connection goes first, so its thread never wakes a session being torn down.
  connection_.reset();
}

Subscription Session::subscribe(std::function<void(const TerminalEvent&)> listener) {
  const std::uint64_t id = listeners_->next++;
  listeners_->list.emplace_back(
      id, std::make_shared<Subscription::Listeners::Listener>(std::move(listener)));
  return Subscription(listeners_, id);
}

void Session::publish(const TerminalEvent& event) {
  // A listener may drop the session, or another listener, while it is called.
  const std::weak_ptr<Subscription::Listeners> alive = listeners_;
  for (std::size_t i = 0;; ++i) {
    std::shared_ptr<Subscription::Listeners::Listener> listener;
    if (auto listeners = alive.lock(); listeners && i < listeners->list.size())
      listener = listeners->list[i].second;
    else
      return;
    (*listener)(event);
  }
}

void Session::connect() {
  connection_.reset();
  unacknowledged_ = 0;
  connection_.emplace(core::Connection::start(config_, address_, cwd_, display(theme_), [this] {
    if (!drain_posted_.exchange(true))
      loop_->post([this] { drain(); });
  }));
  // A terminal attached again keeps the size it has until a view lays out its own: a program
  // in it would see a size change at each restart.
  keeps_size_ = address_ && !sized_;
  if (keeps_size_)
    connection_->set_size(0, 0);
  else
    connection_->set_size(size_.columns, size_.rows);
  exited_ = false;
  failed_ = false;
  // Held input waits for the prompt of the terminal attached next.
  awaiting_prompt_ = false;
  loop_->set_timer(std::chrono::milliseconds(0), {});
  // A draft that never showed up in the input box must not hold back every later one.
  draft_in_flight_.reset();
  status_ = "Connecting…";
  changed();
}

void Session::drain() {
  drain_posted_ = false;
  if (drain_waits_)
    return;
  const std::weak_ptr<Subscription::Listeners> alive = listeners_;
  const auto start = std::chrono::steady_clock::now();
  while (connection_) {
    if (std::chrono::steady_clock::now() - start >= kDrainSlice) {
      drain_waits_ = true;
      loop_->post_after(kDrainFrame - kDrainSlice, [this] {
        drain_waits_ = false;
        drain();
      });
      break;
    }
    std::optional<core::Event> next = connection_->try_receive();
    if (!next)
      break;
    apply(std::move(*next));
    if (alive.expired())
      return;
  }
  // One repaint for all the output taken in this turn, asked for before the output is
  // acknowledged, which wakes the connection's thread.
  if (std::exchange(rows_changed_, false) && viewer_)
    viewer_->rows_changed();
  if (const std::uint32_t taken = std::exchange(unacknowledged_, 0); taken > 0)
    send(core::input::Ack{taken});
}

void Session::apply(core::Event event) {
  if (auto* attached = std::get_if<core::event::Attached>(&event)) {
    status_ = fmt::format("{} · Core {}", attached->address, attached->version);
    address_ = attached->address;
    if (!keeps_size_ || sized_) {
      send(core::input::Resize{size_.columns, size_.rows});
    } else if (attached->columns > 0 && attached->rows > 0) {
      // Until a view lays out its own grid, the screen is the program's: a replay drawn for
      // another size would wrap or scroll away what it shows.
      const GridSize kept{attached->columns, attached->rows};
      if (kept != size_) {
        size_ = kept;
        if (auto resized = engine_.resize(kept.columns, kept.rows, cell_width_,
                                          static_cast<std::uint32_t>(kLineHeight));
            !resized)
          status_ = resized.error().text();
      }
    }
    if (kill_requested_) {
      send(core::input::Kill{});
    } else {
      if (reset_record_on_attach_) {
        // A shell that has not printed its prompt yet would echo the command before it, and the
        // prompt would end up in front of the output: the command waits for the prompt.
        awaiting_prompt_ = true;
        loop_->set_timer(kPromptWait, [this] { type_pending(); });
      } else {
        input(std::exchange(pending_input_, {}));
      }
    }
    publish(event::Status{});
    changed();
  } else if (auto* output = std::get_if<core::event::Output>(&event)) {
    vt::Terminal& terminal = engine_.terminal();
    const std::string title = title_of(terminal), pwd = pwd_of(terminal);
    engine_.feed(output->bytes);
    if (record_) {
      record_->append(output->bytes);
      if (record_->size() > kRecordLimit)
        record_->erase(0, record_->size() - kRecordLimit);
    }
    if (draft_in_flight_ && !input_empty(*draft_in_flight_))
      draft_in_flight_.reset();
    if (title_of(terminal) != title || pwd_of(terminal) != pwd)
      publish(event::Title{auto_title()});
    const auto size = static_cast<std::uint32_t>(output->bytes.size());
    if (unacknowledged_ > UINT32_MAX - size)
      send(core::input::Ack{std::exchange(unacknowledged_, 0)});
    unacknowledged_ += size;
    if (std::string replies = engine_.responses(); !replies.empty())
      send(core::input::Replies{std::move(replies)});
    // The runtime's restore of the empty screen comes first; the prompt is the first text.
    if (awaiting_prompt_ && engine_.read_screen().find_first_not_of(" \n") != std::string::npos)
      loop_->set_timer(kPromptQuiet, [this] { type_pending(); });
    publish(event::Output{});
    // A program that draws in synchronized updates is shown only whole frames: the screen is
    // held until it ends the update, or for a short while at most.
    if (engine_.terminal().mode(2026).value_or(false)) {
      if (!held_since_) {
        held_since_ = std::chrono::steady_clock::now();
        if (viewer_)
          viewer_->screen_held(kHoldLimit);
      }
      return;
    }
    held_since_.reset();
    changed(true);
  } else if (auto* exited = std::get_if<core::event::Exited>(&event)) {
    status_ = exited->text;
    exited_ = true;
    publish(event::Status{});
    changed();
  } else if (std::holds_alternative<core::event::Closed>(event)) {
    publish(event::Closed{});
  } else if (auto* failure = std::get_if<core::event::Failed>(&event)) {
    status_ = failure->text;
    failed_ = true;
    connection_.reset();
    publish(event::Status{});
    changed();
  }
}

bool Session::send(core::Input in) {
  if (!connection_)
    return true;
  if (auto sent = connection_->send(std::move(in)); !sent) {
    status_ = sent.error().text();
    failed_ = true;
    publish(event::Status{});
    changed();
    return false;
  }
  return true;
}

void Session::input(std::string bytes) {
  if (bytes.empty() || exited_ || failed_)
    return;
  vt::Terminal& terminal = engine_.terminal();
  const bool scrolled = terminal.viewport_offset() > 0;
  if (scrolled)
    terminal.scroll_viewport(vt::Terminal::Scroll::Bottom);
  if (viewer_)
    viewer_->input_sent(scrolled);
  // The echo repaints its own rows when it comes back.
  if (send(core::input::Bytes{std::move(bytes)}))
    publish(event::Input{});
}

void Session::run(std::string_view command) {
  std::string line = std::string(command) + "\r";
  if (address_ && !awaiting_prompt_)
    input(std::move(line));
  else
    pending_input_ += line;
}

void Session::type_pending() {
  awaiting_prompt_ = false;
  loop_->set_timer(std::chrono::milliseconds(0), {});
  // The record starts with the command's echo, as it does for a terminal at its prompt.
  if (reset_record_on_attach_) {
    record_ = std::string();
    reset_record_on_attach_ = false;
  }
  input(std::exchange(pending_input_, {}));
}

std::vector<std::string> Session::run_recorded(std::string_view command) {
  std::vector<std::string> lines;
  if (address_ && !awaiting_prompt_) {
    engine_.terminal().scroll_viewport(vt::Terminal::Scroll::Bottom);
    if (auto screen = engine_.screen())
      lines = prompt_context(*screen);
    record_ = std::string();
  } else {
    reset_record_on_attach_ = true;
  }
  run(command);
  return lines;
}

void Session::stop_recording() {
  record_.reset();
  reset_record_on_attach_ = false;
}

bool Session::input_empty(agent::Provider kind) {
  vt::Terminal& terminal = engine_.terminal();
  const std::size_t scrolled = terminal.viewport_offset();
  const bool empty = engine_.agent_input_empty(kind);
  if (scrolled > 0)
    terminal.scroll_viewport(vt::Terminal::Scroll::Delta, -static_cast<std::int64_t>(scrolled));
  return empty;
}

Result<> Session::prefill_draft(agent::Provider kind, std::string_view text) {
  if (draft_in_flight_)
    return fail("The previous draft is still reaching CLI. Your text is saved in Chat.");
  if (exited_ || failed_ || !connection_)
    return fail("CLI is not connected. Your draft is saved in Chat.");
  vt::Terminal& terminal = engine_.terminal();
  const std::size_t scrolled = terminal.viewport_offset();
  Result<std::string> bytes = engine_.draft_paste(kind, text);
  if (scrolled > 0)
    terminal.scroll_viewport(vt::Terminal::Scroll::Delta, -static_cast<std::int64_t>(scrolled));
  if (!bytes)
    return fail(bytes.error());
  if (auto sent = connection_->send(core::input::Bytes{std::move(*bytes)}); !sent)
    return fail(sent.error());
  draft_in_flight_ = kind;
  if (viewer_)
    viewer_->input_sent(true);
  return {};
}

bool Session::accepts_draft(agent::Provider kind) {
  return !draft_in_flight_ && !exited_ && !failed_ && input_empty(kind);
}

void Session::kill() {
  kill_requested_ = true;
  if (!failed_)
    send(core::input::Kill{});
  else if (!address_)
    publish(event::Closed{});
  else
    connect();
}

void Session::set_theme(theme::Theme theme) {
  if (theme == theme_)
    return;
  theme_ = theme;
  const TerminalColors& colors = terminal_colors(theme);
  if (auto set = engine_.colors(colors.foreground, colors.background, colors.ansi); !set) {
    status_ = set.error().text();
    failed_ = true;
  }
  send(core::input::Display{display(theme)});
  changed();
}

std::string Session::auto_title() {
  vt::Terminal& terminal = engine_.terminal();
  return terminal::auto_title(title_of(terminal), pwd_of(terminal), cwd_, folders::home());
}

void Session::key(const terminal_engine::Keystroke& keystroke) {
  if (Result<std::string> bytes = engine_.key(keystroke); bytes)
    input(std::move(*bytes));
  else
    set_status(bytes.error().text(), true);
}

void Session::key_release(const terminal_engine::Keystroke& keystroke) {
  if (exited_ || failed_)
    return;
  if (Result<std::string> bytes = engine_.key(keystroke); bytes && !bytes->empty())
    send(core::input::Bytes{std::move(*bytes)});
}

void Session::type_text(std::string_view text) {
  Result<std::string> bytes = engine_.text(text);
  if (!bytes) {
    status_ = bytes.error().text();
    failed_ = true;
    changed();
    return;
  }
  input(std::move(*bytes));
}

void Session::paste(std::string_view text) {
  input(engine_.paste(text));
}

bool Session::mouse(vt::mouse::Action action, std::uint8_t button, std::uint16_t modifiers,
                    const vt::mouse::Size& size, float x, float y) {
  Result<std::string> bytes = engine_.mouse(action, button, modifiers, size, x, y);
  if (!bytes) {
    set_status(bytes.error().text(), false);
    return false;
  }
  if (bytes->empty())
    return false;
  send(core::input::Bytes{std::move(*bytes)});
  return true;
}

void Session::wheel(std::int32_t lines, const vt::mouse::Size& size, float x, float y) {
  Result<std::string> bytes = engine_.wheel(lines, size, x, y);
  if (!bytes)
    set_status(bytes.error().text(), false);
  else if (!bytes->empty())
    send(core::input::Bytes{std::move(*bytes)});
}

void Session::focus(bool focused) {
  send(core::input::Focus{focused});
}

void Session::set_status(std::string text, bool announce) {
  status_ = std::move(text);
  if (announce)
    publish(event::Status{});
  changed();
}

bool Session::resize(GridSize size, std::uint32_t cell_width) {
  const bool first = !std::exchange(sized_, true);
  if (size == size_ && !(first && keeps_size_))
    return false;
  size_ = size;
  cell_width_ = cell_width;
  if (auto resized = engine_.resize(size.columns, size.rows, cell_width,
                                    static_cast<std::uint32_t>(kLineHeight));
      !resized)
    status_ = resized.error().text();
  if (connection_)
    connection_->set_size(size.columns, size.rows);
  send(core::input::Resize{size.columns, size.rows});
  if (std::string replies = engine_.responses(); !replies.empty())
    send(core::input::Replies{std::move(replies)});
  return true;
}

std::optional<terminal_engine::Screen> Session::snapshot() {
  const bool held = held_since_ && std::chrono::steady_clock::now() - *held_since_ < kHoldLimit;
  if (held)
    return std::nullopt;
  held_since_.reset();
  Result<terminal_engine::Screen> screen = engine_.screen();
  if (!screen) {
    status_ = screen.error().text();
    failed_ = true;
    return std::nullopt;
  }
  return std::move(*screen);
}

void Session::changed(bool rows_only) {
  if (rows_only)
    rows_changed_ = true;
  else if (viewer_)
    viewer_->session_changed();
}

}  // namespace quorvel::terminal
