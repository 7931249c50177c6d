/*
 * Runs a terminal connection on a thread of its own, with a Shared object between the view's
 * handle and the Session on that thread. The session starts the client, says hello on a JSON line
 * and speaks frames from then on: it looks up or creates the terminal, attaches, and handles
 * inputs and frames in one loop fed by `items_`. Events travel back through a bounded channel,
 * with a wake-up after each, and the view collects them with `try_receive` until `finished`.
 * Dropping the handle closes the channels, which makes the loop detach and the thread end.
 */
#include "core/connection.h"

#include <atomic>

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "base/boost_process.h"
#include "base/gate.h"
#include "base/process.h"
#include "base/threads.h"
#include "base/utf8.h"
#include "core/api.h"
#include "core/frame.h"
#include "version/version.h"

namespace quorvel::core {

namespace asio = boost::asio;
namespace bp = boost::process::v2;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

namespace {

// The limits act differently on their two sides. A full `inputs` makes `send` fail at once, while
// a full `events` makes `put` wait; that holds up the main loop, lets `items_` fill and so stops
// the reading of frames. A view that falls behind therefore slows the client's output instead of
// growing the queues.
constexpr std::size_t kInputs = 256;
constexpr std::size_t kEvents = 32;
constexpr std::size_t kFrames = 32;
constexpr auto kRequestLimit = std::chrono::seconds(30);
// Request ids are fixed per step: 1 is this hello, 2 gets or runs the terminal, 3 reads or
// attaches it and 4 kills it. `start` checks the answer against id 1, so the two must change
// together.
constexpr std::string_view kHello =
    R"({"jsonrpc":"2.0","id":1,"method":"hello","params":{"framed":true,"generation":1}})";

}  // namespace

std::pair<std::uint8_t, std::string> input_frame(const Input& in, bool automatic_input) {
  return std::visit(
      [&](const auto& v) -> std::pair<std::uint8_t, std::string> {
        using T = std::decay_t<decltype(v)>;
        std::string payload;
        if constexpr (std::is_same_v<T, input::Bytes>) {
          return {kind::kBytes, v.bytes};
        } else if constexpr (std::is_same_v<T, input::Replies>) {
          // Replies travel under their own kind once the runtime has agreed to it for this
          // terminal; otherwise they go as ordinary bytes, like typed text.
          return {automatic_input ? kind::kReplies : kind::kBytes, v.bytes};
        } else if constexpr (std::is_same_v<T, input::Ack>) {
          put_u32(payload, v.count);
          return {kind::kAck, payload};
        } else if constexpr (std::is_same_v<T, input::Resize>) {
          // Columns go before rows, the same order as in the packed size and in `size_json`.
          put_u16(payload, v.cols);
          put_u16(payload, v.rows);
          return {kind::kResize, payload};
        } else if constexpr (std::is_same_v<T, input::Focus>) {
          return {kind::kFocus, std::string(1, v.focused ? '\x01' : '\x00')};
        } else if constexpr (std::is_same_v<T, input::Display>) {
          return {kind::kDisplay, v.colors.dump()};
        } else {
          // Kill ends up here as an empty bytes frame, but `main_loop` takes it out first and
          // sends a request instead.
          return {kind::kBytes, std::string()};
        }
      },
      in);
}

// Turns an exit frame's JSON into the text the view shows: {"exit_code":0} gives "Exited (0)",
// {"reason":"lost"} gives "lost", and an empty, broken or other payload gives "Disconnected". A
// usable code wins over a reason.
std::string exit_text(std::string_view payload) {
  Json report;
  try {
    report = payload.empty() ? Json() : Json::parse(payload);
  } catch (const nlohmann::json::exception&) {
    report = Json();
  }
  if (report.is_object()) {
    const auto code = report.find("exit_code");
    // A code above INT64_MAX, such as 9223372036854775808, would turn negative when read as
    // signed, so it is passed over and the reason is tried.
    if (code != report.end() && code->is_number_integer() &&
        (!code->is_number_unsigned() ||
         code->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))) {
      return "Exited (" + std::to_string(code->get<std::int64_t>()) + ")";
    }
    const auto reason = report.find("reason");
    if (reason != report.end() && reason->is_string())
      return reason->get<std::string>();
  }
  return "Disconnected";
}

