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
};

TEST_F(SilentRuntime, ADroppedWatcherEndsWithoutWaitingForTheRuntimesAnswer) {
  const std::vector<pid_t> before = runtime_clients();
  std::optional<command_runs::Watch> watch = command_runs::watch(core::Config::defaults(), "t1");
  pid_t client = 0;
  ASSERT_TRUE(within(5s, [&] {
    for (pid_t pid : runtime_clients()) {
      if (std::find(before.begin(), before.end(), pid) == before.end())
        client = pid;
    }
    return client != 0;
  }));
  // Its thread has sent hello and waits for the reply, which would take 30 s to time out.
  std::optional<pid_t> thread;
  ASSERT_TRUE(within(5s, [&] { return (thread = starting_thread(client)).has_value(); }));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(running(client));
  EXPECT_FALSE(watch->try_receive());

  watch.reset();
  const auto ended = within(5s, [&] { return !running(client) && !thread_runs(*thread); });
  ASSERT_TRUE(ended);
  EXPECT_LT(*ended, 1s);
}

}  // namespace
}  // namespace quorvel::testing
