#include "daemon.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <map>
#include <random>

#include <fmt/format.h>
#include <boost/asio.hpp>

#include "core/frame.h"
#include "folder.h"
#include "terminal.h"

namespace quorvel::fw {

namespace asio = boost::asio;
using boost::system::error_code;
using Socket = asio::local::stream_protocol::socket;

namespace {

constexpr std::size_t kLargestLine = core::kLargestFrame;
// Finished terminals kept for reading, newest first; older ones are forgotten.
constexpr std::size_t kFinishedKept = 16;
constexpr auto kWatch = std::chrono::seconds(5);
// With no client and no running program for this long, the daemon ends.
constexpr auto kIdleLimit = std::chrono::minutes(10);

std::string random_hex(std::size_t digits) {
  static std::mt19937_64 random{std::random_device{}()};
  std::string out;
  while (out.size() < digits)
    out += fmt::format("{:016x}", random());
  return out.substr(0, digits);
}

Json reply_result(const Json& id, Json result) {
  Json reply = Json::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = id;
  reply["result"] = std::move(result);
  return reply;
}

Json reply_error(const Json& id, int code, const std::string& message) {
  Json reply = Json::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = id;
  reply["error"] = Json{{"code", code}, {"message", message}};
  return reply;
}

bool same_user(int fd) {
#ifdef SO_PEERCRED
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
    return false;
  return credentials.uid == ::geteuid();
#else
  uid_t uid = 0;
  gid_t gid = 0;
  if (::getpeereid(fd, &uid, &gid) != 0)
    return false;
  return uid == ::geteuid();
#endif
}

void log(const std::string& line) {
  std::fprintf(stderr, "fw: %s\n", line.c_str());
}

}  // namespace

class Daemon;

// One connected client: line mode, or frames after a framed hello.
class Client final : public std::enable_shared_from_this<Client> {
 public:
  Client(Daemon& daemon, Socket socket) : daemon_(daemon), socket_(std::move(socket)) {}
  asio::awaitable<void> serve();
  void send(std::string bytes);

 private:
  struct Call {
    Result<Json> result;
    std::function<void()> after;  // runs once the reply is on its way (attach's history)
  };
  asio::awaitable<bool> fill();
  asio::awaitable<std::optional<std::string>> read_line();
  std::optional<bool> greet(const std::string& line);
  asio::awaitable<void> serve_lines();
  asio::awaitable<void> serve_frames();
  asio::awaitable<void> write_loop();
  asio::awaitable<Call> call(const std::string& method, const Json& params);
  asio::awaitable<Json> handle(const std::string& line);
  // Requests of the framed link, one at a time in order; terminal frames do not wait for them.
  asio::awaitable<void> run_requests();
  void on_frame(const core::Frame& frame);
  void close();

  Daemon& daemon_;
  Socket socket_;
  std::string in_;
  std::size_t start_ = 0;
  std::deque<std::string> out_;
  bool writing_ = false;
  bool closed_ = false;
  std::deque<std::string> requests_;
  bool handling_ = false;
  bool framed_ = false;
  std::uint32_t next_channel_ = 1;
  struct View {
    std::weak_ptr<Terminal> terminal;
    std::shared_ptr<Attachment> attachment;
  };
  std::map<std::uint32_t, View> views_;
};

class Daemon final {
 public:
  Daemon(asio::io_context& context, std::string session, SessionFiles files)
      : context_(context),
        session_(std::move(session)),
        files_(std::move(files)),
        acceptor_(context),
        signals_(context, SIGCHLD),
        stops_(context, SIGTERM, SIGINT, SIGHUP),
        identity_{session_, files_.socket.string(), random_hex(16)},
        idle_since_(std::chrono::steady_clock::now()) {}

  Result<> listen();
  void start();
  asio::io_context& context() { return context_; }

  std::shared_ptr<Terminal> find(const Json& params) {
    if (!params.is_object() || !params.contains("terminal") || !params["terminal"].is_string()) {
      return nullptr;
    }
    auto it = terminals_.find(params["terminal"].get<std::string>());
    return it == terminals_.end() ? nullptr : it->second;
  }