// What the view's thread and the connection's thread have in common. The context is declared
// before the channels built on it, so it is also destroyed after them.
struct Connection::Shared {
  explicit Shared(std::function<void()> callback) : wake(std::move(callback)) {}

  asio::io_context context{1};
  // These two channels are the concurrent kind because the view uses them from outside the
  // context's thread; `items_` stays on that thread and is a plain channel.
  asio::experimental::concurrent_channel<void(error_code, Input)> inputs{context, kInputs};
  asio::experimental::concurrent_channel<void(error_code, Event)> events{context, kEvents};
  quorvel::Wake wake;
  std::atomic<bool> ended{false};
  // Both numbers share one atomic so that a reader cannot pair new columns with old rows: 80 by 24
  // is stored as 80 * 65536 + 24 = 5242904, and `size_json` splits it again.
  std::atomic<std::uint32_t> size{80u << 16 | 24u};  // columns, rows

  Json size_json() const {
    const std::uint32_t both = size.load();
    return Json{{"cols", both >> 16}, {"rows", both & 0xffff}};
  }

  void notify() { wake(); }

  // What dropping the view's handle does: no wake-up reaches the view any more (one in flight
  // is waited out), and the thread detaches from its terminal and ends. Any thread.
  void let_go() {
    wake.close();
    // The session sees this as an error on its next receive once the queue is empty, which
    // `forward_inputs` passes on as InputsClosed.
    inputs.close();
    events.close();
  }
};

namespace {

// Stands in the merged queue for the view having let go, so it is handled in turn, behind the
// inputs taken before it.
struct InputsClosed {};
using Item = std::variant<Input, Result<Frame>, InputsClosed>;
using Items = asio::experimental::channel<void(error_code, Item)>;

// One connection's life on its thread.
class Session final : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<Connection::Shared> shared, Config config,
          std::optional<std::string> address, std::filesystem::path cwd, Json display)
      : shared_(std::move(shared)),
        config_(std::move(config)),
        address_(std::move(address)),
        cwd_(std::move(cwd)),
        display_(std::move(display)),
        diagnostics_done_(shared_->context),
        items_(shared_->context, kFrames) {}

  asio::awaitable<Result<>> serve();
  void stop();
  // At quit: a connection that has not attached yet gives up instead of waiting for the runtime;
  // an attached one detaches as when the view lets go.
  void abandon_start() {
    // `channel_` is 0 until `attach` has accepted a channel, and `attach` refuses 0, so the number
    // doubles as the sign of being attached. An attached session is left to the closed inputs,
    // which let it write its detach first.
    if (channel_ == 0)
      stop();
  }
  // Queues an event for the view, waiting for room. Takes the caller's event, which it moves
  // from: a by-value parameter of class type is not safe in GCC 12's coroutines.
  asio::awaitable<Result<>> put(Event& event);

 private:
  asio::awaitable<Result<>> start();
  asio::awaitable<Result<>> write_frame(std::uint32_t channel, std::uint8_t kind,
                                        std::string_view payload);
  asio::awaitable<RequestResult<Json>> rpc(std::uint64_t id, std::string_view method,
                                           const Json& params);
  asio::awaitable<RequestResult<Json>> exchange(std::uint64_t id, std::string_view method,
                                                const Json& params);
  asio::awaitable<Result<>> replay_finished();
  asio::awaitable<Result<>> attach();
  asio::awaitable<Result<>> main_loop();
  asio::awaitable<void> collect_diagnostics();
  asio::awaitable<void> forward_inputs();
  asio::awaitable<void> read_frames();
  asio::awaitable<void> finish();

  // Declared first and so destroyed last: the process, pipes, timer and `items_` below all belong
  // to its context.
  std::shared_ptr<Connection::Shared> shared_;
  Config config_;
  std::optional<std::string> address_;
  std::filesystem::path cwd_;
  Json display_;
  std::optional<bp::process> child_;
  std::optional<asio::writable_pipe> in_;
  std::optional<PipeReader> out_;
  std::optional<asio::readable_pipe> err_;
  std::string diagnostics_;
  bool diagnostics_finished_ = false;
  // Used as a signal rather than a clock: `start` waits on it and `collect_diagnostics` cancels it
  // when the text is complete.
  asio::steady_timer diagnostics_done_;
  std::string version_;
  // What `terminal.get` gave for a terminal attached again.
  std::uint16_t kept_columns_ = 0, kept_rows_ = 0;
  bool offers_automatic_input_ = false;
  bool automatic_input_ = false;
  // Channel 0 carries requests and replies; the terminal's own frames use the number the runtime
  // assigns.
  std::uint32_t channel_ = 0;
  bool exited_ = false;
  bool kill_pending_ = false;
  // A plain bool is enough because it is read and set on the context's thread alone; quit reaches
  // it through a posted call.
  bool stopped_ = false;
  Items items_;
};

