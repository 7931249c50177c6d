#include "command_runs/watch.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/threads.h"
#include "core/api.h"

namespace quorvel::command_runs {

namespace asio = boost::asio;

struct Channel {
  static constexpr std::size_t kCapacity = 8;
  std::mutex mutex;
  std::condition_variable room;
  std::deque<Shell> queue;
  bool closed = false;   // the watcher has ended
  bool dropped = false;  // the receiving end is gone
  // The watcher's runtime while it runs: stopping it ends a request that is still waiting for
  // the runtime, and with it the runtime client.
  asio::io_context* context = nullptr;

  // Waits for room; false when the receiving end is gone.
  bool send(Shell shell) {
    std::unique_lock lock(mutex);
    room.wait(lock, [&] { return dropped || queue.size() < kCapacity; });
    if (dropped)
      return false;
    queue.push_back(std::move(shell));
    return true;
  }
  void close() {
    std::lock_guard lock(mutex);
    closed = true;
  }
  // Tells the watcher to end now, whatever it is waiting for. Any thread.
  void drop() {
    std::lock_guard lock(mutex);
    dropped = true;
    room.notify_all();
    if (context)
      context->stop();
  }
};

Shell shell_of(const core::Json& reply) {
  const auto member = [](const core::Json& object, const char* key) -> core::Json {
    if (!object.is_object())
      return nullptr;
    auto found = object.find(key);
    return found == object.end() ? core::Json() : *found;
  };
  const core::Json state = member(reply, "state");
  const bool live = state.is_string() && state.get<std::string>() == "live";
  const core::Json foreground = member(reply, "foreground");
  Shell shell;
  shell.ended = !live;
  shell.idle = !live || member(foreground, "pid") == member(reply, "pid");
  const core::Json own = member(foreground, "cwd");
  const core::Json cwd = member(reply, "cwd");
  if (own.is_string())
    shell.cwd = own.get<std::string>();
  else if (cwd.is_string())
    shell.cwd = cwd.get<std::string>();
  return shell;
}

Watch::Watch(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}

Watch::~Watch() {
  drop();
}

Watch& Watch::operator=(Watch&& other) noexcept {
  if (this != &other) {
    drop();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

void Watch::drop() {
  if (!channel_)
    return;
  channel_->drop();
  channel_.reset();
}

std::optional<Shell> Watch::try_receive() {
  std::lock_guard lock(channel_->mutex);
  if (channel_->queue.empty())
    return std::nullopt;
  Shell shell = std::move(channel_->queue.front());
  channel_->queue.pop_front();
  channel_->room.notify_all();
  return shell;
}

bool Watch::closed() const {
  std::lock_guard lock(channel_->mutex);
  return channel_->closed && channel_->queue.empty();
}

namespace {

asio::awaitable<void> follow(core::Config config, std::string terminal,
                             std::shared_ptr<Channel> channel) {
  auto api = co_await core::api::Api::connect(config);
  if (!api)
    co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Built outside the awaited call: GCC 12 cannot keep a braced list alive across co_await.
  core::Json params = core::Json::object();
  params["terminal"] = terminal;
  while (true) {
    auto reply = co_await api->request("terminal.get", params);
    if (!reply)
      co_return;
    const Shell shell = shell_of(*reply);
    // The report waits for room on this thread; nothing else runs on its runtime meanwhile.
    if (!channel->send(shell) || shell.ended)
      co_return;
    timer.expires_after(std::chrono::milliseconds(300));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

Watch watch(core::Config config, std::string terminal) {
  auto channel = std::make_shared<Channel>();
  auto body = [runtime = std::move(config), address = std::move(terminal), channel]() mutable {
    try {
      asio::io_context context(1);
      asio::co_spawn(context, follow(std::move(runtime), std::move(address), channel),
                     asio::detached);
      {
        std::lock_guard lock(channel->mutex);
        channel->context = &context;
        if (channel->dropped)
          context.stop();
      }
      context.run();
      std::lock_guard lock(channel->mutex);
      channel->context = nullptr;
      // Leaving the scope destroys what the stopped runtime still held: the client is killed.
    } catch (...) {
    }
    channel->close();
  };
  try {
    // Quit ends it as dropping the receiving end would.
    threads().start("command-watch", std::move(body), [weak = std::weak_ptr<Channel>(channel)] {
      if (auto held = weak.lock())
        held->drop();
    });
  } catch (const std::system_error&) {
    // No thread: the run goes on without reports, as after a failed request.
    channel->close();
  }
  return Watch(channel);
}

}  // namespace quorvel::command_runs