  Result<std::shared_ptr<Terminal>> run(const Json& params) {
    std::string address = "fw-" + random_hex(16);
    auto terminal = Terminal::run(context_, params, address, identity_);
    if (!terminal)
      return terminal;
    (*terminal)->on_finished = [this, address] { finished(address); };
    terminals_[address] = *terminal;
    return terminal;
  }

  void client_opened() { ++clients_; }
  void client_closed() {
    if (--clients_ == 0)
      idle_since_ = std::chrono::steady_clock::now();
  }

 private:
  asio::awaitable<void> accept_loop();
  void wait_children();
  void wait_stop();
  asio::awaitable<void> watch_loop();
  void finished(const std::string& address);
  void shutdown();

  asio::io_context& context_;
  std::string session_;
  SessionFiles files_;
  asio::local::stream_protocol::acceptor acceptor_;
  asio::signal_set signals_;
  asio::signal_set stops_;
  Identity identity_;
  ino_t socket_inode_ = 0;
  std::map<std::string, std::shared_ptr<Terminal>> terminals_;
  std::deque<std::string> finished_;
  std::size_t clients_ = 0;
  std::chrono::steady_clock::time_point idle_since_;
};

// --- the client ---

asio::awaitable<bool> Client::fill() {
  if (start_ > 0) {
    in_.erase(0, start_);
    start_ = 0;
  }
  char chunk[65536];
  auto [ec, n] =
      co_await socket_.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
  in_.append(chunk, n);
  co_return !ec || n > 0;
}

asio::awaitable<std::optional<std::string>> Client::read_line() {
  while (true) {
    const std::string_view have = std::string_view(in_).substr(start_);
    const auto newline = have.find('\n');
    if (newline != std::string_view::npos) {
      std::string line(have.substr(0, newline));
      start_ += newline + 1;
      co_return line;
    }
    if (have.size() > kLargestLine)
      co_return std::nullopt;  // no client sends that
    if (!co_await fill())
      co_return std::nullopt;
  }
}

void Client::send(std::string bytes) {
  if (closed_)
    return;
  out_.push_back(std::move(bytes));
  if (!writing_)
    asio::co_spawn(socket_.get_executor(), write_loop(), asio::detached);
}

asio::awaitable<void> Client::write_loop() {
  auto self = shared_from_this();
  writing_ = true;
  while (!out_.empty() && !closed_) {
    std::string bytes = std::move(out_.front());
    out_.pop_front();
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(bytes),
                                              asio::as_tuple(asio::use_awaitable));
    if (ec) {
      close();
      break;
    }
  }
  writing_ = false;
}

void Client::close() {
  if (closed_)
    return;
  closed_ = true;
  out_.clear();
  for (auto& [channel, view] : views_) {
    if (auto terminal = view.terminal.lock())
      terminal->detach(view.attachment.get());
  }
  views_.clear();
  error_code ignored;
  socket_.close(ignored);
}