asio::awaitable<Result<>> Session::put(Event& event) {
  auto [ec] = co_await shared_->events.async_send(error_code{}, std::move(event),
                                                  asio::as_tuple(asio::use_awaitable));
  if (ec)
    co_return fail("Terminal connection: channel closed");
  // The wake-up follows the queued event, so a view that looks as soon as it is woken finds it.
  shared_->notify();
  co_return Result<>{};
}

// Writes one frame to the client; `in_` must be set. `payload` is a view, so the caller's bytes
// have to live until the write ends. Two writes at once could mix their bytes: the steps before
// `attach` write in sequence, and after it `main_loop` is the sole writer.
asio::awaitable<Result<>> Session::write_frame(std::uint32_t channel, std::uint8_t kind,
                                               std::string_view payload) {
  // The limit also keeps the length within the 32 bits it is narrowed to below.
  if (payload.size() > kLargestFrame)
    co_return fail("Terminal input exceeds 16 MiB");
  const auto header = frame_header(channel, kind, static_cast<std::uint32_t>(payload.size()));
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(header), asio::buffer(payload)};
  auto [ec, n] = co_await asio::async_write(*in_, buffers, asio::as_tuple(asio::use_awaitable));
  if (ec)
    co_return fail(Error(ec.message()).context("Could not write to Wexal Core"));
  co_return Result<>{};
}

// Sends a request and reads frames until one arrives on channel 0. Frames of other channels or
// kinds are dropped, and a reply with another id is an error, not skipped. Since it reads `out_`
// itself, it must not run once `read_frames` has started.
asio::awaitable<RequestResult<Json>> Session::exchange(std::uint64_t id, std::string_view method,
                                                       const Json& params) {
  if (auto sent = co_await write_frame(0, kind::kBytes, envelope(id, method, params)); !sent) {
    co_return std::unexpected(RequestError(sent.error()));
  }
  while (true) {
    auto frame = co_await out_->read_frame();
    if (!frame)
      co_return std::unexpected(RequestError(frame.error()));
    if (frame->channel != 0 || frame->kind != kind::kBytes)
      continue;
    Json reply;
    try {
      reply = Json::parse(frame->payload);
    } catch (const nlohmann::json::exception& e) {
      co_return std::unexpected(
          RequestError(Error(e.what()).context("Wexal Core sent a reply that is not JSON")));
    }
    co_return response(reply, id);
  }
}

asio::awaitable<RequestResult<Json>> Session::rpc(std::uint64_t id, std::string_view method,
                                                  const Json& params) {
  // `stop` cancels what is waiting at that moment and cannot reach a step that begins later, so
  // each request checks the flag first.
  if (stopped_)
    co_return std::unexpected(RequestError(Error("Terminal connection: stopped")));
  asio::steady_timer timer(shared_->context, kRequestLimit);
  auto outcome = co_await (exchange(id, method, params) || timer.async_wait(asio::use_awaitable));
  if (outcome.index() == 0)
    co_return std::get<0>(std::move(outcome));
  // The callers give up on the connection after this, so a late reply is not mistaken for the
  // answer to a later request.
  co_return std::unexpected(RequestError(
      Error("deadline has elapsed").context("Core request timed out; it may have completed")));
}

