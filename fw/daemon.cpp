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
#include <cstdlib>
#include <map>
#include <random>
#include <unordered_map>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <fmt/format.h>
#include <boost/asio.hpp>

#include "core/frame.h"
#include "folder.h"
#include "json/document.h"
#include "terminal.h"

namespace quorvel::fw {

namespace asio = boost::asio;
using boost::system::error_code;
using Socket = asio::local::stream_protocol::socket;

namespace {

constexpr std::size_t kLargestLine = core::kLargestFrame;
// A client that has not said hello within this time is let go; so is a first line this long.
constexpr auto kGreetingLimit = std::chrono::seconds(10);
constexpr std::size_t kLargestGreeting = 64u << 10;
// What the daemon may hold for one client: bytes queued for its link, output waiting for its
// views and a share for each view, input its programs have not taken, its requests and a message
// not yet whole. A client past it is disconnected.
constexpr std::size_t kClientBudget = 64u << 20;
constexpr std::size_t kViewShare = 1u << 20;
// A read buffer that held a message this large is given back once it is empty.
constexpr std::size_t kLargeBuffer = 1u << 20;
// Terminals one client may have running at a time.
constexpr std::size_t kMostTerminals = 64;
// Requests wait while this much is queued for the link, and a framed link is not read while
// this much of its requests waits: a client that does not read its replies slows only itself.
constexpr std::size_t kRepliesQueued = 8u << 20;
constexpr std::size_t kRequestsQueued = core::kLargestFrame;
// Accepting again after the process ran out of descriptors, doubling up to the last.
constexpr std::chrono::milliseconds kAcceptPause{20};
constexpr std::chrono::milliseconds kLongestAcceptPause{640};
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

// Reply text: a string that is not valid UTF-8 (an echoed id, a label) is written with
// replacement characters instead of failing the reply.
std::string text_of(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The strict reader's values as the daemon's own. Depth is bounded by the reader, so the
// recursion is too; members go in without the map's linear search for each key.
Json to_json(const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::Null:
      return nullptr;
    case json::Kind::Boolean:
      return value.boolean();
    case json::Kind::Signed:
      return value.signed_integer();
    case json::Kind::Unsigned:
      return value.unsigned_integer();
    case json::Kind::Fractional:
      return value.fractional();
    case json::Kind::String:
      return std::string(value.string());
    case json::Kind::Array: {
      Json out = Json::array();
      auto& elements = out.get_ref<Json::array_t&>();
      elements.reserve(value.size());
      for (const json::Value element : value.elements())
        elements.push_back(to_json(element));
      return out;
    }
    case json::Kind::Object: {
      Json out = Json::object();
      auto& members = out.get_ref<Json::object_t&>();
      members.reserve(value.size());
      std::unordered_map<std::string_view, std::size_t> seen;
      for (const json::Member member : value.members()) {
        const std::string_view key = member.key().string();
        // A repeated key keeps its first place and its last value.
        if (auto [at, fresh] = seen.try_emplace(key, members.size()); !fresh) {
          (members.begin() + static_cast<std::ptrdiff_t>(at->second))->second =
              to_json(member.value());
          continue;
        }
        members.emplace_back(std::string(key), to_json(member.value()));
      }
      return out;
    }
  }
  return nullptr;
}

// One message of a client. Nesting deeper than the strict reader's limit is refused here, before
// anything copies the value (a deep value overflows the stack of every recursive copy).
Result<Json> parse_message(std::string_view text) {
  auto document = json::Document::parse_borrowed(text);
  if (!document)
    return std::unexpected(std::move(document.error()));
  return to_json(document->root());
}

// A member of a request's parameters: none when absent (or null), an error for another type.
template <typename T>
Result<std::optional<T>> member(const Json& params, const char* key) {
  if (!params.is_object())
    return std::nullopt;
  const auto it = params.find(key);
  if (it == params.end() || it->is_null())
    return std::nullopt;
  if constexpr (std::is_same_v<T, bool>) {
    if (it->is_boolean())
      return it->template get<bool>();
    return fail(fmt::format("`{}` must be true or false", key));
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (it->is_string())
      return it->template get<std::string>();
    return fail(fmt::format("`{}` must be a text", key));
  } else {
    static_assert(std::is_same_v<T, std::uint64_t>);
    if (it->is_number_unsigned())
      return it->template get<std::uint64_t>();
    return fail(fmt::format("`{}` must be a whole number from 0", key));
  }
}

// The members of terminal.run that have a type of their own; a mistyped one is refused rather
// than read as absent (which would start a shell in the home folder).
Result<> check_run(const Json& params) {
  if (!params.is_object())
    return fail("terminal.run needs an object of parameters");
  struct Expected {
    const char* key;
    Json::value_t type;
    const char* text;
  };
  static constexpr Expected kMembers[] = {{"argv", Json::value_t::array, "a list of texts"},
                                          {"cwd", Json::value_t::string, "a text"},
                                          {"env", Json::value_t::object, "an object"},
                                          {"labels", Json::value_t::object, "an object"},
                                          {"size", Json::value_t::object, "an object"},
                                          {"display", Json::value_t::object, "an object"}};
  for (const Expected& expected : kMembers) {
    const auto it = params.find(expected.key);
    if (it != params.end() && !it->is_null() && it->type() != expected.type)
      return fail(fmt::format("`{}` must be {}", expected.key, expected.text));
  }
  // The system would read the folder only up to the NUL: another folder than the one named.
  if (const auto cwd = params.find("cwd");
      cwd != params.end() && cwd->is_string() &&
      cwd->get_ref<const std::string&>().find('\0') != std::string::npos)
    return fail("`cwd` must not hold a NUL character");
  return {};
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

// What a client held goes back to the system, not only to the allocator's free lists, so the
// daemon returns to its idle size.
void give_back_memory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

std::size_t mib_rounded_up(std::size_t bytes) {
  return (bytes + (1u << 20) - 1) >> 20;
}

}  // namespace

class Daemon;

// One connected client: line mode, or frames after a framed hello.
class Client final : public std::enable_shared_from_this<Client> {
 public:
  Client(Daemon& daemon, Socket socket, std::uint64_t number)
      : daemon_(daemon),
        socket_(std::move(socket)),
        number_(number),
        progress_(socket_.get_executor(), asio::steady_timer::time_point::max()) {}
  asio::awaitable<void> serve();
  void send(std::string bytes);