asio::awaitable<Client::Call> Client::call(const std::string& method, const Json& params) {
  auto self = shared_from_this();
  if (method == "terminal.run") {
    auto terminal = daemon_.run(params);
    if (!terminal)
      co_return Call{std::unexpected(terminal.error()), {}};
    co_return Call{(*terminal)->record(), {}};
  }
  static const std::vector<std::string> kKnown = {
      "terminal.get",  "terminal.read",      "terminal.attach", "terminal.send",
      "terminal.keys", "terminal.interrupt", "terminal.kill"};
  if (std::find(kKnown.begin(), kKnown.end(), method) == kKnown.end()) {
    co_return Call{fail(fmt::format("Unknown method {}", method)), {}};
  }
  auto terminal = daemon_.find(params);
  if (!terminal) {
    const std::string address =
        params.is_object() && params.contains("terminal") && params["terminal"].is_string()
            ? params["terminal"].get<std::string>()
            : std::string();
    co_return Call{fail(fmt::format("No terminal \"{}\"", address)), {}};
  }
  if (method == "terminal.get")
    co_return Call{terminal->record(), {}};
  if (method == "terminal.read") {
    std::optional<std::size_t> lines;
    if (params.contains("lines") && params["lines"].is_number_unsigned()) {
      lines = params["lines"].get<std::size_t>();
    }
    co_return Call{Json{{"text", terminal->read(lines)}}, {}};
  }
  if (method == "terminal.attach") {
    if (!framed_)
      co_return Call{fail("terminal.attach needs the framed link"), {}};
    const std::uint32_t channel = next_channel_++;
    auto attachment = std::make_shared<Attachment>();
    attachment->channel = channel;
    std::weak_ptr<Client> weak = weak_from_this();
    attachment->send = [weak](std::string frame) {
      if (auto client = weak.lock())
        client->send(std::move(frame));
    };
    views_[channel] = View{terminal, attachment};
    if (params.contains("display"))
      terminal->display(params["display"]);
    // The view's size comes first, so the screen is replayed as the program redraws it and the
    // program sees no change when the size is the one it has.
    if (params.contains("cols") && params.contains("rows") && params["cols"].is_number_unsigned() &&
        params["rows"].is_number_unsigned()) {
      terminal->resize(static_cast<std::uint16_t>(
                           std::min<std::uint64_t>(params["cols"].get<std::uint64_t>(), 1000)),
                       static_cast<std::uint16_t>(
                           std::min<std::uint64_t>(params["rows"].get<std::uint64_t>(), 500)));
    }
    std::size_t history = 0;
    if (params.contains("history") && params["history"].is_number_unsigned()) {
      history = params["history"].get<std::size_t>();
    }
    Json result = Json{{"channel", channel}, {"automatic_input", true}};
    co_return Call{std::move(result),
                   [terminal, attachment, history] { terminal->attach(attachment, history); }};
  }
  if (method == "terminal.send") {
    if (!params.contains("text") || !params["text"].is_string()) {
      co_return Call{fail("terminal.send needs a text"), {}};
    }
    const bool force = params.value("force", false) == true;
    std::string text = params["text"].get<std::string>();
    auto sent = co_await terminal->send_text(text, force);
    if (!sent)
      co_return Call{std::unexpected(sent.error()), {}};
    co_return Call{Json::object(), {}};
  }
  if (method == "terminal.keys") {
    std::vector<std::string> names;
    if (params.contains("keys") && params["keys"].is_array()) {
      for (const auto& key : params["keys"]) {
        if (!key.is_string())
          co_return Call{fail("terminal.keys takes the names of keys"), {}};
        names.push_back(key.get<std::string>());
      }
    }
    auto pressed = co_await terminal->keys(names);
    if (!pressed)
      co_return Call{std::unexpected(pressed.error()), {}};
    co_return Call{Json::object(), {}};
  }
  if (method == "terminal.interrupt") {
    if (!terminal->live())
      co_return Call{fail("The terminal has finished"), {}};
    terminal->interrupt();
    co_return Call{Json::object(), {}};
  }
  co_await terminal->kill();
  co_return Call{Json::object(), {}};
}

asio::awaitable<Json> Client::handle(const std::string& text) {
  Json request;
  try {
    request = Json::parse(text);  // before the first wait
  } catch (const nlohmann::json::exception&) {
    co_return reply_error(Json(), -32700, "Parse error");
  }
  const Json id = request.is_object() && request.contains("id") ? request["id"] : Json();
  if (!request.is_object() || !request.contains("method") || !request["method"].is_string()) {
    co_return reply_error(id, -32600, "Invalid request");
  }
  const Json params = request.contains("params") ? request["params"] : Json::object();
  const std::string method = request["method"].get<std::string>();
  auto outcome = co_await call(method, params);
  if (!outcome.result)
    co_return reply_error(id, -32000, outcome.result.error().text());
  Json reply = reply_result(id, std::move(*outcome.result));
  if (outcome.after) {
    // The reply goes first, so the view knows its channel before the history comes.
    send(core::encode_frame(0, core::kind::kBytes, reply.dump()));
    outcome.after();
    co_return Json();
  }
  co_return reply;
}

asio::awaitable<void> Client::run_requests() {
  auto self = shared_from_this();
  handling_ = true;
  while (!requests_.empty() && !closed_) {
    const std::string request = std::move(requests_.front());
    requests_.pop_front();
    const Json reply = co_await handle(request);
    if (!reply.is_null())
      send(core::encode_frame(0, core::kind::kBytes, reply.dump()));
  }
  handling_ = false;
}

