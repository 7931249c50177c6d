/*
 * Runs scripted agent programs as real child processes and checks how Process exchanges JSON lines
 * with them, reports their failures and ends them. Each test first sets the scenario and timing it
 * needs, then calls with_process, which spawns the program, runs the test's coroutine and stops
 * the program again. Results are flattened to text, so one string comparison covers values, errors
 * and their order. What the program received is checked afterwards through the shared FakeAgents.
 */
#include "agent/cli/process.h"

#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/fake_agents.h"

namespace quorvel::agent::cli {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::run_io;

class ProcessTest : public ::testing::Test {
 protected:
  testing::FakeAgents agents;
  testing::FakeClock clock;
  // Holds the address of clock, so advancing that clock in a test moves the time that deadlines
  // are measured by. Changes to timing must come before with_process, which hands it to spawn.
  Timing timing = testing::quick_timing(&clock);

  // Runs `body` with a started "grok" (or `program`).
  std::string with_process(std::function<asio::awaitable<std::string>(Process&)> body,
                           std::string program = "grok") {
    // Capturing by reference works because run_io returns only with the coroutine's result, while
    // the arguments are still alive.
    return run_io<std::string>([&]() -> asio::awaitable<std::string> {
      // (GCC 12 cannot take a braced list inside co_await.)
      std::vector<std::string> args{"acp"};
      // If the spawn fails, the body never runs and the error comes back with the prefix "spawn",
      // which tells it apart from errors the body reports.
      auto process = co_await Process::spawn(program, std::move(args), std::nullopt, timing);
      if (!process)
        co_return "spawn " + process.error().text();
      auto out = co_await body(*process);
      // The program is stopped before the result is handed back, so its log is complete when a
      // test reads it, and each test that spawns also exercises stop.
      co_await process->stop();
      co_return out;
    });
  }
};

std::string outcome(const Result<json::Dynamic>& result) {
  return result ? result->dump() : "error " + result.error().text();
}

TEST_F(ProcessTest, ProgramThatCannotBeFoundIsNamedAsGiven) {
  agents.uninstall("grok");
  EXPECT_EQ(with_process([](Process&) -> asio::awaitable<std::string> { co_return ""; }),
            "spawn Could not start grok. Install its CLI and complete its setup, then reconnect.: "
            "Could not find grok");
}

TEST_F(ProcessTest, RpcAnswersRequestsMeanwhileAndDropsTheRest) {
  // The program waits for the reply to "ask-1" before it sends the rest, so rpc must refuse that
  // request while its own is still open or neither side would go on. The answer with the number 1
  // must not match the string id "1". The notification "after" comes behind the real answer and
  // has to stay unread.
  agents.scenario(R"({"grok": {"rules": [{"match": {"method": "initialize"}, "do": [
      {"send": {"jsonrpc": "2.0", "method": "note", "params": {}}},
      {"send": {"jsonrpc": "2.0", "id": "ask-1", "method": "ask", "params": {}}},
      {"await": {"id": "ask-1"}},
      {"send": {"jsonrpc": "2.0", "id": 1, "result": "number id"}},
      {"send": {"jsonrpc": "2.0", "id": "1", "result": {"protocolVersion": 1}}},
      {"send": {"jsonrpc": "2.0", "method": "after", "params": {}}}]}]}})");
  auto seen = with_process([](Process& process) -> asio::awaitable<std::string> {
    json::Dynamic params = {{"protocolVersion", 1}};
    auto result = co_await process.rpc("1", "initialize", std::move(params));
    // Reads what rpc left in the stream. Getting "after" here shows that rpc stopped at its answer
    // and consumed "note" on the way.
    auto after = co_await process.next();
    co_return outcome(result) + " then " + outcome(after);
  });
  EXPECT_EQ(seen, R"({"protocolVersion":1} then {"jsonrpc":"2.0","method":"after","params":{}})");
  EXPECT_EQ(
      agents.received("grok"),
      (std::vector<std::string>{
          R"({"jsonrpc":"2.0","id":"1","method":"initialize","params":{"protocolVersion":1}})",
          R"({"jsonrpc":"2.0","id":"ask-1","error":{"code":-32601,"message":"This request is unavailable during connection setup."}})",
      }));
}