asio::awaitable<void> Session::collect_diagnostics() {
  // Keeps the session alive while this detached coroutine runs, as in the other two below.
  auto self = shared_from_this();
  std::string bytes;
  char chunk[4096];
  while (!stopped_) {
    auto [ec, n] =
        co_await err_->async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    // Past the cap the stream is still read but dropped, because a client writing to a full pipe
    // would block. The last chunk may pass the mark: 65535 + 4096 = 69631 bytes at most.
    if (bytes.size() < 65536)
      bytes.append(chunk, n);
    if (ec)
      break;
  }
  diagnostics_ = std::string(utf8::trim(utf8::lossy(bytes)));
  // Set before the cancel, so a `start` that wakes up sees the text as complete.
  diagnostics_finished_ = true;
  diagnostics_done_.cancel();
}

// Launches the client and completes the hello. Success means the pipes are set, the diagnostics
// are being collected and the client speaks frames; nothing is known of a terminal yet.
asio::awaitable<Result<>> Session::start() {
  auto command = co_await config_.command();
  if (!command)
    co_return std::unexpected(command.error());
  // Finding the program cannot be cut short, so a stop during it shows up here, before a client is
  // started for nothing.
  if (stopped_)
    co_return fail("Terminal connection: stopped");
  command->arguments.insert(command->arguments.end(), {"connect", "--session", config_.session});
  asio::writable_pipe in(shared_->context);
  asio::readable_pipe out(shared_->context), err(shared_->context);
  error_code ec;
  bp::process child = process::start(
      shared_->context.get_executor(), ec, bp::filesystem::path(command->program.string()),
      command->arguments, bp::process_stdio{in, out, err},
      bp::process_environment(command->environment), process::UnblockBrokenPipe{});
  if (ec)
    co_return fail(Error(ec.message()).context("Could not start Wexal Core"));
  child_.emplace(std::move(child));
  if (!in.is_open())
    co_return fail("Core input unavailable");
  if (!out.is_open())
    co_return fail("Core output unavailable");
  if (!err.is_open())
    co_return fail("Core diagnostics unavailable");
  in_.emplace(std::move(in));
  out_.emplace(std::move(out));
  err_.emplace(std::move(err));
  // With no expiry of its own, the timer ends a wait by being cancelled or by the shorter limit
  // set further down.
  diagnostics_done_.expires_at(asio::steady_timer::time_point::max());
  asio::co_spawn(shared_->context, collect_diagnostics(), asio::detached);

  const std::string hello = std::string(kHello) + "\n";
  auto [write_error, written] =
      co_await asio::async_write(*in_, asio::buffer(hello), asio::as_tuple(asio::use_awaitable));
  // A client that has already gone is read to its end below, where what it said explains why.
  if (write_error && write_error != asio::error::broken_pipe)
    co_return fail(Error(write_error.message()).context("Could not write to Wexal Core"));
  if (stopped_)
    co_return fail("Terminal connection: stopped");

  asio::steady_timer timer(shared_->context, kRequestLimit);
  auto outcome = co_await (out_->read_line(kLargestFrame) || timer.async_wait(asio::use_awaitable));
  if (outcome.index() == 1)
    co_return fail(Error("deadline has elapsed").context("Wexal Core did not answer in time"));
  // Three outcomes: an error, no line because the client closed its output, or the line itself.
  auto line = std::get<0>(std::move(outcome));
  if (!line)
    co_return std::unexpected(line.error());
  if (!*line) {
    // What the client said on its way out, if it says it within a second.
    if (!diagnostics_finished_) {
      // There is no wait between the check above and this one, and both coroutines share a thread,
      // so the cancel from `collect_diagnostics` cannot slip through in between.
      diagnostics_done_.expires_after(std::chrono::seconds(1));
      co_await diagnostics_done_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    co_return fail(
        Error(diagnostics_finished_ ? diagnostics_ : "").context("Core connection closed"));
  }
  Json reply;
  try {
    reply = Json::parse(**line);
  } catch (const nlohmann::json::exception& e) {
    co_return fail(Error(e.what()).context("Wexal Core sent a reply that is not JSON"));
  }
  auto result = response(reply, 1);
  if (!result)
    co_return std::unexpected(result.error().error());
  const auto generation = result->is_object() ? result->find("generation") : result->end();
  const auto framed = result->is_object() ? result->find("framed") : result->end();
  // `framed` must come back true, since everything after this line is read and written as frames.
  if (!result->is_object() || generation == result->end() || !generation->is_number_integer() ||
      generation->get<std::int64_t>() != 1 || framed == result->end() || *framed != true) {
    co_return fail("Unsupported Core protocol");
  }
  if (const auto features = result->find("features");
      features != result->end() && features->is_array()) {
    // Features that are not known here are passed over, so a runtime may list more of them.
    for (const auto& feature : *features) {
      if (feature == "automatic_input")
        offers_automatic_input_ = true;
    }
  }
  if (const auto version = result->find("version");
      version != result->end() && version->is_string()) {
    version_ = version->get<std::string>();
  }
  co_return Result<>{};
}

// Shows a terminal that has already ended. It is not attached: the view gets Attached, the text
// the runtime returns for a request of 5000 lines, and Exited, in that order. It then reads
// `inputs` itself, as `forward_inputs` is not started on this path.
asio::awaitable<Result<>> Session::replay_finished() {
  Event attached = event::Attached{*address_, version_};
  auto sent_attached = co_await put(attached);
  if (!sent_attached)
    co_return sent_attached;
  Json params = Json::object();
  params["terminal"] = *address_;
  params["lines"] = 5000;
  auto read = co_await rpc(3, "terminal.read", params);
  if (!read)
    co_return std::unexpected(read.error().error());
  if (const auto text = read->is_object() ? read->find("text") : read->end();
      read->is_object() && text != read->end() && text->is_string()) {
    std::string output;
    for (char c : text->get<std::string>()) {
      // A terminal display moves down on a bare line feed without going back to the first column,
      // so "a\nb" is sent as "a\r\nb".
      if (c == '\n')
        output += '\r';
      output += c;
    }
    Event next = event::Output{std::move(output)};
    auto sent_next = co_await put(next);
    if (!sent_next)
      co_return sent_next;
  }
  Event exited = event::Exited{"Exited"};
  auto sent_exited = co_await put(exited);
  if (!sent_exited)
    co_return sent_exited;
  // Nothing is attached; only a kill or the view letting go is left to wait for.
  while (true) {
    auto [ec, in] = co_await shared_->inputs.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec)
      co_return Result<>{};
    // The program has ended already, so a kill is answered with Closed without asking the runtime.
    if (std::holds_alternative<input::Kill>(in)) {
      Event closed = event::Closed{};
      co_return co_await put(closed);
    }
  }
}

