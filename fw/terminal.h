#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "emulator.h"
#include "terminal_engine/engine.h"

namespace quorvel::fw {

using Json = nlohmann::ordered_json;

// One view attached to a terminal: its output goes there in frames, paced by the view's
// acknowledgements. A view that cannot keep up slows the program while no other view keeps up;
// when another does, the slow one waits on a backlog of its own and is let go past it.
struct Attachment {
  std::uint32_t channel = 0;
  std::function<void(std::string frame)> send;  // writes one frame to the view's link
  // The terminal has let go of the view, which fell this many bytes behind.
  std::function<void(std::size_t behind)> let_go;
  std::uint64_t in_flight = 0;      // output bytes sent and not acknowledged yet
  std::deque<std::string> waiting;  // frames held back; the exit frame comes last
  std::size_t waiting_bytes = 0;
};

// Input one client has queued for programs that have not taken it yet, across its terminals:
// it counts against that client, and goes when the client does. It lives in the client; the
// terminals hold it through the client's own ownership, weakly, so it never outlives the client.
struct InputAccount {
  std::size_t queued = 0;
};

// What a new terminal gets: the session's socket and identity for the programs in it.
struct Identity {
  std::string session, socket, core_id;
};

// One terminal: a program on a pseudo-terminal, its own emulator that answers the program's
// queries whether or not a view is attached, and the views attached to it. Lives on the
// daemon's one thread.
class Terminal final : public std::enable_shared_from_this<Terminal> {
 public:
  // Starts the program of a terminal.run request.
  static Result<std::shared_ptr<Terminal>> run(boost::asio::io_context& context, const Json& params,
                                               std::string address, const Identity& identity);
  ~Terminal();

  const std::string& address() const { return address_; }
  bool live() const { return live_; }
  pid_t pid() const { return pid_; }
  // The terminal record.
  Json record() const;
  // The visible screen, or with `lines` the tail of the history, one line per row.
  std::string read(std::optional<std::size_t> lines);

  // Attaches a view: it gets the terminal as it stands (up to `history` lines of scrollback),
  // then the live output, then the exit frame.
  void attach(const std::shared_ptr<Attachment>& view, std::size_t history);
  void detach(const Attachment* view);
  void acknowledge(Attachment& view, std::uint32_t count);

  // Queues input for the program, on `from`'s account when a client sent it.
  void input(std::string bytes, const std::shared_ptr<InputAccount>& from = nullptr);
  // Drops what `from` queued and the program has not taken yet.
  void drop_input(const InputAccount& from);
  // Types `text` as a paste when the program asked for bracketed paste, then presses Enter.
  boost::asio::awaitable<Result<>> send_text(const std::string& text, bool force,
                                             std::shared_ptr<InputAccount> from);
  boost::asio::awaitable<Result<>> keys(const std::vector<std::string>& names,
                                        std::shared_ptr<InputAccount> from);
  void interrupt(const std::shared_ptr<InputAccount>& from);
  // Ends the program: hang-up first, then a kill; returns when it has ended.
  boost::asio::awaitable<void> kill();
  void resize(std::uint16_t cols, std::uint16_t rows);
  void focus(bool focused);
  void display(const Json& colors);

  // The daemon reaped the program.
  void child_exited(int status);
  // Called once when the terminal has finished.
  std::function<void()> on_finished;

 private:
  Terminal(boost::asio::io_context& context, std::string address, terminal_engine::Engine engine);
  boost::asio::awaitable<void> read_loop();
  boost::asio::awaitable<void> write_loop();
  void output(std::string_view bytes);
  void deliver(Attachment& view, std::string_view payload);
  void let_go_of_laggards();
  void pump(Attachment& view);
  // Drops the queued input of `from`, or all of it.
  void forget_input(const InputAccount* from);
  void update_pause();
  void finish();
  void drain_replies();

  boost::asio::io_context& context_;
  std::string address_;
  std::optional<boost::asio::posix::stream_descriptor> master_;
  int master_fd_ = -1;
  pid_t pid_ = -1;
  Json labels_ = Json::object();
  std::string cwd_;
  std::uint16_t cols_ = 80, rows_ = 24;
  std::uint32_t cell_width_ = 9, cell_height_ = 21;
  std::uint64_t turn_ = 0;
  bool live_ = true;
  bool child_done_ = false;
  bool pty_closed_ = false;
  std::optional<int> exit_code_;
  std::vector<std::shared_ptr<Attachment>> views_;
  struct Pending {
    std::string bytes;
    std::size_t written = 0;
    std::weak_ptr<InputAccount> from;  // none for the terminal's own answers
    std::uint64_t number = 0;
  };
  std::deque<Pending> to_program_;
  std::size_t to_program_bytes_ = 0;  // not written yet
  std::uint64_t next_input_ = 0;
  bool writing_ = false;
  bool paused_ = false;
  boost::asio::steady_timer resume_;
  boost::asio::steady_timer finished_;
  boost::asio::steady_timer grace_;
  // Last, so that it is stopped first: its thread posts to the members above.
  Emulator emulator_;
};

}  // namespace quorvel::fw
