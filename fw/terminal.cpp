#include "terminal.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>

#include <fmt/format.h>
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/folders.h"
#include "base/process.h"
#include "core/frame.h"
#include "environment/environment.h"
#include "pty.h"

namespace quorvel::fw {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;

namespace {

// Output sent to a view and not yet acknowledged; past it, output waits.
constexpr std::uint64_t kWindow = 4u << 20;
// Output waiting for one view; past it the view is behind, and when every view is, the program's
// output is no longer read.
constexpr std::size_t kMostWaiting = 1u << 20;
// Output waiting for a view that is behind while another keeps up; past it, it is let go.
constexpr std::size_t kMostBehind = 16u << 20;
// Input queued for a program that does not read it; past it, input is dropped.
constexpr std::size_t kMostInput = 64u << 20;
constexpr std::size_t kLargestPiece = 1u << 20;
// Input goes to the program in pieces, so that what a departed client queued can be dropped
// while the program is slow to take the rest.
constexpr std::size_t kLargestWrite = 64u << 10;
constexpr std::size_t kLargestRead = 256u << 10;
constexpr auto kPasteSettles = std::chrono::milliseconds(100);
constexpr auto kBetweenKeys = std::chrono::milliseconds(30);
constexpr auto kHangUpGrace = std::chrono::seconds(2);
constexpr auto kExitDrain = std::chrono::milliseconds(500);

// Names the programs' own environment must not carry over from the daemon: its configuration
// folder is the application's, and the runtime identity is set per terminal.
const std::vector<std::string> kNotInherited = {"XDG_CONFIG_HOME", "FW_SOCKET", "FW_TERMINAL_ID",
                                                "FW_CORE_ID", "FW_SESSION"};
const std::vector<std::string> kRuntimeOwn = {"FW_SESSION", "FW_SOCKET", "FW_TERMINAL_ID",
                                              "FW_CORE_ID"};

std::optional<vt::Rgb> parse_hex(const Json& value) {
  if (!value.is_string())
    return std::nullopt;
  const std::string text = value.get<std::string>();
  if (text.size() != 7 || text[0] != '#')
    return std::nullopt;
  auto byte = [&](std::size_t at) {
    return static_cast<std::uint8_t>(std::stoi(text.substr(at, 2), nullptr, 16));
  };
  if (text.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
    return std::nullopt;
  return vt::Rgb{byte(1), byte(3), byte(5)};
}

fs::path login_shell() {
  auto usable = [](const fs::path& path) {
    struct stat info {};
    return path.is_absolute() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
  };
  if (const char* shell = std::getenv("SHELL"); shell != nullptr && usable(shell))
    return shell;
  if (const passwd* entry = ::getpwuid(::getuid());
      entry != nullptr && entry->pw_shell != nullptr && usable(entry->pw_shell)) {
    return entry->pw_shell;
  }
  return "/bin/sh";
}

std::uint16_t clamp_size(const Json& value, std::uint16_t fallback, std::uint16_t most) {
  if (!value.is_number_integer())
    return fallback;
  const auto n = value.get<std::int64_t>();
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(n, 1, most));
}

}  // namespace

Terminal::Terminal(asio::io_context& context, std::string address, terminal_engine::Engine engine)
    : context_(context),
      address_(std::move(address)),
      resume_(context, asio::steady_timer::time_point::max()),
      finished_(context, asio::steady_timer::time_point::max()),
      grace_(context),
      emulator_(
          std::move(engine),
          [this](std::string replies) {
            asio::post(context_, [weak = weak_from_this(), replies = std::move(replies)]() mutable {
              if (auto self = weak.lock(); self && self->live_)
                self->input(std::move(replies));
            });
          },
          [this] {
            asio::post(context_, [weak = weak_from_this()] {
              if (auto self = weak.lock())
                self->update_pause();
            });
          }) {}

Terminal::~Terminal() {
  if (live_ && pid_ > 0)
    ::kill(-pid_, SIGHUP);
}

Result<std::shared_ptr<Terminal>> Terminal::run(asio::io_context& context, const Json& params,
                                                std::string address, const Identity& identity) {
  if (!params.is_object())
    return fail("terminal.run needs an object of parameters");
  auto engine = terminal_engine::Engine::create();
  if (!engine)
    return std::unexpected(engine.error());
  std::shared_ptr<Terminal> terminal(new Terminal(context, std::move(address), std::move(*engine)));
  auto& t = *terminal;

  const Json size = params.value("size", Json::object());
  t.cols_ = clamp_size(size.is_object() ? size.value("cols", Json()) : Json(), 80, 1000);
  t.rows_ = clamp_size(size.is_object() ? size.value("rows", Json()) : Json(), 24, 500);
  if (params.contains("labels") && params["labels"].is_object())
    t.labels_ = params["labels"];
  if (params.contains("display"))
    t.display(params["display"]);
  if (auto r = t.emulator_.with([&](terminal_engine::Engine& e) {
        return e.resize(t.cols_, t.rows_, t.cell_width_, t.cell_height_);
      });
      !r) {
    return std::unexpected(r.error());
  }

  // The environment: the daemon's, less what is not inherited, with the request's on top and the
  // runtime's identity last.
  std::vector<std::pair<std::string, std::string>> set;
  std::vector<std::string> remove = kNotInherited;
  if (params.contains("env") && params["env"].is_object()) {
    for (const auto& [name, value] : params["env"].items()) {
      // The runtime's own entries are set below and cannot be replaced or removed.
      if (name.empty() || name.find('=') != std::string::npos ||
          std::find(kRuntimeOwn.begin(), kRuntimeOwn.end(), name) != kRuntimeOwn.end()) {
        continue;
      }
      if (value.is_string()) {
        set.emplace_back(name, value.get<std::string>());
      } else if (value.is_null()) {
        remove.push_back(name);
      }
    }
  }
  auto has = [&](std::string_view name) {
    return std::any_of(set.begin(), set.end(), [&](const auto& kv) { return kv.first == name; });
  };
  if (!has("TERM"))
    set.emplace_back("TERM", "xterm-256color");
  set.emplace_back("FW_SESSION", identity.session);
  set.emplace_back("FW_SOCKET", identity.socket);
  set.emplace_back("FW_TERMINAL_ID", t.address_);
  set.emplace_back("FW_CORE_ID", identity.core_id);
  Spawn spawn;
  spawn.environment = process::environment_with(set, remove);
  spawn.cols = t.cols_;
  spawn.rows = t.rows_;

  std::string search_path;
  for (const auto& entry : spawn.environment) {
    if (entry.starts_with("PATH="))
      search_path = entry.substr(5);
  }
  if (params.contains("argv") && params["argv"].is_array() && !params["argv"].empty()) {
    for (const auto& arg : params["argv"]) {
      if (!arg.is_string())
        return fail("terminal.run takes its argv as texts");
      spawn.argv.push_back(arg.get<std::string>());
    }
    // The program is looked up, never run by a name relative to the working folder.
    auto program = environment::find_program(spawn.argv.front(), search_path);
    if (!program)
      return std::unexpected(program.error());
    spawn.program = *program;
  } else {
    spawn.program = login_shell();
    spawn.argv = {"-" + spawn.program.filename().string()};
  }

  if (params.contains("cwd") && params["cwd"].is_string()) {
    spawn.cwd = params["cwd"].get<std::string>();
  } else if (auto home = folders::home()) {
    spawn.cwd = *home;
  } else {
    spawn.cwd = "/";
  }
  std::error_code ec;
  if (!fs::is_directory(spawn.cwd, ec)) {
    return fail(fmt::format("The folder {} does not exist", spawn.cwd.string()));
  }
  t.cwd_ = spawn.cwd.string();

  auto started = fw::spawn(spawn);
  if (!started)
    return std::unexpected(started.error());
  t.pid_ = started->pid;
  t.master_fd_ = started->master;
  t.master_.emplace(context, started->master);
  asio::co_spawn(context, t.read_loop(), asio::detached);
  return terminal;
}

Json Terminal::record() const {
  Json r = Json::object();
  r["address"] = address_;
  r["state"] = live_ ? "live" : "finished";
  r["pid"] = pid_;
  const pid_t group = live_ ? foreground(master_fd_) : -1;
  r["foreground"] = Json{{"pid", group > 0 ? Json(group) : Json()}};
  r["labels"] = labels_;
  r["turn"] = turn_;
  r["status"] = Json{{"state", nullptr}, {"msg", nullptr}};
  r["size"] = Json{{"cols", cols_}, {"rows", rows_}};
  r["cwd"] = cwd_;
  r["exit_code"] = exit_code_ ? Json(*exit_code_) : Json();
  return r;
}

std::string Terminal::read(std::optional<std::size_t> lines) {
  return emulator_.with([&](terminal_engine::Engine& engine) {
    return lines ? engine.read_lines(*lines) : engine.read_screen();
  });
}

void Terminal::attach(const std::shared_ptr<Attachment>& view, std::size_t history) {
  views_.push_back(view);
  // Everything read so far went to the other views and is in the emulator once it catches up:
  // the restore and the live output that follows join without a gap.
  const std::string restore =
      emulator_.with([&](terminal_engine::Engine& engine) { return engine.restore(history); });
  for (std::size_t at = 0; at < restore.size(); at += kLargestPiece) {
    deliver(*view, std::string_view(restore).substr(at, kLargestPiece));
  }
  if (!live_) {
    Json report = Json::object();
    if (exit_code_)
      report["exit_code"] = *exit_code_;
    view->waiting.push_back(core::encode_frame(view->channel, core::kind::kExit, report.dump()));
    pump(*view);
  }
}

void Terminal::detach(const Attachment* view) {
  std::erase_if(views_, [&](const auto& v) { return v.get() == view; });
  update_pause();
}

void Terminal::acknowledge(Attachment& view, std::uint32_t count) {
  view.in_flight -= std::min<std::uint64_t>(view.in_flight, count);
  pump(view);
  update_pause();
}

void Terminal::deliver(Attachment& view, std::string_view payload) {
  std::string frame = core::encode_frame(view.channel, core::kind::kBytes, payload);
  if (view.waiting.empty() && view.in_flight + payload.size() <= kWindow) {
    view.in_flight += payload.size();
    view.send(std::move(frame));
    return;
  }
  view.waiting_bytes += payload.size();
  view.waiting.push_back(std::move(frame));
}

void Terminal::pump(Attachment& view) {
  while (!view.waiting.empty()) {
    std::string& frame = view.waiting.front();
    const bool output = static_cast<std::uint8_t>(frame[4]) == core::kind::kBytes;
    const std::size_t size = frame.size() - core::kFrameHeader;
    if (output && view.in_flight > 0 && view.in_flight + size > kWindow)
      return;
    if (output) {
      view.in_flight += size;
      view.waiting_bytes -= size;
    }
    view.send(std::move(frame));
    view.waiting.pop_front();
  }
}

void Terminal::let_go_of_laggards() {
  std::vector<std::shared_ptr<Attachment>> behind;
  std::erase_if(views_, [&](const std::shared_ptr<Attachment>& view) {
    if (view->waiting_bytes <= kMostBehind)
      return false;
    behind.push_back(view);
    return true;
  });
  // After the loop: letting go closes the view's link, which may detach its other views.
  for (const auto& view : behind) {
    const std::size_t backlog = view->waiting_bytes;
    view->waiting.clear();
    view->waiting_bytes = 0;
    if (view->let_go)
      view->let_go(backlog);
  }
}

void Terminal::update_pause() {
  // Views that keep up are not held back by one that does not.
  const bool views_behind =
      !views_.empty() && std::all_of(views_.begin(), views_.end(),
                                     [](const auto& v) { return v->waiting_bytes > kMostWaiting; });
  const bool behind = emulator_.backlog() > Emulator::kMostBacklog || views_behind;
  if (paused_ && !behind) {
    paused_ = false;
    resume_.cancel();
  } else if (!paused_ && behind) {
    paused_ = true;
  }
}

void Terminal::output(std::string_view bytes) {
  // The views first: they need not wait for the emulator, which answers the program itself.
  for (const auto& view : views_)
    deliver(*view, bytes);
  let_go_of_laggards();
  emulator_.feed(bytes);
  update_pause();
}

void Terminal::drain_replies() {
  // The terminal answers the program itself (device attributes, cursor position, colours), so
  // programs get their answers whether or not a view is attached.
  if (std::string replies =
          emulator_.with([](terminal_engine::Engine& engine) { return engine.responses(); });
      !replies.empty())
    input(std::move(replies));
}

asio::awaitable<void> Terminal::read_loop() {
  auto self = shared_from_this();
  // A terminal hands out a few kilobytes per read; what has piled up is taken at once, so the
  // emulator and the views get it in large pieces.
  std::vector<char> buffer(kLargestRead);
  boost::system::error_code ignored;
  master_->non_blocking(true, ignored);
  while (master_ && master_->is_open()) {
    if (paused_) {
      resume_.expires_at(asio::steady_timer::time_point::max());
      co_await resume_.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    auto [ec, n] = co_await master_->async_read_some(asio::buffer(buffer),
                                                     asio::as_tuple(asio::use_awaitable));
    std::size_t total = n;
    while (!ec && total < buffer.size() && master_->is_open()) {
      boost::system::error_code more;
      const std::size_t got =
          master_->read_some(asio::buffer(buffer.data() + total, buffer.size() - total), more);
      total += got;
      if (more == asio::error::would_block || got == 0)
        break;
      if (more) {
        ec = more;
        break;
      }
    }
    if (total > 0 && live_)
      output(std::string_view(buffer.data(), total));
    if (ec)
      break;  // the program's side of the terminal is closed, or the terminal finished
  }
  pty_closed_ = true;
  if (child_done_)
    finish();
}

asio::awaitable<void> Terminal::write_loop() {
  auto self = shared_from_this();
  writing_ = true;
  std::string piece;
  while (!to_program_.empty() && master_ && master_->is_open()) {
    const Pending& front = to_program_.front();
    const std::uint64_t number = front.number;
    piece.assign(front.bytes, front.written, kLargestWrite);
    auto [ec, n] = co_await asio::async_write(*master_, asio::buffer(piece),
                                              asio::as_tuple(asio::use_awaitable));
    if (ec)
      break;
    // Unless its client left meanwhile and took the rest with it.
    if (to_program_.empty() || to_program_.front().number != number)
      continue;
    Pending& written = to_program_.front();
    written.written += piece.size();
    to_program_bytes_ -= piece.size();
    if (const auto account = written.from.lock())
      account->queued -= piece.size();
    if (written.written == written.bytes.size())
      to_program_.pop_front();
  }
  writing_ = false;
}

void Terminal::input(std::string bytes, const std::shared_ptr<InputAccount>& from) {
  if (!live_ || bytes.empty() || to_program_bytes_ + bytes.size() > kMostInput)
    return;
  to_program_bytes_ += bytes.size();
  if (from)
    from->queued += bytes.size();
  to_program_.push_back(Pending{std::move(bytes), 0, from, next_input_++});
  if (!writing_)
    asio::co_spawn(context_, write_loop(), asio::detached);
}

void Terminal::drop_input(const InputAccount& from) {
  forget_input(&from);
}

void Terminal::forget_input(const InputAccount* from) {
  std::erase_if(to_program_, [&](const Pending& pending) {
    const auto account = pending.from.lock();
    if (from != nullptr && account.get() != from)
      return false;
    const std::size_t left = pending.bytes.size() - pending.written;
    to_program_bytes_ -= left;
    if (account)
      account->queued -= left;
    return true;
  });
}

asio::awaitable<Result<>> Terminal::send_text(const std::string& given, bool force,
                                              std::shared_ptr<InputAccount> from) {
  auto self = shared_from_this();
  const std::string text = given;  // copied before the first wait
  if (!live_)
    co_return fail("The terminal has finished");
  if (!text.empty()) {
    input(emulator_.with([&](terminal_engine::Engine& engine) { return engine.paste(text); }),
          from);
    // Let the program take the paste in before Enter arrives, or it may count as a new line
    // of the paste.
    asio::steady_timer settle(context_, kPasteSettles);
    co_await settle.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!live_)
      co_return fail("The terminal has finished");
  }
  input("\r", from);
  if (!force)
    ++turn_;
  co_return Result<>{};
}

asio::awaitable<Result<>> Terminal::keys(const std::vector<std::string>& given,
                                         std::shared_ptr<InputAccount> from) {
  auto self = shared_from_this();
  const std::vector<std::string> names = given;  // copied before the first wait
  if (!live_)
    co_return fail("The terminal has finished");
  std::vector<std::string> bytes;
  for (const auto& name : names) {
    terminal_engine::Keystroke key{name == "esc" ? "escape" : name};
    if (name == "space")
      key.text = " ";
    auto encoded = emulator_.with([&](terminal_engine::Engine& engine) { return engine.key(key); });
    if (!encoded || encoded->empty())
      co_return fail(fmt::format("Unknown key \"{}\"", name));
    bytes.push_back(std::move(*encoded));
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) {
      // Separate presses, so an escape is not read as the start of a sequence.
      asio::steady_timer gap(context_, kBetweenKeys);
      co_await gap.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    input(bytes[i], from);
  }
  co_return Result<>{};
}

void Terminal::interrupt(const std::shared_ptr<InputAccount>& from) {
  input("\x03", from);
}

asio::awaitable<void> Terminal::kill() {
  auto self = shared_from_this();
  if (!live_)
    co_return;
  ::kill(-pid_, SIGHUP);
  if (const pid_t group = foreground(master_fd_); group > 0 && group != pid_)
    ::kill(-group, SIGHUP);
  asio::steady_timer grace(context_, kHangUpGrace);
  co_await (finished_.async_wait(asio::as_tuple(asio::use_awaitable)) ||
            grace.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (!live_)
    co_return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  grace.expires_after(kHangUpGrace);
  co_await (finished_.async_wait(asio::as_tuple(asio::use_awaitable)) ||
            grace.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (live_)
    finish();
}

void Terminal::resize(std::uint16_t cols, std::uint16_t rows) {
  cols = std::clamp<std::uint16_t>(cols, 1, 1000);
  rows = std::clamp<std::uint16_t>(rows, 1, 500);
  if (!live_ || (cols == cols_ && rows == rows_))
    return;
  cols_ = cols;
  rows_ = rows;
  (void)emulator_.with([&](terminal_engine::Engine& engine) {
    return engine.resize(cols, rows, cell_width_, cell_height_);
  });
  set_size(master_fd_, cols, rows);
  drain_replies();
}

void Terminal::focus(bool focused) {
  if (!live_)
    return;
  emulator_.with([&](terminal_engine::Engine& engine) { engine.terminal().focus(focused); });
  drain_replies();
}

void Terminal::display(const Json& colors) {
  if (!colors.is_object())
    return;
  const auto fg = parse_hex(colors.value("fg", Json()));
  const auto bg = parse_hex(colors.value("bg", Json()));
  // The view's sixteen colours, so palette queries get what the user sees.
  std::optional<std::array<vt::Rgb, 16>> ansi;
  if (const Json palette = colors.value("palette", Json());
      palette.is_array() && palette.size() == 16) {
    ansi.emplace();
    for (std::size_t i = 0; i < 16 && ansi; ++i) {
      if (auto c = parse_hex(palette[i]))
        (*ansi)[i] = *c;
      else
        ansi.reset();
    }
  }
  if (fg && bg)
    (void)emulator_.with(
        [&](terminal_engine::Engine& engine) { return engine.colors(*fg, *bg, ansi); });
  const Json cell = colors.value("cell", Json());
  if (cell.is_array() && cell.size() == 2 && cell[0].is_number_integer() &&
      cell[1].is_number_integer() && cell[0].get<std::int64_t>() > 0 &&
      cell[1].get<std::int64_t>() > 0) {
    cell_width_ =
        static_cast<std::uint32_t>(std::min<std::int64_t>(cell[0].get<std::int64_t>(), 1000));
    cell_height_ =
        static_cast<std::uint32_t>(std::min<std::int64_t>(cell[1].get<std::int64_t>(), 1000));
    (void)emulator_.with([&](terminal_engine::Engine& engine) {
      return engine.resize(cols_, rows_, cell_width_, cell_height_);
    });
  }
}

void Terminal::child_exited(int status) {
  if (child_done_)
    return;
  child_done_ = true;
  exit_code_ = WIFEXITED(status)     ? WEXITSTATUS(status)
               : WIFSIGNALED(status) ? -WTERMSIG(status)
                                     : -1;
  if (pty_closed_) {
    finish();
    return;
  }
  // What the program wrote last is still on its way; a process it left behind may keep the
  // terminal open, so the wait is short.
  auto self = shared_from_this();
  grace_.expires_after(kExitDrain);
  grace_.async_wait([self](boost::system::error_code) {
    if (self->live_)
      self->finish();
  });
}

void Terminal::finish() {
  if (!live_)
    return;
  live_ = false;
  boost::system::error_code ignored;
  grace_.cancel();
  if (master_)
    master_->close(ignored);
  forget_input(nullptr);
  if (!child_done_ && pid_ > 0)
    ::kill(-pid_, SIGHUP);
  Json report = Json::object();
  if (exit_code_)
    report["exit_code"] = *exit_code_;
  for (const auto& view : views_) {
    view->waiting.push_back(core::encode_frame(view->channel, core::kind::kExit, report.dump()));
    pump(*view);
  }
  paused_ = false;
  resume_.cancel();
  finished_.cancel();
  if (on_finished)
    on_finished();
}

}  // namespace quorvel::fw