TEST_F(ProcessTest, RpcErrorTexts) {
  // The four answers cover the fallbacks. "a" has message and data, joined by a colon. "b" lacks a
  // message and gets the general text. In "c" the message is not a string and the data is empty,
  // so only the general text remains. "d" has neither result nor error and counts as a null
  // result.
  agents.scenario(R"({"grok": {"rules": [
      {"match": {"id": "a"}, "do": [{"send": {"id": "a", "error": {"message": "Boom", "data": "details"}}}]},
      {"match": {"id": "b"}, "do": [{"send": {"id": "b", "error": {"code": 1, "data": "details"}}}]},
      {"match": {"id": "c"}, "do": [{"send": {"id": "c", "error": {"message": 5, "data": ""}}}]},
      {"match": {"id": "d"}, "do": [{"send": {"id": "d"}}]}]}})");
  auto seen = with_process([](Process& process) -> asio::awaitable<std::string> {
    std::string out;
    for (const char* id : {"a", "b", "c", "d"})
      out += outcome(co_await process.rpc(id, "m", nullptr)) + "\n";
    co_return out;
  });
  EXPECT_EQ(seen,
            "error Boom: details\n"
            "error Agent request failed: details\n"
            "error Agent request failed\n"
            "null\n");
}

TEST_F(ProcessTest, RpcTimesOutOnTheConnectionClock) {
  // The rule matches and does nothing, so the request is read but never answered.
  agents.scenario(R"({"grok": {"rules": [{"match": {"method": "session/new"}, "do": []}]}})");
  auto seen = with_process([this](Process& process) -> asio::awaitable<std::string> {
    auto executor = co_await asio::this_coro::executor;
    // Runs beside the rpc call on the same executor. The short real wait lets rpc begin waiting
    // before the fake clock jumps 91 seconds, so the deadline passes without the test lasting that
    // long.
    asio::co_spawn(
        executor,
        [this]() -> asio::awaitable<void> {
          asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
          co_await timer.async_wait(asio::use_awaitable);
          clock.advance(91s);
        },
        asio::detached);
    co_return outcome(co_await process.rpc("new", "session/new", nullptr));
  });
  EXPECT_EQ(seen, "error Agent connection timed out");
}

TEST_F(ProcessTest, ClaudeInitialize) {
  // Both answers for "initialize" are sent in response to the first request. The first call skips
  // the system message and the answer for "other", then stops at the success and leaves the error
  // in the stream.
  agents.scenario(R"({"claude": {"rules": [{"match": {"type": "control_request"}, "do": [
      {"send": {"type": "system"}},
      {"send": {"type": "control_response", "response": {"request_id": "other", "subtype": "success"}}},
      {"send": {"type": "control_response", "response": {"request_id": "initialize", "subtype": "success", "response": {"models": []}}}},
      {"send": {"type": "control_response", "response": {"request_id": "initialize", "subtype": "error", "error": "Not signed in"}}}
    ]}]}})");
  auto seen = with_process(
      [](Process& process) -> asio::awaitable<std::string> {
        auto first = co_await process.claude_initialize();
        // The failure answer comes next; a second handshake reads it.
        auto second = co_await process.claude_initialize();
        co_return outcome(first) + "\n" + outcome(second);
      },
      "claude");
  EXPECT_EQ(seen, "{\"models\":[]}\nerror Claude initialization failed: \"Not signed in\"");
  EXPECT_EQ(
      agents.received("claude").front(),
      R"({"type":"control_request","request_id":"initialize","request":{"subtype":"initialize"}})");
}

