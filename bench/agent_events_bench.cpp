// 100,000 agent events of 1 KiB through a Client, from the connection thread to a consumer thread.
// Target: at least 200,000 events per second, and memory that stays within the queue's bound.
// Then 100,000 streamed text deltas into one agent message through the hub's `agent_event`, with
// one coalesced render per turn of the event loop (a drained queue's worth of deltas each).
// Target: at least 100,000 deltas per second, and a cost per delta that does not grow with the
// message (measured with 1 KiB and with 1 MiB of text already streamed).
//   bench_agent_events [events]

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QMainWindow>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/client.h"
#include "agent/protocol.h"
#include "app/chat/hub.h"
#include "app/quorvel.h"
#include "app/workspaces/workspaces.h"
#include "support.h"

namespace {

using namespace quorvel;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Resident memory in bytes.
std::size_t resident() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t rss = 0;
  statm >> pages >> rss;
  return rss * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The largest resident size seen while it runs.
class Sampler {
 public:
  Sampler()
      : thread_([this] {
          while (!stop_) {
            peak_ = std::max(peak_.load(), resident());
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  ~Sampler() {
    stop_ = true;
    thread_.join();
  }
  std::size_t peak() const { return peak_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> peak_{0};
  std::thread thread_;
};

// A driver that streams `count` deltas of 1 KiB once the chat asks for them.
agent::Driver streamer(std::size_t count) {
  return [count](agent::Connection& connection) -> asio::awaitable<Result<>> {
    if (!co_await connection.requests.pop())
      co_return Result<>{};
    const std::string delta(1024 - 64, 'x');
    for (std::size_t i = 0; i < count; ++i) {
      json::Dynamic params = json::Dynamic::object();
      params["itemId"] = "item-1";
      params["delta"] = delta;
      agent::Event event = agent::event::Message{
          agent::make_notification("item/agentMessage/delta", std::move(params))};
      if (!co_await connection.events.push(std::move(event)))
        co_return fail("consumer gone");
    }
    co_return Result<>{};
  };
}

struct Run {
  double seconds = 0;
  std::size_t events = 0;
  std::size_t deepest = 0;
  std::size_t growth = 0;
};

enum class Consumer { Wake, Blocking, Late };

Run run(std::size_t count, Consumer how) {
  const std::size_t base = resident();
  Sampler sampler;
  auto [client, events] = agent::Client::start(streamer(count), {});
  // The UI's bridge: the wake posts to the consumer's loop, which drains the queue there.
  std::mutex mutex;
  std::condition_variable posted;
  bool pending = false;
  if (how == Consumer::Wake) {
    events.wake_with([&] {
      std::lock_guard lock(mutex);
      pending = true;
      posted.notify_one();
    });
  }
  Run out;
  Clock::time_point start;
  std::thread consumer([&] {
    // The late consumer finds the queue full and the driver waiting; it is timed from then on.
    if (how == Consumer::Late)
      std::this_thread::sleep_for(200ms);
    start = Clock::now();
    auto take = [&](agent::Event& event) {
      if (std::holds_alternative<agent::event::Message>(event))
        ++out.events;
    };
    if (how == Consumer::Wake) {
      for (;;) {
        {
          std::unique_lock lock(mutex);
          posted.wait(lock, [&] { return pending; });
          pending = false;
        }
        out.deepest = std::max(out.deepest, events.size());
        while (auto event = events.try_pop())
          take(*event);
        if (events.ended())
          return;
      }
    }
    for (;;) {
      out.deepest = std::max(out.deepest, events.size());
      auto event = events.pop_wait();
      if (!event)
        return;
      take(*event);
    }
  });
  (void)client.request("start", nullptr);
  auto done = std::move(client).shutdown();
  consumer.join();
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  done.wait();
  out.growth = sampler.peak() > base ? sampler.peak() - base : 0;
  return out;
}

agent::Event delta_event(std::string text) {
  json::Dynamic params = json::Dynamic::object();
  params["threadId"] = "thread-1";
  params["turnId"] = "turn-1";
  params["itemId"] = "item-1";
  params["delta"] = std::move(text);
  return agent::event::Message{
      agent::make_notification("item/agentMessage/delta", std::move(params))};
}

// The deltas go through `agent_event` in batches of a full queue, each batch followed by one turn
// of the event loop, which renders once.
struct Streamed {
  double seconds = 0;
  int renders = 0;
};

Streamed stream(app::Quorvel& view, std::uint64_t chat, std::vector<agent::Event>& events) {
  const int before = view.renders();
  const auto start = Clock::now();
  for (std::size_t at = 0; at < events.size(); at += agent::kQueueCapacity) {
    const std::size_t end = std::min(events.size(), at + agent::kQueueCapacity);
    for (std::size_t i = at; i < end; ++i)
      view.hub().agent_event(chat, events[i]);
    QApplication::processEvents();
  }
  return {std::chrono::duration<double>(Clock::now() - start).count(), view.renders() - before};
}

// A chat whose agent message already holds `length` bytes, streamed before timing starts.
std::uint64_t chat_with_message(app::Quorvel& view, std::size_t length) {
  view.workspaces().layout().add(layout::ViewKind::Agent);
  const std::uint64_t id = view.active_tab()->id;
  auto& chat = view.hub().chats()[id];
  chat.connection.connected = true;
  chat.history_ready = true;
  chat.running = true;
  chat.saved.session.thread_id = "thread-1";
  agent::Item message;
  message.id = "item-1";
  message.kind = "agentMessage";
  message.text.assign(length, 'x');
  chat.items.push_back(std::move(message));
  QApplication::processEvents();
  return id;
}

bool hub_deltas(std::size_t count) {
  QMainWindow window;
  window.resize(1120, 760);
  auto* view = new app::Quorvel(&window);
  window.setCentralWidget(view);
  window.show();
  QApplication::processEvents();

  // Eleven bytes a delta: the message reaches about 1 MiB at the end.
  std::vector<agent::Event> events;
  events.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    events.push_back(delta_event("token " + std::to_string(10000 + i % 90000).substr(0, 4) + " "));
  const std::uint64_t whole = chat_with_message(*view, 0);
  const Streamed all = stream(*view, whole, events);
  const double rate = static_cast<double>(count) / all.seconds;
  std::printf(
      "%zu deltas through agent_event: %8.0f deltas/s, %6.1f ms, %d renders, %.2f MiB "
      "streamed\n",
      count, rate, all.seconds * 1000, all.renders,
      static_cast<double>(view->hub().chats()[whole].items.back().text.size()) / (1 << 20));

  // The same 10,000 deltas onto a message of 1 KiB and onto one of 1 MiB.
  std::vector<double> per_delta;
  for (const std::size_t length : {std::size_t{1} << 10, std::size_t{1} << 20}) {
    std::vector<agent::Event> part(events.begin(), events.begin() + 10000);
    const std::uint64_t id = chat_with_message(*view, length);
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i)
      runs.push_back(stream(*view, id, part).seconds / static_cast<double>(part.size()));
    std::sort(runs.begin(), runs.end());
    per_delta.push_back(runs[runs.size() / 2]);
    std::printf("  with %7zu bytes already in the message: %6.0f ns per delta\n", length,
                runs[runs.size() / 2] * 1e9);
  }
  const bool flat = per_delta[1] < per_delta[0] * 2;
  const bool coalesced = all.renders <= static_cast<int>(count / agent::kQueueCapacity) + 2;
  std::printf("hub: rate %s, cost per delta %s, renders %s\n", rate >= 100000 ? "met" : "missed",
              flat ? "flat" : "grows", coalesced ? "coalesced" : "not coalesced");
  return rate >= 100000 && flat && coalesced;
}

}  // namespace

int main(int argc, char** argv) {
  const quorvel::bench::ScratchHome home;
  if (!home.ok())
    return 1;
  QApplication application(argc, argv);
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  std::printf("%zu events of 1 KiB; queue capacity %zu\n", count, agent::kQueueCapacity);
  const struct {
    const char* name;
    Consumer how;
  } kinds[] = {{"wake + drain (the UI's way)", Consumer::Wake},
               {"blocking pop", Consumer::Blocking},
               {"consumer late by 200 ms", Consumer::Late}};
  bool met = true;
  for (const auto& kind : kinds) {
    std::vector<Run> runs;
    for (int i = 0; i < 5; ++i)
      runs.push_back(run(count, kind.how));
    std::sort(runs.begin(), runs.end(),
              [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    const Run& median = runs[runs.size() / 2];
    std::size_t growth = 0;
    std::size_t deepest = 0;
    for (const auto& r : runs) {
      growth = std::max(growth, r.growth);
      deepest = std::max(deepest, r.deepest);
      met = met && r.events == count;
    }
    const double rate = static_cast<double>(count) / median.seconds;
    std::printf(
        "%-28s median %8.0f events/s (best %8.0f), %6.1f ms; deepest queue %zu; peak memory "
        "growth %.1f MiB\n",
        kind.name, rate, static_cast<double>(count) / runs.front().seconds, median.seconds * 1000,
        deepest, static_cast<double>(growth) / (1 << 20));
    met = met && rate >= 200000;
    met = met && deepest <= agent::kQueueCapacity;
  }
  met = hub_deltas(count) && met;
  std::printf("%s\n", met ? "target met" : "target missed");
  // A smoke run is too small for the targets to mean anything.
  return met || quorvel::bench::smoke() ? 0 : 1;
}
