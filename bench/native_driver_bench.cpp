// The in-terminal driver against this build's runtime and the fake agents.
// Targets: a poll that finds nothing new costs under 1 ms of the driver's CPU, per provider; a
// typed message becomes a confirmed user item within 1.5 s (default 500 ms polling).
//   bench_native_driver [polls]

#include <sys/resource.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <boost/asio.hpp>

#include "agent/client.h"
#include "agent/native/driver.h"
#include "agent/native/serve.h"
#include "core/api.h"
#include "core/install.h"
#include "environment/environment.h"
#include "native_home.h"

namespace {

using namespace quorvel;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::Dynamic;
using Clock = std::chrono::steady_clock;

struct Case {
  agent::Provider provider;
  const char* name;
};

// Starts the agent, waits until it is idle with one answered turn in its log, then polls.
double poll_cost(const core::Config& config, const fs::path& home, Case c, int polls) {
  asio::io_context context(1);
  agent::Wakeup::of(context.get_executor());
  // The driver gets the receiving end for requests and the sending end for events. The opposite
  // ends stay here: events are drained below, and no request is sent.
  auto [request_sender, request_receiver] = agent::make_queue<Dynamic>(agent::kQueueCapacity);
  auto [event_sender, event_receiver] = agent::make_queue<agent::Event>(agent::kQueueCapacity);
  agent::Connection connection{std::move(request_receiver), std::move(event_sender), {}};
  // Stays -1 if connecting, setting up or a poll fails, which main then prints as -1000.000 ms.
  double per_poll = -1;
  // The coroutine reaches its captures through this closure, so the closure must stay a named
  // local that lives until context.run() returns.
  auto work = [&]() -> asio::awaitable<void> {
    auto api = co_await core::api::Api::connect(config);
    if (!api) {
      std::fprintf(stderr, "%s\n", api.error().text().c_str());
      co_return;
    }
    agent::native::ApiRuntime runtime(std::move(*api));
    agent::native::Inputs inputs;
    inputs.provider = c.provider;
    inputs.session.cwd = home / "project";
    inputs.launch.home = home;
    inputs.places.home = home;
    agent::native::Driver driver(runtime, std::move(inputs), connection);
    if (auto up = co_await driver.set_up(); !up) {
      std::fprintf(stderr, "%s\n", up.error().text().c_str());
      co_return;
    }
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Until the interface is idle and the log is known.
    for (int i = 0; i < 100; ++i) {
      if (!co_await driver.poll())
        co_return;
      // Emptying the queue each round keeps start-up events from filling it and from being counted
      // after the measurement.
      while (event_receiver.try_pop()) {
      }
      timer.expires_after(100ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    const double before = bench::process_cpu_seconds();
    // The polls run back to back with no timer between them, so the CPU difference divided by
    // their number is the cost of one poll.
    for (int i = 0; i < polls; ++i) {
      if (auto polled = co_await driver.poll(); !polled) {
        std::fprintf(stderr, "%s\n", polled.error().text().c_str());
        co_return;
      }
    }
    per_poll = (bench::process_cpu_seconds() - before) / polls;
    // Events found here mean the polls had something to report, so the figure is not purely that
    // of an idle poll. It is still returned, with a warning on stderr.
    std::size_t sent = 0;
    while (event_receiver.try_pop())
      ++sent;
    if (sent != 0)
      std::fprintf(stderr, "%s: %zu events while nothing changed\n", c.name, sent);
    // Ends the terminal this run's driver used, before main opens a separate connection for the
    // same provider.
    Dynamic kill = {{"terminal", *driver.session().terminal}};
    co_await runtime.request("terminal.kill", kill);
  };
  asio::co_spawn(context, work(), asio::detached);
  context.run();
  return per_poll;
}

// From turn/start to the snapshot that confirms it, through the whole connection.
double typed_to_confirmed(const bench::NativeHome& home, Case c) {
  agent::SavedSession session;
  session.cwd = home.root() / "project";
  auto started = home.connect(c.provider, session);
  // Takes events off the queue until a message's serialised JSON contains `needle`, and discards
  // the ones before it, so a later call sees only what follows. The needle must match the dump
  // exactly, with no space after the colon. A Failed event ends the wait at once; an empty queue
  // is tried again after 1 ms, which bounds how finely the time is measured.
  auto next = [&](std::string_view needle, std::chrono::seconds limit) -> bool {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      auto event = started.events.try_pop();
      if (!event) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      if (const auto* failed = std::get_if<agent::event::Failed>(&*event)) {
        std::fprintf(stderr, "%s\n", failed->text.c_str());
        return false;
      }
      const auto* message = std::get_if<agent::event::Message>(&*event);
      if (message && message->value.dump().find(needle) != std::string::npos)
        return true;
    }
    return false;
  };
  double seconds = -1;
  // Waiting for idle first keeps the agent's start-up out of the measured time.
  if (next(R"("state":"idle")", 30s)) {
    // The id sent here is what the second wait looks for, as "local":"bench-1", so the two strings
    // must change together.
    Dynamic params = {{"input", Dynamic::array({{{"type", "text"}, {"text", "timed message"}}})},
                      {"clientUserMessageId", "bench-1"}};
    // Taken before the request, so the request's own round trip counts. If it fails, the wait is
    // skipped and the result stays -1.
    const auto sent = Clock::now();
    if (started.client.request("turn/start", params) && next(R"("local":"bench-1")", 30s))
      seconds = std::chrono::duration<double>(Clock::now() - sent).count();
  }
  // Reached after success and failure alike. The client is given up by the move, and waiting here
  // finishes the shutdown before the next provider starts.
  auto shutdown = std::move(started.client).shutdown();
  shutdown.wait();
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  // The count is a divisor in poll_cost, so an argument must be a number above zero.
  const int polls = argc > 1 ? std::atoi(argv[1]) : 2000;
  const bench::NativeHome home(QUORVEL_BUILD_DIR, R"({"codex":{"tui":{"reply_ms":100}},
    "claude":{"tui":{"reply_ms":100}},"grok":{"tui":{"reply_ms":100}}})");

  for (const Case c :
       {Case{agent::Provider::Codex, "Codex"}, Case{agent::Provider::Claude, "Claude Code"},
        Case{agent::Provider::Cursor, "Grok Build"}}) {
    // Both results are in seconds; only the poll's is scaled for printing. 0.4 s of CPU over 2,000
    // polls is 0.0002 s each, printed as 0.200 ms.
    const double poll = poll_cost(home.config(), home.root(), c, polls);
    const double typed = typed_to_confirmed(home, c);
    std::printf(
        "%-12s poll with nothing new: %.3f ms CPU (target < 1 ms); typed message to "
        "confirmed user item: %.3f s (target < 1.5 s)\n",
        c.name, poll * 1000, typed);
  }
}