TEST_F(ProcessTest, OutputThatEndsInsideALine) {
  // The program exits in the middle of its second message. The three reads give the whole message,
  // then the truncation, then the plain disconnect, so the broken line is reported once and not
  // again.
  agents.scenario(R"({"grok": {"start": [{"send": {"n": 1}}, {"raw": "{\"n\":"}, {"exit": 0}]}})");
  auto seen = with_process([](Process& process) -> asio::awaitable<std::string> {
    std::string out;
    for (int i = 0; i < 3; ++i)
      out += outcome(co_await process.next()) + "\n";
    co_return out;
  });
  EXPECT_EQ(seen, "{\"n\":1}\nerror Agent sent a truncated message\nerror Agent disconnected\n");
}

TEST_F(ProcessTest, StopClosesInputSoTheProgramEndsByItself) {
  // A wait far longer than the bound checked below: stop must return as soon as the program ends,
  // not after the full wait.
  timing.stop_wait = 20s;
  const auto start = std::chrono::steady_clock::now();
  with_process([](Process&) -> asio::awaitable<std::string> { co_return ""; });
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(agents.log("grok").back(), "eof");
}

TEST_F(ProcessTest, StopKillsAProgramThatIgnoresTheEndOfInput) {
  agents.scenario(R"({"grok": {"eof": "ignore"}})");
  timing.stop_wait = 300ms;
  const auto start = std::chrono::steady_clock::now();
  with_process([](Process&) -> asio::awaitable<std::string> { co_return ""; });
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the program got its whole grace period before it was killed, the
  // upper one that stop did not hang. The logged "eof" shows that its input was closed first.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 5s);
  EXPECT_EQ(agents.log("grok").back(), "eof");
}

// A program that leaves a process of its own behind: stopping the program ends it too, whether
// the program went on its own or had to be killed.
TEST_F(ProcessTest, StopEndsWhatTheProgramStarted) {
  for (const bool lingers : {false, true}) {
    const auto pid_file = agents.folder() / "helper.pid";
    // Removes the file of the previous round, whose process id would otherwise be taken for this
    // round's helper.
    std::filesystem::remove(pid_file);
    const auto script = agents.folder() / "bin" / "grouped";
    {
      // The inner block closes the file before it is run, so the script is fully written by then.
      std::ofstream out(script);
      // The helper sleeps in the background and its id goes to the file. The script then either
      // ends with its input, through cat, or ignores the hangup signal and loops until it is
      // killed.
      out << "#!/bin/sh\nsleep 60 &\necho $! > '" << pid_file.string() << "'\n"
          << (lingers ? "trap '' HUP\nwhile :; do sleep 1; done\n" : "cat >/dev/null\n");
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    timing.stop_wait = 300ms;
    with_process(
        [&](Process&) -> asio::awaitable<std::string> {
          asio::steady_timer wait(co_await asio::this_coro::executor);
          // Waits up to 20 seconds (2000 times 10 ms) for the helper, since returning earlier
          // could stop the script before it had started one.
          for (int i = 0; i < 2000 && !std::filesystem::exists(pid_file); ++i) {
            wait.expires_after(10ms);
            co_await wait.async_wait(asio::use_awaitable);
          }
          co_return "";
        },
        "grouped");
    std::ifstream in(pid_file);
    pid_t helper = 0;
    ASSERT_TRUE(in >> helper) << lingers;
    bool gone = false;
    for (int i = 0; i < 2000 && !gone; ++i) {
      // An orphan that was killed may wait a while as a zombie for its reaper.
      std::ifstream stat("/proc/" + std::to_string(helper) + "/stat");
      std::string pid, name, state;
      // Signal 0 only tests whether the process exists. The third field of the stat file is its
      // state, and Z marks a zombie. This loop too gives up after about 20 seconds, well before
      // the helper's sleep of 60 would end by itself.
      gone = ::kill(helper, 0) != 0 || (stat >> pid >> name >> state && state == "Z");
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone) << "helper " << helper << " outlived a program that "
                      << (lingers ? "lingered" : "ended");
  }
}

}  // namespace
}  // namespace quorvel::agent::cli