 private:
  struct Call {
    Result<Json> result;
    std::function<void()> after;  // runs once the reply is on its way (attach's history)
  };
  asio::awaitable<bool> fill();
  asio::awaitable<std::optional<std::string>> read_line(std::size_t limit);
  asio::awaitable<std::optional<bool>> greet();
  asio::awaitable<void> serve_lines();
  asio::awaitable<void> serve_frames();
  asio::awaitable<void> write_loop();
  asio::awaitable<Call> call(const std::string& method, const Json& params);
  asio::awaitable<Json> handle(const std::string& line);
  // Requests of the framed link, one at a time in order; terminal frames do not wait for them.
  asio::awaitable<void> run_requests();
  void on_frame(const core::Frame& frame);
  // Waits until `ready` holds or the link closes; woken by whatever changes the queues.
  asio::awaitable<void> wait_until(const std::function<bool()>& ready);
  void progressed() { progress_.cancel(); }
  // The input account, owned along with the client.
  std::shared_ptr<InputAccount> account() { return {shared_from_this(), &input_}; }
  // Gives way to other clients between requests, so one client's stream of requests cannot hold
  // the daemon's only thread.
  asio::awaitable<void> give_way();
  struct Held {
    std::size_t output = 0;    // for its link and its views
    std::size_t input = 0;     // for its programs
    std::size_t requests = 0;  // waiting their turn
    std::size_t partial = 0;   // a message not yet whole
    std::size_t total() const { return output + input + requests + partial; }
    const char* most() const;
  };
  Held held() const;
  // Disconnects the client when it holds more than its budget; gives whether it still stands.
  bool within_budget();
  void close();

  Daemon& daemon_;
  Socket socket_;
  std::uint64_t number_;  // for the log
  std::string in_;
  std::size_t start_ = 0;
  std::deque<std::string> out_;
  std::size_t out_bytes_ = 0;  // queued or being written
  bool writing_ = false;
  bool closed_ = false;
  bool greeted_ = false;
  std::size_t partial_ = 0;  // read and not yet a whole line or frame
  std::deque<std::string> requests_;
  std::size_t requests_bytes_ = 0;
  InputAccount input_;
  std::vector<std::weak_ptr<Terminal>> started_;
  bool handling_ = false;
  bool framed_ = false;
  asio::steady_timer progress_;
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
        idle_since_(std::chrono::steady_clock::now()) {
    if (const char* limit = std::getenv("FW_GREETING_LIMIT_MS"); limit != nullptr) {
      if (const long ms = std::strtol(limit, nullptr, 10); ms > 0)
        greeting_limit_ =
            std::min<std::chrono::milliseconds>(std::chrono::milliseconds(ms), kGreetingLimit);
    }
  }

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