asio::awaitable<void> Session::forward_inputs() {
  auto self = shared_from_this();
  while (!stopped_) {
    auto [ec, in] = co_await shared_->inputs.async_receive(asio::as_tuple(asio::use_awaitable));
    // `stop` sets the flag before it cancels the receive, so this check tells a stop from the view
    // letting go, which is reported below.
    if (stopped_)
      co_return;
    if (ec) {
      co_await items_.async_send(error_code{}, Item{InputsClosed{}},
                                 asio::as_tuple(asio::use_awaitable));
      co_return;
    }
    auto [sent] = co_await items_.async_send(error_code{}, Item{std::move(in)},
                                             asio::as_tuple(asio::use_awaitable));
    if (sent)
      co_return;
  }
}

asio::awaitable<void> Session::read_frames() {
  auto self = shared_from_this();
  while (!stopped_) {
    auto frame = co_await out_->read_frame();
    const bool failed = !frame.has_value();
    if (stopped_)
      co_return;
    // A failed read is queued too, behind the frames read before it; `main_loop` handles those
    // first and then ends with the error.
    auto [sent] = co_await items_.async_send(error_code{}, Item{std::move(frame)},
                                             asio::as_tuple(asio::use_awaitable));
    if (sent || failed)
      co_return;
  }
}