void Client::on_frame(const core::Frame& frame) {
  if (frame.channel == 0) {
    if (frame.kind == core::kind::kBytes) {
      requests_.push_back(frame.payload);
      if (!handling_)
        asio::co_spawn(socket_.get_executor(), run_requests(), asio::detached);
    }
    return;
  }
  auto it = views_.find(frame.channel);
  if (it == views_.end())
    return;
  auto terminal = it->second.terminal.lock();
  if (!terminal)
    return;
  Attachment& view = *it->second.attachment;
  const std::string& p = frame.payload;
  switch (frame.kind) {
    case core::kind::kBytes:
      terminal->input(p);
      break;
    case core::kind::kAck:
      if (p.size() == 4)
        terminal->acknowledge(view, core::get_u32(p));
      break;
    case core::kind::kDetach:
      terminal->detach(&view);
      views_.erase(it);
      break;
    case core::kind::kResize:
      if (p.size() == 4)
        terminal->resize(core::get_u16(p), core::get_u16(p.substr(2)));
      break;
    case core::kind::kFocus:
      if (p.size() == 1)
        terminal->focus(p[0] != 0);
      break;
    case core::kind::kDisplay:
      try {
        terminal->display(Json::parse(p));
      } catch (const nlohmann::json::exception&) {
      }
      break;
    default:
      // Replies of the view's own emulator: this terminal answers its program itself.
      break;
  }
}

asio::awaitable<void> Client::serve_lines() {
  while (!closed_) {
    auto line = co_await read_line();
    if (!line)
      break;
    if (line->empty())
      continue;
    const Json reply = co_await handle(*line);
    send(reply.dump() + "\n");
  }
}

asio::awaitable<void> Client::serve_frames() {
  core::FrameReader frames;
  frames.append(std::string_view(in_).substr(start_));
  in_.clear();
  start_ = 0;
  std::vector<char> chunk(65536);
  while (!closed_) {
    while (true) {
      auto next = frames.next();
      if (!next)
        co_return;  // a frame no client sends
      if (!*next)
        break;
      on_frame(**next);
    }
    auto [ec, n] =
        co_await socket_.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    frames.append(std::string_view(chunk.data(), n));
    if (ec && n == 0)
      co_return;
  }
}

// Answers hello; gives whether the link continues in frames, or none when it ends here.
std::optional<bool> Client::greet(const std::string& line) {
  Json hello;
  try {
    hello = Json::parse(line);
  } catch (const nlohmann::json::exception&) {
  }
  const Json id = hello.is_object() && hello.contains("id") ? hello["id"] : Json();
  if (!hello.is_object() || hello.value("method", Json()) != "hello") {
    send(reply_error(id, -32600, "The first request must be hello").dump() + "\n");
    return std::nullopt;
  }
  const Json params = hello.value("params", Json::object());
  const bool framed = params.is_object() && params.value("framed", false) == true;
  Json result = Json::object();
  result["generation"] = 1;
  result["framed"] = framed;
  result["features"] = Json::array({"automatic_input"});
  result["version"] = kVersion;
  send(reply_result(id, std::move(result)).dump() + "\n");
  return framed;
}