  // Drops the input a client that left had queued, in every terminal.
  void drop_input(const InputAccount& from) {
    for (auto& [address, terminal] : terminals_)
      terminal->drop_input(from);
  }

  // How long a new connection has to say hello; FW_GREETING_LIMIT_MS shortens it for tests.
  std::chrono::milliseconds greeting_limit() const { return greeting_limit_; }
  void client_opened() { ++clients_; }
  void client_closed() {
    if (--clients_ == 0)
      idle_since_ = std::chrono::steady_clock::now();
    // After what the client's leaving frees, which is posted.
    asio::post(context_, give_back_memory);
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
  std::uint64_t next_client_ = 1;
  std::chrono::milliseconds greeting_limit_ = kGreetingLimit;
  std::chrono::steady_clock::time_point idle_since_;
};

// --- the client ---

asio::awaitable<bool> Client::fill() {
  if (start_ > 0) {
    in_.erase(0, start_);
    start_ = 0;
  }
  if (in_.empty() && in_.capacity() > kLargeBuffer)
    std::string().swap(in_);
  char chunk[65536];
  auto [ec, n] =
      co_await socket_.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
  in_.append(chunk, n);
  partial_ = in_.size();
  if (!within_budget())
    co_return false;
  co_return !ec || n > 0;
}

asio::awaitable<std::optional<std::string>> Client::read_line(std::size_t limit) {
  while (!closed_) {
    const std::string_view have = std::string_view(in_).substr(start_);
    const auto newline = have.find('\n');
    if (newline != std::string_view::npos) {
      std::string line(have.substr(0, newline));
      start_ += newline + 1;
      partial_ = in_.size() - start_;
      co_return line;
    }
    if (have.size() > limit)
      co_return std::nullopt;  // no client sends that
    if (!co_await fill())
      co_return std::nullopt;
  }
  co_return std::nullopt;
}

void Client::send(std::string bytes) {
  if (closed_)
    return;
  out_bytes_ += bytes.size();
  out_.push_back(std::move(bytes));
  if (!within_budget())
    return;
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
    out_bytes_ -= std::min(out_bytes_, bytes.size());
    progressed();
    if (ec) {
      close();
      break;
    }
  }
  writing_ = false;
}

const char* Client::Held::most() const {
  const std::size_t largest = std::max({output, input, requests, partial});
  if (largest == output)
    return "output it has not read";
  if (largest == input)
    return "input its programs have not taken";
  if (largest == requests)
    return "requests waiting their turn";
  return "a message not yet whole";
}

Client::Held Client::held() const {
  Held held{out_bytes_, input_.queued, requests_bytes_, partial_};
  for (const auto& [channel, view] : views_)
    held.output += kViewShare + view.attachment->waiting_bytes;
  return held;
}

bool Client::within_budget() {
  if (closed_)
    return false;
  if (const Held now = held(); now.total() > kClientBudget) {
    log(fmt::format("disconnected client {}: it held {} MiB, more than its {} MiB, most of it {}",
                    number_, mib_rounded_up(now.total()), kClientBudget >> 20, now.most()));
    close();
    return false;
  }
  return true;
}

asio::awaitable<void> Client::wait_until(const std::function<bool()>& ready) {
  // The timer never expires: a cancel wakes every waiter, and setting the expiry would cancel the
  // others' waits.
  while (!closed_ && !ready())
    co_await progress_.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> Client::give_way() {
  co_await asio::post(socket_.get_executor(), asio::use_awaitable);
}

void Client::close() {
  if (closed_)
    return;
  closed_ = true;
  out_.clear();
  out_bytes_ = 0;
  requests_.clear();
  requests_bytes_ = 0;
  error_code ignored;
  socket_.close(ignored);
  progressed();
  // Later: a close can come from inside a terminal's own loop over its views.
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    for (auto& [channel, view] : self->views_) {
      if (auto terminal = view.terminal.lock())
        terminal->detach(view.attachment.get());
    }
    self->views_.clear();
    self->daemon_.drop_input(self->input_);
  });
}

asio::awaitable<Client::Call> Client::call(const std::string& method, const Json& params) {
  auto self = shared_from_this();
  if (method == "terminal.run") {
    if (auto checked = check_run(params); !checked)
      co_return Call{std::unexpected(checked.error()), {}};
    std::erase_if(started_, [](const std::weak_ptr<Terminal>& weak) {
      const auto terminal = weak.lock();
      return !terminal || !terminal->live();
    });
    if (started_.size() >= kMostTerminals) {
      co_return Call{fail(fmt::format("A client may run at most {} terminals at a time; end one "
                                      "before starting another",
                                      kMostTerminals)),
                     {}};
    }
    auto terminal = daemon_.run(params);
    if (!terminal)
      co_return Call{std::unexpected(terminal.error()), {}};
    started_.push_back(*terminal);
    co_return Call{(*terminal)->record(), {}};
  }
  static const std::vector<std::string> kKnown = {
      "terminal.get",  "terminal.read",      "terminal.attach", "terminal.send",
      "terminal.keys", "terminal.interrupt", "terminal.kill"};
  if (std::find(kKnown.begin(), kKnown.end(), method) == kKnown.end()) {
    co_return Call{fail(fmt::format("Unknown method {}", method)), {}};
  }
  auto address = member<std::string>(params, "terminal");
  if (!address)
    co_return Call{std::unexpected(address.error()), {}};
  auto terminal = daemon_.find(params);
  if (!terminal) {
    co_return Call{fail(fmt::format("No terminal \"{}\"", address->value_or(""))), {}};
  }
  if (method == "terminal.get")
    co_return Call{terminal->record(), {}};
  if (method == "terminal.read") {
    auto lines = member<std::uint64_t>(params, "lines");
    if (!lines)
      co_return Call{std::unexpected(lines.error()), {}};
    co_return Call{Json{{"text", terminal->read(*lines)}}, {}};
  }
  if (method == "terminal.attach") {
    if (!framed_)
      co_return Call{fail("terminal.attach needs the framed link"), {}};
    auto history = member<std::uint64_t>(params, "history");
    if (!history)
      co_return Call{std::unexpected(history.error()), {}};
    auto cols = member<std::uint64_t>(params, "cols");
    auto rows = member<std::uint64_t>(params, "rows");
    if (!cols || !rows)
      co_return Call{std::unexpected(!cols ? cols.error() : rows.error()), {}};
    if (held().total() + kViewShare > kClientBudget)
      co_return Call{fail("This link has too many views"), {}};
    const std::uint32_t channel = next_channel_++;
    auto attachment = std::make_shared<Attachment>();
    attachment->channel = channel;
    std::weak_ptr<Client> weak = weak_from_this();
    attachment->send = [weak](std::string frame) {
      if (auto client = weak.lock())
        client->send(std::move(frame));
    };
    attachment->let_go = [weak, address = terminal->address()](std::size_t behind) {
      if (auto client = weak.lock(); client && !client->closed_) {
        log(fmt::format("let go of client {}: its view of {} fell {} MiB behind (not reading?)",
                        client->number_, address, behind >> 20));
        client->close();
      }
    };
    views_[channel] = View{terminal, attachment};
    if (params.contains("display"))
      terminal->display(params["display"]);
    // The view's size comes first, so the screen is replayed as the program redraws it and the
    // program sees no change when the size is the one it has.
    if (*cols && *rows && **cols > 0 && **rows > 0)
      terminal->resize(static_cast<std::uint16_t>(std::min<std::uint64_t>(**cols, 1000)),
                       static_cast<std::uint16_t>(std::min<std::uint64_t>(**rows, 500)));
    Json result = Json{{"channel", channel}, {"automatic_input", true}};
    co_return Call{std::move(result), [this, terminal, attachment, history = history->value_or(0)] {
                     terminal->attach(attachment, history);
                     // The history waits in the view, and counts against the client.
                     within_budget();
                   }};
  }
  if (method == "terminal.send") {
    auto text = member<std::string>(params, "text");
    if (!text || !*text)
      co_return Call{fail("terminal.send needs a text"), {}};
    auto force = member<bool>(params, "force");
    if (!force)
      co_return Call{std::unexpected(force.error()), {}};
    auto sent = co_await terminal->send_text(**text, force->value_or(false), account());
    if (!sent)
      co_return Call{std::unexpected(sent.error()), {}};
    co_return Call{Json::object(), {}};
  }
  if (method == "terminal.keys") {
    std::vector<std::string> names;
    if (params.contains("keys") && !params["keys"].is_null()) {
      const Json& keys = params["keys"];
      if (!keys.is_array() ||
          !std::all_of(keys.begin(), keys.end(), [](const Json& key) { return key.is_string(); }))
        co_return Call{fail("`keys` must be a list of texts"), {}};
      for (const auto& key : keys)
        names.push_back(key.get<std::string>());
    }
    auto pressed = co_await terminal->keys(names, account());
    if (!pressed)
      co_return Call{std::unexpected(pressed.error()), {}};
    co_return Call{Json::object(), {}};
  }
  if (method == "terminal.interrupt") {
    if (!terminal->live())
      co_return Call{fail("The terminal has finished"), {}};
    terminal->interrupt(account());
    co_return Call{Json::object(), {}};
  }
  co_await terminal->kill();
  co_return Call{Json::object(), {}};
}

asio::awaitable<Json> Client::handle(const std::string& text) {
  auto self = shared_from_this();
  auto parsed = parse_message(text);  // before the first wait
  if (!parsed)
    co_return reply_error(Json(), -32700, "Parse error: " + parsed.error().text());
  const Json request = std::move(*parsed);
  const Json id = request.is_object() && request.contains("id") ? request["id"] : Json();
  if (!request.is_object() || !request.contains("method") || !request["method"].is_string()) {
    co_return reply_error(id, -32600, "Invalid request");
  }
  const Json params = request.contains("params") ? request["params"] : Json::object();
  const std::string method = request["method"].get<std::string>();
  // Whatever a handler meets, the request is answered and the link goes on.
  std::optional<Call> outcome;
  std::string failure;
  try {
    outcome = co_await call(method, params);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!outcome) {
    log(fmt::format("{} failed: {}", method, failure));
    co_return reply_error(id, -32603, "Internal error: " + failure);
  }
  if (!outcome->result)
    co_return reply_error(id, -32000, outcome->result.error().text());
  Json reply = reply_result(id, std::move(*outcome->result));
  if (outcome->after) {
    // The reply goes first, so the view knows its channel before the history comes.
    send(core::encode_frame(0, core::kind::kBytes, text_of(reply)));
    if (!closed_)
      outcome->after();
    co_return Json();
  }
  co_return reply;
}

asio::awaitable<void> Client::run_requests() {
  auto self = shared_from_this();
  handling_ = true;
  try {
    while (!requests_.empty() && !closed_) {
      co_await wait_until([this] { return out_bytes_ <= kRepliesQueued; });
      if (closed_)
        break;
      const std::string request = std::move(requests_.front());
      requests_.pop_front();
      requests_bytes_ -= request.size();
      progressed();
      const Json reply = co_await handle(request);
      if (!reply.is_null())
        send(core::encode_frame(0, core::kind::kBytes, text_of(reply)));
      co_await give_way();
    }
  } catch (const std::exception& error) {
    log(fmt::format("client {} failed: {}", number_, error.what()));
    close();
  }
  handling_ = false;
}

void Client::on_frame(const core::Frame& frame) {
  if (frame.channel == 0) {
    if (frame.kind == core::kind::kBytes) {
      requests_bytes_ += frame.payload.size();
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
      terminal->input(p, account());
      within_budget();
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
      if (auto colors = parse_message(p))
        terminal->display(*colors);
      break;
    default:
      // Replies of the view's own emulator: this terminal answers its program itself.
      break;
  }
}

asio::awaitable<void> Client::serve_lines() {
  while (!closed_) {
    co_await wait_until([this] { return out_bytes_ <= kRepliesQueued; });
    auto line = co_await read_line(kLargestLine);
    if (!line)
      break;
    if (line->empty())
      continue;
    const Json reply = co_await handle(*line);
    send(text_of(reply) + "\n");
    co_await give_way();
  }
}

asio::awaitable<void> Client::serve_frames() {
  core::FrameReader frames;
  partial_ = in_.size() - start_;
  frames.append(std::string_view(in_).substr(start_));
  in_.clear();
  in_.shrink_to_fit();
  start_ = 0;
  std::size_t appended = partial_;  // since the reader was last made anew
  std::vector<char> chunk(65536);
  while (!closed_) {
    while (!closed_) {
      auto next = frames.next();
      if (!next)
        co_return;  // a frame no client sends
      if (!*next)
        break;
      partial_ -= core::kFrameHeader + (*next)->payload.size();
      on_frame(**next);
    }
    if (!within_budget())
      co_return;
    if (partial_ == 0 && appended > kLargeBuffer) {
      frames = core::FrameReader();  // gives back the buffer a large frame left
      appended = 0;
    }
    co_await wait_until([this] { return requests_bytes_ <= kRequestsQueued; });
    if (closed_)
      co_return;
    auto [ec, n] =
        co_await socket_.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    frames.append(std::string_view(chunk.data(), n));
    partial_ += n;
    appended += n;
    if (ec && n == 0)
      co_return;
  }
}

// Answers hello; gives whether the link continues in frames, or none when it ends here. A hello
// with parameters of the wrong type is refused and another one awaited.
asio::awaitable<std::optional<bool>> Client::greet() {
  while (auto line = co_await read_line(kLargestGreeting)) {
    auto hello = parse_message(*line);
    const Json id = hello && hello->is_object() && hello->contains("id") ? (*hello)["id"] : Json();
    if (!hello || !hello->is_object() || !hello->contains("method") ||
        (*hello)["method"] != "hello") {
      send(text_of(reply_error(id, -32600, "The first request must be hello")) + "\n");
      co_return std::nullopt;
    }
    const Json params = hello->contains("params") ? (*hello)["params"] : Json::object();
    auto framed = member<bool>(params, "framed");
    if (!params.is_object() || !framed) {
      const std::string reason = framed ? "hello takes an object" : framed.error().text();
      send(text_of(reply_error(id, -32602, "Invalid params: " + reason)) + "\n");
      continue;
    }
    Json result = Json::object();
    result["generation"] = 1;
    result["framed"] = framed->value_or(false);
    result["features"] = Json::array({"automatic_input"});
    result["version"] = kVersion;
    send(text_of(reply_result(id, std::move(result))) + "\n");
    co_return framed->value_or(false);
  }
  co_return std::nullopt;
}

asio::awaitable<void> Client::serve() {
  auto self = shared_from_this();
  daemon_.client_opened();
  // A connection that never greets would hold its descriptor and its buffer for ever.
  asio::steady_timer greeting(socket_.get_executor(), daemon_.greeting_limit());
  greeting.async_wait([weak = weak_from_this()](const error_code& ec) {
    auto client = weak.lock();
    if (!ec && client && !client->greeted_) {
      log(fmt::format("disconnected client {}: no hello in time", client->number_));
      client->close();
    }
  });
  try {
    if (auto framed = co_await greet()) {
      greeted_ = true;
      greeting.cancel();
      framed_ = *framed;
      if (framed_) {
        co_await serve_frames();
      } else {
        co_await serve_lines();
      }
    }
    // Let replies still on their way go out before the link closes, for a while.
    greeting.expires_after(kGreetingLimit);
    greeting.async_wait([weak = weak_from_this()](const error_code& ec) {
      if (auto client = weak.lock(); client && !ec)
        client->close();
    });
    co_await wait_until([this] { return !writing_; });
  } catch (const std::exception& error) {
    log(fmt::format("client {} failed: {}", number_, error.what()));
  }
  greeting.cancel();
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
  asio::steady_timer pause(context_);
  auto wait = kAcceptPause;
  while (acceptor_.is_open()) {
    auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (ec == asio::error::operation_aborted)
        co_return;
      // Out of descriptors or memory the connection stays in the backlog and the socket stays
      // ready: accepting again at once would spin. Closing clients free descriptors meanwhile.
      const int code = ec.value();
      if (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM) {
        if (wait == kAcceptPause)
          log(fmt::format("cannot accept a connection: {}", ec.message()));
        pause.expires_after(wait);
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        wait = std::min(wait * 2, kLongestAcceptPause);
      }
      continue;
    }
    wait = kAcceptPause;
    // Only this user's own processes may drive its terminals.
    if (!same_user(socket.native_handle())) {
      log("refused a connection from another user");
      continue;
    }
    auto client = std::make_shared<Client>(*this, std::move(socket), next_client_++);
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