// Tells the view the terminal's address, attaches, and hands over to the main loop. It serves new
// terminals and ones attached again; the kept size is 0 by 0 for a new one.
asio::awaitable<Result<>> Session::attach() {
  Event next = event::Attached{*address_, version_, kept_columns_, kept_rows_};
  auto sent_next = co_await put(next);
  if (!sent_next)
    co_return sent_next;
  Json params = Json::object();
  params["terminal"] = *address_;
  // Read after the event above was queued, so a size the view set while that waited for room still
  // counts.
  const Json size = shared_->size_json();
  params["cols"] = size["cols"];
  params["rows"] = size["rows"];
  params["history"] = 5000;
  params["display"] = display_;
  auto attached = co_await rpc(3, "terminal.attach", params);
  if (!attached)
    co_return std::unexpected(attached.error().error());
  const auto channel = attached->is_object() ? attached->find("channel") : attached->end();
  // 0 is refused because it is the request channel and marks a session not yet attached. A number
  // too large for a signed read, such as 18446744073709551615, becomes -1 and is refused as well.
  if (!attached->is_object() || channel == attached->end() || !channel->is_number_integer() ||
      channel->get<std::int64_t>() < 1 || channel->get<std::int64_t>() > 4294967295LL) {
    co_return fail("Invalid terminal channel");
  }
  channel_ = static_cast<std::uint32_t>(channel->get<std::int64_t>());
  const auto automatic = attached->find("automatic_input");
  // Takes both the offer in the hello and the confirmation for this terminal; without either,
  // replies go as ordinary bytes.
  automatic_input_ = offers_automatic_input_ && automatic != attached->end() && *automatic == true;
  // Started after the last `rpc`, which reads the same pipe: two readers would take bytes from
  // each other. Inputs sent before this point have waited in their channel.
  asio::co_spawn(shared_->context, read_frames(), asio::detached);
  asio::co_spawn(shared_->context, forward_inputs(), asio::detached);
  co_return co_await main_loop();
}

// Handles inputs and frames one at a time, so the exit and kill flags change in a clear order and
// frames are not written over one another. It succeeds when the view lets go or a kill is
// complete; a lost link or a refused kill is a failure.
asio::awaitable<Result<>> Session::main_loop() {
  while (true) {
    auto [ec, item] = co_await items_.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec)
      co_return fail("Core disconnected");
    if (std::holds_alternative<InputsClosed>(item)) {
      // The view let go: detach, whatever that write says, and end.
      (void)co_await write_frame(channel_, kind::kDetach, "");
      co_return Result<>{};
    }
    if (auto* in = std::get_if<Input>(&item)) {
      if (std::holds_alternative<input::Kill>(*in)) {
        if (exited_) {
          Event closed = event::Closed{};
          co_return co_await put(closed);
        }
        // A kill is already on its way with id 4, and its one reply ends the connection.
        if (kill_pending_)
          continue;
        kill_pending_ = true;
        Json params = Json::object();
        params["terminal"] = *address_;
        // The reply is not awaited here. It comes in as an item like other frames, so output sent
        // before it still reaches the view.
        if (auto sent = co_await write_frame(0, kind::kBytes, envelope(4, "terminal.kill", params));
            !sent) {
          co_return sent;
        }
        continue;
      }
      // Input for an ended program is dropped, but the loop goes on so that a later Kill or the
      // view letting go is still noticed.
      if (exited_)
        continue;
      auto [frame_kind, payload] = input_frame(*in, automatic_input_);
      if (auto sent = co_await write_frame(channel_, frame_kind, payload); !sent)
        co_return sent;
      continue;
    }
    auto& frame = std::get<Result<Frame>>(item);
    if (!frame)
      co_return std::unexpected(frame.error());
    if (frame->channel == channel_ && frame->kind == kind::kBytes) {
      Event next = event::Output{std::move(frame->payload)};
      auto sent_next = co_await put(next);
      if (!sent_next)
        co_return sent_next;
    } else if (frame->channel == channel_ && frame->kind == kind::kExit) {
      // The exit does not end the connection: the view keeps showing the terminal until it kills
      // it or lets go.
      exited_ = true;
      Event next = event::Exited{exit_text(frame->payload)};
      auto sent_next = co_await put(next);
      if (!sent_next)
        co_return sent_next;
    } else if (frame->channel == 0 && frame->kind == kind::kBytes && kill_pending_) {
      // Reached for a channel 0 frame while a kill is pending; at other times such frames are
      // dropped.
      Json reply;
      try {
        reply = Json::parse(frame->payload);
      } catch (const nlohmann::json::exception& e) {
        co_return fail(Error(e.what()).context("Wexal Core sent a reply that is not JSON"));
      }
      // Closed is sent once the runtime confirms; a refusal ends the connection with the runtime's
      // reason.
      if (auto killed = response(reply, 4); !killed)
        co_return std::unexpected(killed.error().error());
      Event closed = event::Closed{};
      co_return co_await put(closed);
    }
  }
}