asio::awaitable<void> Client::serve() {
  auto self = shared_from_this();
  daemon_.client_opened();
  if (auto line = co_await read_line()) {
    if (auto framed = greet(*line)) {
      framed_ = *framed;
      if (framed_) {
        co_await serve_frames();
      } else {
        co_await serve_lines();
      }
    }
  }
  // Let replies still on their way go out before the link closes.
  asio::steady_timer wait(socket_.get_executor());
  while (writing_ && !closed_) {
    wait.expires_after(std::chrono::milliseconds(10));
    co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  close();
  daemon_.client_closed();
}

// --- the daemon ---

Result<> Daemon::listen() {
  ::unlink(files_.socket.c_str());  // the lock is ours, so a socket left here is stale
  error_code ec;
  acceptor_.open(asio::local::stream_protocol(), ec);
  if (ec)
    return fail(Error(ec.message()).context("Could not open the session socket"));
  const mode_t mask = ::umask(077);
  acceptor_.bind(asio::local::stream_protocol::endpoint(files_.socket.string()), ec);
  ::umask(mask);
  if (ec)
    return fail(Error(ec.message()).context("Could not open the session socket"));
  ::chmod(files_.socket.c_str(), 0600);
  acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    return fail(Error(ec.message()).context("Could not open the session socket"));
  struct stat info {};
  if (::stat(files_.socket.c_str(), &info) == 0)
    socket_inode_ = info.st_ino;
  return {};
}

void Daemon::start() {
  asio::co_spawn(context_, accept_loop(), asio::detached);
  asio::co_spawn(context_, watch_loop(), asio::detached);
  wait_children();
  wait_stop();
}

asio::awaitable<void> Daemon::accept_loop() {
  while (acceptor_.is_open()) {
    auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (ec == asio::error::operation_aborted)
        co_return;
      continue;
    }
    // Only this user's own processes may drive its terminals.
    if (!same_user(socket.native_handle())) {
      log("refused a connection from another user");
      continue;
    }
    auto client = std::make_shared<Client>(*this, std::move(socket));
    asio::co_spawn(context_, client->serve(), asio::detached);
  }
}

void Daemon::wait_children() {
  signals_.async_wait([this](const error_code& ec, int) {
    if (ec)
      return;
    int status = 0;
    pid_t pid;
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
      for (auto& [address, terminal] : terminals_) {
        if (terminal->pid() == pid) {
          terminal->child_exited(status);
          break;
        }
      }
    }
    wait_children();
  });
}

void Daemon::wait_stop() {
  stops_.async_wait([this](const error_code& ec, int) {
    if (!ec)
      shutdown();
  });
}

asio::awaitable<void> Daemon::watch_loop() {
  asio::steady_timer timer(context_);
  while (acceptor_.is_open()) {
    timer.expires_after(kWatch);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // The socket removed or replaced (the runtime folder cleared): this daemon is no longer
    // reachable, and ends with its terminals.
    struct stat info {};
    if (::stat(files_.socket.c_str(), &info) != 0 || info.st_ino != socket_inode_) {
      log("the session socket is gone");
      shutdown();
      co_return;
    }
    const bool running = std::any_of(terminals_.begin(), terminals_.end(),
                                     [](const auto& t) { return t.second->live(); });
    if (clients_ == 0 && !running && std::chrono::steady_clock::now() - idle_since_ > kIdleLimit) {
      shutdown();
      co_return;
    }
    if (running || clients_ > 0)
      idle_since_ = std::chrono::steady_clock::now();
  }
}

void Daemon::finished(const std::string& address) {
  finished_.push_back(address);
  while (finished_.size() > kFinishedKept) {
    terminals_.erase(finished_.front());
    finished_.pop_front();
  }
  if (clients_ == 0)
    idle_since_ = std::chrono::steady_clock::now();
}

void Daemon::shutdown() {
  error_code ignored;
  struct stat info {};
  if (::stat(files_.socket.c_str(), &info) == 0 && info.st_ino == socket_inode_) {
    ::unlink(files_.socket.c_str());
  }
  acceptor_.close(ignored);
  for (auto& [address, terminal] : terminals_) {
    if (terminal->live())
      ::kill(-terminal->pid(), SIGHUP);
  }
  context_.stop();
}

int run_daemon(const std::string& session) {
  ::signal(SIGPIPE, SIG_IGN);
  auto files = session_files(session);
  if (!files) {
    log(files.error().text());
    return 1;
  }
  const int lock = ::open(files->lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) {
    log(Error::from_errno(errno, "Could not open the session lock").text());
    return 1;
  }
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0)
    return 0;  // another daemon serves the session
  // The lock file names the daemon, for whoever needs to stop it.
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(lock, 0) == 0)
    (void)!::write(lock, pid.data(), pid.size());
  (void)!::ftruncate(STDERR_FILENO, 0);
  asio::io_context context(1);
  Daemon daemon(context, session, *files);
  if (auto listening = daemon.listen(); !listening) {
    log(listening.error().text());
    return 1;
  }
  daemon.start();
  context.run();
  return 0;
}

}  // namespace quorvel::fw
