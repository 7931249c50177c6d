/*
 * Runs the chat's end of an agent connection against small in-process drivers. A driver is a
 * coroutine given to Client::start; it pops requests from its Connection and pushes events, which
 * the test reads from the receiver returned beside the client. Shutting down or dropping the
 * client closes the request side, the driver then returns, and the event stream ends. Later tests
 * check the wording of start-up failures and the search for an agent's program, which need no
 * connection.
 */
#include "agent/client.h"

#include <sys/stat.h>
#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/fake_agents.h"
#include "base/threads.h"
#include "environment/environment.h"
#include "support/temp_home.h"

namespace quorvel::agent {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::remaining_events;

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// Hands every message back to the chat as an event.
asio::awaitable<Result<>> echo(Connection& connection) {
  // An empty pop means the request side is closed and drained. Returning success then ends the
  // event stream without a "failed" event, so tests that use echo see just their own messages.
  while (auto message = co_await connection.requests.pop()) {
    Event event = event::Message{std::move(*message)};
    if (!co_await connection.events.push(std::move(event)))
      co_return fail(std::string(kChannelClosed));
  }
  co_return Result<>{};
}

TEST(Client, NumbersRequestsAndShapesTheMessages) {
  auto [client, events] = Client::start(echo, {});
  // Ids start at 1 and are handed out by request alone: the responses below carry the id of the
  // message they answer and use up no number.
  EXPECT_EQ(client.request("a", {{"x", 1}}), 1u);
  EXPECT_EQ(client.request("b", nullptr), 2u);
  EXPECT_EQ(client.request("c", json::Dynamic::object()), 3u);
  EXPECT_TRUE(client.respond("srv-1", {{"decision", "accept"}}));
  EXPECT_TRUE(client.unsupported(7));
  EXPECT_TRUE(client.unsupported("q"));
  // Shutdown has to come before remaining_events, which reads until the stream ends; with the
  // client still open, echo would wait for another request for ever. The six messages already
  // queued are still delivered.
  auto done = std::move(client).shutdown();
  EXPECT_EQ(
      remaining_events(events),
      (std::vector<std::string>{
          R"({"id":1,"method":"a","params":{"x":1}})",
          R"({"id":2,"method":"b","params":null})",
          R"({"id":3,"method":"c","params":{}})",
          R"({"id":"srv-1","result":{"decision":"accept"}})",
          R"({"id":7,"error":{"code":-32601,"message":"This request is not supported by Quorvel."}})",
          R"({"id":"q","error":{"code":-32601,"message":"This request is not supported by Quorvel."}})",
      }));
  done.wait();
}

TEST(Client, FullQueueRefusesAndStillUsesTheId) {
  // The driver holds this flag by reference, so the test waits for shutdown on its last line,
  // before the flag goes out of scope.
  std::atomic<bool> reading{false};
  auto [client, events] = Client::start(
      [&reading](Connection& connection) -> asio::awaitable<Result<>> {
        // The timer suspends the coroutine instead of blocking its thread. Until the flag is set
        // nothing is popped, so the queue can be filled to exactly its capacity.
        while (!reading)
          co_await sleep_for(5ms);
        co_return co_await echo(connection);
      },
      {});
  for (std::uint64_t id = 1; id <= kQueueCapacity; ++id)
    ASSERT_EQ(client.request("m", nullptr), id);
  // With a capacity of N, ids 1 to N were accepted and this refused request uses up N + 1. The
  // refused respond below takes no id, so the next accepted request gets N + 2.
  auto refused = client.request("m", nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Agent connection: no available capacity");
  EXPECT_EQ(client.respond(1, nullptr).error().text(), "Agent connection: no available capacity");

  reading = true;
  std::vector<std::uint64_t> ids;
  // Echo pops a message before it hands it back, so once N events have arrived the queue has been
  // emptied and the next request is sure of room.
  while (ids.size() < kQueueCapacity)
    ids.push_back(std::get<event::Message>(*events.pop_wait()).value["id"].get<std::uint64_t>());
  EXPECT_EQ(ids.back(), kQueueCapacity);
  EXPECT_EQ(client.request("m", nullptr), kQueueCapacity + 2);
  EXPECT_EQ(std::get<event::Message>(*events.pop_wait()).value["id"], kQueueCapacity + 2);
  std::move(client).shutdown().wait();
}

TEST(Client, SendsFailOnceTheDriverHasGone) {
  auto [client, events] = Client::start(
      [](Connection& connection) -> asio::awaitable<Result<>> {
        co_await connection.events.push(event::Connected{});
        Event note = event::Message{{{"method", "note"}}};
        co_await connection.events.push(std::move(note));
        // Events pushed before the failure are still delivered ahead of it. The context goes in
        // front of the cause, joined by a colon, in the text the chat gets.
        co_return fail(Error("the cause").context("The driver stopped"));
      },
      {});
  // Reading to the end first makes sure the driver has gone, so the sends below meet a closed
  // channel and not one that merely has no reader yet.
  EXPECT_EQ(remaining_events(events),
            (std::vector<std::string>{"connected", R"({"method":"note"})",
                                      "failed The driver stopped: the cause"}));
  EXPECT_EQ(client.request("m", nullptr).error().text(), "Agent connection: channel closed");
  EXPECT_EQ(client.respond(1, nullptr).error().text(), "Agent connection: channel closed");
  EXPECT_EQ(client.unsupported(1).error().text(), "Agent connection: channel closed");
}

TEST(Client, ReconnectsOfOneChatNeverOverlap) {
  std::atomic<int> live{0};
  std::atomic<int> most{0};
  std::atomic<int> started{0};
  // Counts the drivers running at once. The count drops only after the slow stop, so a successor
  // that started when the requests closed, without waiting for that stop, would see 2 here.
  Driver driver = [&](Connection& connection) -> asio::awaitable<Result<>> {
    const int now = ++live;
    most = std::max(most.load(), now);
    ++started;
    while (co_await connection.requests.pop()) {
    }
    // Stopping the agent's program takes a while.
    co_await sleep_for(50ms);
    --live;
    co_return Result<>{};
  };
  std::vector<ShutdownReceiver> earlier;
  std::vector<EventReceiver> receivers;
  for (int i = 0; i < 3; ++i) {
    // Hands over the previous connection's shutdown receiver, which the new driver has to wait for
    // before it runs. The count of live drivers therefore goes 1, 0, 1, 0, 1, 0.
    auto [client, events] = Client::start(driver, std::move(earlier));
    // A moved-from vector holds unspecified contents, so it is cleared before it is used again.
    earlier.clear();
    earlier.push_back(std::move(client).shutdown());
    receivers.push_back(std::move(events));
  }
  // The last connection starts after the ones before it have stopped, so waiting for it covers the
  // whole chain.
  earlier.back().wait();
  EXPECT_EQ(started, 3);
  EXPECT_EQ(most, 1);
}

TEST(Client, DroppingTheClientEndsTheDriver) {
  // The client is moved into an inner scope because it would otherwise live until the test
  // returns. The empty pop shows that the stream ended without a failure event.
  auto [client, events] = Client::start(echo, {});
  { Client dropped = std::move(client); }
  EXPECT_FALSE(events.pop_wait());
}

// Quit ends connections that their chats still hold, whether the driver waits for the chat's
// next message or for room in a full event queue that nobody drains any more.
TEST(Client, QuitEndsConnectionsTheChatStillHolds) {
  // Pushes twice what the event queue holds while the test reads one event, so this driver is
  // stuck in push when the drain begins. A push that returns false means the channel was closed.
  Driver flood = [](Connection& connection) -> asio::awaitable<Result<>> {
    for (int i = 0; i < 2 * static_cast<int>(kQueueCapacity); ++i) {
      Event event = event::Message{json::Dynamic(i)};
      if (!co_await connection.events.push(std::move(event)))
        co_return fail(std::string(kChannelClosed));
    }
    co_return Result<>{};
  };
  for (const Driver& driver : {Driver(echo), flood}) {
    auto [client, events] = Client::start(driver, {});
    ASSERT_TRUE(client.request("ping", json::Dynamic::object()));
    // Waiting for one event proves that the driver is running before the drain starts.
    ASSERT_TRUE(events.pop_wait());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(drain_threads(kQuitDrainLimit), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(client.request("ping", json::Dynamic::object()).error().text(), kChannelClosed);
    // The flooding driver leaves events behind. They are taken out first, since an empty try_pop
    // alone does not tell a closed stream from one that is waiting for more.
    while (events.try_pop()) {
    }
    EXPECT_TRUE(events.ended());
  }
}

TEST(StartupFailure, RecognisesCodexStartupErrors) {
  struct Case {
    std::string output;
    std::optional<int> code;
    std::optional<std::string> expected;
  };
  const std::string kept = " Your saved conversation has been kept.";
  // The output decides before the exit code: the first two cases give the same advice with code
  // 127 and with none, in capitals or small letters. Unrecognised output falls back to a message
  // that quotes the code, and with neither there is no message at all.
  const std::vector<Case> cases = {
      {"ENV: NODE: No such file or directory", 127,
       "Codex could not find Node.js. Make Node available in your login shell, then restart "
       "Quorvel." +
           kept},
      {"zsh: node: command not found", std::nullopt,
       "Codex could not find Node.js. Make Node available in your login shell, then restart "
       "Quorvel." +
           kept},
      {"Error loading config.toml: invalid type", 1,
       "Codex could not load its configuration. Open Codex in a terminal to fix its "
       "configuration, then reconnect." +
           kept},
      {"error: unexpected argument '--listen' found", 2,
       "This Codex installation does not support the connection command. Update the Codex CLI, "
       "then reconnect." +
           kept},
      {"", 1,
       "Codex stopped during startup (exit code 1). Open Codex in a terminal to check its "
       "setup, then reconnect." +
           kept},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(startup_failure(c.output, c.code), c.expected) << c.output;
}

class BinaryFor : public testing::TempHomeTest {
 protected:
  void TearDown() override { environment::replace_for_testing(saved_); }

  // Without the executable flag the file exists but may only be read and written, which tells "is
  // there" apart from "can be run".
  fs::path program(const fs::path& folder, bool executable = true) {
    testing::write_file(folder / "codex", "#!/bin/sh\n");
    fs::permissions(folder / "codex", executable ? fs::perms::owner_all
                                                 : fs::perms::owner_read | fs::perms::owner_write);
    return folder / "codex";
  }

  // Read when the fixture is built, before a test replaces the search path, so that TearDown can
  // put it back.
  std::string saved_ = environment::PATH();
};

TEST_F(BinaryFor, TakesTheFirstExecutableOnTheSearchPath) {
  // The first folder stays empty and the second holds a codex that cannot be run, so the search
  // has to pass over both to reach the third.
  const auto one = temp.home() / "one";
  const auto two = temp.home() / "two";
  const auto three = temp.home() / "three";
  fs::create_directories(one);
  program(two, false);
  const auto found = program(three);
  environment::replace_for_testing(one.string() + ":" + two.string() + ":" + three.string());
  EXPECT_EQ(binary_for("codex"), found);
}

TEST_F(BinaryFor, NeverLooksInTheWorkingFolder) {
  const auto project = temp.home() / "project";
  fs::create_directories(project);
  program(project);
  const auto old = fs::current_path();
  fs::current_path(project);
  // Splits into an empty entry, "." and "bin". By Unix custom an empty entry means the working
  // folder, so the first two would both find the codex placed there if relative entries were
  // followed.
  environment::replace_for_testing(":.:bin");
  auto found = binary_for("codex");
  // Restored before the assertion, because a failing ASSERT returns at once and would leave the
  // process in the temporary folder.
  fs::current_path(old);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().text(), "Could not find codex");
}

}  // namespace
}  // namespace quorvel::agent
