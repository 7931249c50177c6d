#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "agent/client.h"
#include "agent/timing.h"
#include "support/temp_home.h"

namespace quorvel::testing {

// The fake agent program of tests/fixtures installed as codex, claude, grok and agy in a
// temporary folder that comes first on the search path. The environment's search path and
// QUORVEL_FAKE_AGENTS are restored afterwards.
class FakeAgents {
 public:
  FakeAgents();
  ~FakeAgents();
  FakeAgents(const FakeAgents&) = delete;
  FakeAgents& operator=(const FakeAgents&) = delete;

  const std::filesystem::path& folder() const { return temp_.home(); }
  // Writes the scenario file (see tests/fixtures/fake_agent.cpp).
  void scenario(std::string_view json) const;
  // Takes `program` off the search path.
  void uninstall(std::string_view program) const;
  // Every line of the program's log, in order.
  std::vector<std::string> log(std::string_view program) const;
  // The lines the program read, in order.
  std::vector<std::string> received(std::string_view program) const;

 private:
  TempHome temp_;
  std::string saved_path_;
  std::optional<std::string> saved_variable_;
};

// A steady clock that tests move forward. Its function stays valid after the clock is gone (a
// connection thread may outlive its test).
class FakeClock {
 public:
  void advance(std::chrono::nanoseconds by) { *offset_ += by.count(); }
  std::function<agent::Timing::Clock::time_point()> function() const {
    return [offset = offset_] {
      return agent::Timing::Clock::now() + std::chrono::nanoseconds(offset->load());
    };
  }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> offset_ =
      std::make_shared<std::atomic<std::int64_t>>(0);
};

// An event as text: "connected", "failed TEXT", or the message's compact JSON.
std::string describe(const agent::Event& event);
// The next event described, or "end" once the connection has ended. Blocks.
std::string next_event(agent::EventReceiver& events);
// Every further event described, up to the connection's end. Blocks.
std::vector<std::string> remaining_events(agent::EventReceiver& events);

// Replaces the random UUIDs of texts by "<uuid1>", "<uuid2>", ... in the order they are first
// seen, so that expected texts can name them and show which ones are the same.
class UuidNames {
 public:
  std::string operator()(std::string text);
  std::vector<std::string> operator()(std::vector<std::string> texts);

 private:
  std::map<std::string, std::string> names_;
};

// Short limits, ticks that notice a moved clock quickly.
agent::Timing quick_timing(FakeClock* clock = nullptr);

// Runs `body` on a fresh io_context until it completes (tasks it left behind are dropped).
template <typename T>
T run_io(std::function<boost::asio::awaitable<T>()> body) {
  boost::asio::io_context context(1);
  std::optional<T> out;
  std::exception_ptr thrown;
  boost::asio::co_spawn(context, body(), [&](std::exception_ptr error, T value) {
    thrown = error;
    out = std::move(value);
    context.stop();
  });
  context.run();
  if (thrown)
    std::rethrow_exception(thrown);
  return std::move(*out);
}

}  // namespace quorvel::testing
