// The watcher of a command run, against a runtime client that reads requests and answers none.
#include "command_runs/watch.h"

#include <sys/stat.h>
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/threads.h"
#include "core/install.h"
#include "support/runtime.h"
#include "support/temp_home.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

class SilentRuntime : public TempHomeTest {
 protected:
  void SetUp() override {
    const auto program = temp.home() / "fw";
    write_file(program, "#!/bin/sh\nwhile read -r line; do :; done\n");
    ::chmod(program.c_str(), 0755);
    core::install::replace_for_testing(program);
  }
  void TearDown() override { core::install::replace_for_testing(std::nullopt); }

  // Waits up to `limit` for `done`; how long it took, or none.
  static std::optional<std::chrono::milliseconds> within(std::chrono::milliseconds limit,
                                                         const std::function<bool()>& done) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
      if (std::chrono::steady_clock::now() - start > limit)
        return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }

  // Starts a watcher and waits until its thread has sent hello and waits for the reply, which
  // would take 30 s to time out; gives its runtime client and its thread.
  std::pair<pid_t, pid_t> waiting_watcher(std::optional<command_runs::Watch>& watch) {
    const std::vector<pid_t> before = runtime_clients();
    watch = command_runs::watch(core::Config::defaults(), "t1");
    pid_t client = 0;
    EXPECT_TRUE(within(5s, [&] {
      for (pid_t pid : runtime_clients()) {
        if (std::find(before.begin(), before.end(), pid) == before.end())
          client = pid;
      }
      return client != 0;
    }));
    std::optional<pid_t> thread;
    EXPECT_TRUE(within(5s, [&] { return (thread = starting_thread(client)).has_value(); }));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(running(client));
    EXPECT_FALSE(watch->try_receive());
    return {client, thread.value_or(0)};
  }
};

TEST_F(SilentRuntime, ADroppedWatcherEndsWithoutWaitingForTheRuntimesAnswer) {
  std::optional<command_runs::Watch> watch;
  const auto [client, thread] = waiting_watcher(watch);
  ASSERT_NE(thread, 0);

  watch.reset();
  const auto ended = within(5s, [&] { return !running(client) && !thread_runs(thread); });
  ASSERT_TRUE(ended);
  EXPECT_LT(*ended, 1s);
}

TEST_F(SilentRuntime, QuitEndsAWatcherThatWaitsForTheRuntime) {
  std::optional<command_runs::Watch> watch;
  const auto [client, thread] = waiting_watcher(watch);
  ASSERT_NE(thread, 0);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(drain_threads(kQuitDrainLimit), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_FALSE(thread_runs(thread));
  EXPECT_TRUE(within(1s, [&] { return !running(client); }));
  // The run that holds it sees the watcher gone.
  EXPECT_TRUE(watch->closed());
}

}  // namespace
}  // namespace quorvel::testing