// Takes the connection from start to end. With an address it looks the terminal up and attaches or
// replays it; without one it creates a terminal first. The client is given time to end through
// `finish` after success alone; a failure goes straight back to the thread body, which stops the
// session and reports it.
asio::awaitable<Result<>> Session::serve() {
  if (auto started = co_await start(); !started)
    co_return started;
  if (address_) {
    Json params = Json::object();
    params["terminal"] = *address_;
    auto record = co_await rpc(2, "terminal.get", params);
    if (!record)
      co_return std::unexpected(record.error().error());
    const Json* labels =
        record->is_object() && record->contains("labels") ? &(*record)["labels"] : nullptr;
    // The label is the one given when a terminal is created below, so the two texts must stay the
    // same or existing terminals can no longer be attached.
    if (labels == nullptr || !labels->is_object() || !labels->contains("app") ||
        (*labels)["app"] != "quorvel") {
      co_return fail("This terminal is not owned by Quorvel");
    }
    if (const auto size = record->find("size"); size != record->end() && size->is_object()) {
      // A side that is missing, negative, not whole or above 1000 becomes 0, the same as not
      // known: 120 stays 120 and 1001 gives 0.
      const auto dimension = [&](const char* name) -> std::uint16_t {
        const auto value = size->find(name);
        return value != size->end() && value->is_number_unsigned() && *value <= 1000
                   ? value->get<std::uint16_t>()
                   : 0;
      };
      kept_columns_ = dimension("cols");
      kept_rows_ = dimension("rows");
    }
    if (record->contains("state") && (*record)["state"] == "finished") {
      auto done = co_await replay_finished();
      if (done)
        co_await finish();
      co_return done;
    }
  } else {
    Json env = terminal_env();
    env["TERM_PROGRAM"] = "Quorvel";
    env["TERM_PROGRAM_VERSION"] = version::application();
    Json params = Json::object();
    // Bytes that are not valid UTF-8 are replaced because `dump` in `envelope` throws on them.
    params["cwd"] = utf8::lossy(cwd_.string());
    params["size"] = shared_->size_json();
    params["display"] = display_;
    params["labels"] = Json{{"app", "quorvel"}};
    params["no_parent"] = true;
    params["no_notify"] = true;
    params["env"] = std::move(env);
    auto record = co_await rpc(2, "terminal.run", params);
    if (!record)
      co_return std::unexpected(record.error().error());
    const auto address = record->is_object() ? record->find("address") : record->end();
    if (!record->is_object() || address == record->end() || !address->is_string()) {
      co_return fail("Core returned no terminal address");
    }
    // From here a new terminal is treated like one that was looked up: `attach` and the kill
    // request both read `address_`.
    address_ = address->get<std::string>();
  }
  auto result = co_await attach();
  if (result)
    co_await finish();
  co_return result;
}

asio::awaitable<void> Session::finish() {
  // Comes first so that the helper coroutines give up before the pipes and the process are dealt
  // with.
  stop();
  if (!child_)
    co_return;
  // The client ends on the end of its input once it has passed on what it was given (the
  // detach above all); only one that lingers is asked to stop.
  error_code ignored;
  if (in_)
    in_->close(ignored);
  asio::steady_timer patience(shared_->context, std::chrono::seconds(1));
  // The tuple forms return their errors instead of throwing, and index 0 means the client ended by
  // itself within the second.
  auto ended = co_await (child_->async_wait(asio::as_tuple(asio::use_awaitable)) ||
                         patience.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (ended.index() == 0)
    co_return;
  child_->request_exit(ignored);
  co_await child_->async_wait(asio::as_tuple(asio::use_awaitable));
}

// Ends the session's waits; it may run twice, as `finish` calls it and the thread body does again.
// It leaves the client and its input pipe alone, so `finish` can close that pipe as the signal to
// end, and it leaves `events` open for a last Failed.
void Session::stop() {
  stopped_ = true;
  error_code ignored;
  shared_->inputs.cancel();
  items_.close();
  if (out_)
    out_->pipe().cancel(ignored);
  if (err_)
    err_->cancel(ignored);
}

}  // namespace

Connection::Connection(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;

Connection::~Connection() {
  // Empty in a handle that was moved from, which has nothing to let go.
  if (shared_)
    shared_->let_go();
}

Connection Connection::start(Config config, std::optional<std::string> address,
                             std::filesystem::path cwd, Json display, std::function<void()> wake) {
  auto shared = std::make_shared<Shared>(std::move(wake));
  auto session = std::make_shared<Session>(shared, std::move(config), std::move(address),
                                           std::move(cwd), std::move(display));
  // The thread holds what it uses; it ends on its own once the view lets go, or at quit.
  auto body = [shared, session]() mutable {
    // A client that has gone makes a write fail instead of ending the application.
    process::block_broken_pipe_signal();
    asio::co_spawn(
        shared->context,
        [shared, session]() -> asio::awaitable<void> {
          auto result = co_await session->serve();
          // Releases coroutines still waiting after a failure; `run` below returns only when no
          // work is left on the context.
          session->stop();
          if (!result) {
            Event failed = event::Failed{result.error().text()};
            (void)co_await session->put(failed);
          }
          // Set after the last event is queued and before the wake-up, the order `finished` relies
          // on.
          shared->ended = true;
          shared->notify();
        },
        asio::detached);
    shared->context.run();
    // Drops the thread's own hold on the session, with its pipes and timer, while `shared` still
    // keeps their context alive.
    session.reset();
  };
  threads().start(
      "core-connection", std::move(body),
      [weak = std::weak_ptr<Shared>(shared), starting = std::weak_ptr<Session>(session)] {
        // Weak, so a connection that has already ended is not kept alive by its quit callback.
        auto held = weak.lock();
        if (!held)
          return;
        held->let_go();
        // Posted because the session's members belong to the connection's thread, while this
        // callback may run on another.
        asio::post(held->context, [starting] {
          if (auto started = starting.lock())
            started->abandon_start();
        });
      });
  return Connection(std::move(shared));
}

void Connection::set_size(std::uint16_t cols, std::uint16_t rows) {
  // Stored for the request that creates or attaches the terminal; a terminal already attached
  // learns of a new size through a Resize input.
  shared_->size = static_cast<std::uint32_t>(cols) << 16 | rows;
}

Result<> Connection::send(Input in) {
  if (!shared_->inputs.is_open())
    return fail("Terminal connection: channel closed");
  if (!shared_->inputs.try_send(error_code{}, std::move(in))) {
    // Asked again because the channel can close between the first check and the attempt; this
    // tells a closed connection from a full queue.
    if (!shared_->inputs.is_open())
      return fail("Terminal connection: channel closed");
    return fail("Terminal connection: no available capacity");
  }
  return {};
}

std::optional<Event> Connection::try_receive() {
  std::optional<Event> out;
  // The callback runs inside this call if an event is ready and not at all otherwise, so capturing
  // `out` by reference holds.
  shared_->events.try_receive([&](error_code ec, Event e) {
    if (!ec)
      out = std::move(e);
  });
  return out;
}

bool Connection::finished() {
  // `ended` is read before the queue: once it is set no further event is put, so an empty queue
  // then means the view has had them all. The other order could miss a last Failed.
  if (!shared_->ended)
    return false;
  return !shared_->events.ready();
}

}  // namespace quorvel::core
