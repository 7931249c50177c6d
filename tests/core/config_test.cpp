/*
 * Checks the variables handed to the runtime client and to terminals, and then the helper that
 * moves blocking work off the event loop. Config::defaults() supplies the session and folders,
 * command_for() turns them into a Command, and value_of() looks up single entries in its
 * environment. Process variables are shared by the whole test program, so they are set before the
 * call under test and removed afterwards.
 */
#include "core/config.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "base/threads.h"
#include "core/blocking.h"
#include "environment/environment.h"
#include "support/runtime.h"
#include "support/temp_home.h"

namespace quorvel::core {
namespace {

// The "=" is part of the match, so a name that is only the beginning of a longer one does not
// count. "<unset>" keeps a missing entry apart from an empty value.
std::string value_of(const Command& command, std::string_view name) {
  for (const auto& entry : command.environment) {
    if (entry.starts_with(std::string(name) + "="))
      return entry.substr(name.size() + 1);
  }
  return "<unset>";
}

class ConfigTest : public testing::TempHomeTest {
 protected:
  // Fixes the search path, so the PATH values expected below do not depend on the machine.
  void SetUp() override { environment::replace_for_testing("/opt/tools:/usr/bin:/bin"); }
};

TEST_F(ConfigTest, RuntimeChildEnvironment) {
  ::setenv("FW_SOCKET", "/tmp/outer.sock", 1);
  ::setenv("FW_TERMINAL_ID", "outer", 1);
  ::setenv("FW_CORE_ID", "outer-core", 1);
  const Config config = Config::defaults();
  EXPECT_EQ(config.session, "quorvel");
  EXPECT_EQ(config.config_home, temp.data() / "Quorvel" / "core");
  const Command command = config.command_for("/opt/tools/fw");
  EXPECT_EQ(command.program, "/opt/tools/fw");
  EXPECT_TRUE(command.arguments.empty());
  EXPECT_EQ(value_of(command, "PATH"), "/opt/tools:/usr/bin:/bin");
  EXPECT_EQ(value_of(command, "FW_SESSION"), "quorvel");
  EXPECT_EQ(value_of(command, "XDG_CONFIG_HOME"), (temp.data() / "Quorvel/core").string());
  // These were set in the process above, as if the application itself ran inside a runtime
  // terminal. They must not reach the child.
  for (const char* name : {"FW_SOCKET", "FW_TERMINAL_ID", "FW_CORE_ID"}) {
    EXPECT_EQ(value_of(command, name), "<unset>") << name;
  }
  // Left as the application has them unless the configuration says otherwise.
  EXPECT_EQ(value_of(command, "XDG_STATE_HOME"), std::getenv("XDG_STATE_HOME"));
  EXPECT_EQ(value_of(command, "XDG_RUNTIME_DIR"), std::getenv("XDG_RUNTIME_DIR"));
  Config custom = config;
  custom.state_home = "/s";
  custom.runtime_dir = "/r";
  const Command other = custom.command_for("/opt/tools/fw");
  EXPECT_EQ(value_of(other, "XDG_STATE_HOME"), "/s");
  EXPECT_EQ(value_of(other, "XDG_RUNTIME_DIR"), "/r");
  ::unsetenv("FW_SOCKET");
  ::unsetenv("FW_TERMINAL_ID");
  ::unsetenv("FW_CORE_ID");
}

TEST_F(ConfigTest, TerminalEnvironmentOrderAndGhConfig) {
  ::setenv("GH_CONFIG_DIR", "/gh/here", 1);
  Json env = terminal_env();
  std::vector<std::string> keys;
  for (const auto& [key, value] : env.items())
    keys.push_back(key);
  // The keys are compared as a list, so their order is checked as well as their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"TERM", "PATH", "GH_CONFIG_DIR"}));
  EXPECT_EQ(env["TERM"], "xterm-256color");
  EXPECT_EQ(env["PATH"], "/opt/tools:/usr/bin:/bin");
  EXPECT_EQ(env["GH_CONFIG_DIR"], "/gh/here");

  ::setenv("GH_CONFIG_DIR", "", 1);  // empty counts as unset
  ::setenv("XDG_CONFIG_HOME", "/xdg", 1);
  EXPECT_EQ(terminal_env()["GH_CONFIG_DIR"], "/xdg/gh");
  ::unsetenv("XDG_CONFIG_HOME");
  // With neither variable usable, the folder falls back to .config/gh under the home folder. The
  // order is GH_CONFIG_DIR, then XDG_CONFIG_HOME, then home.
  EXPECT_EQ(terminal_env()["GH_CONFIG_DIR"], (temp.home() / ".config/gh").string());
  ::unsetenv("GH_CONFIG_DIR");
}

TEST(Blocking, WorkRunsOffTheLoopAndQuitWaitsForItWithoutLeavingAThread) {
  using namespace std::chrono_literals;
  namespace asio = boost::asio;
  const std::size_t threads_before = testing::own_threads().size();
  asio::io_context context(1);
  std::atomic<bool> started{false}, finished{false};
  // These ids are plain variables written on other threads. They are read only after
  // caller.join(), when the coroutine has finished.
  std::thread::id loop, worker;
  auto answer = asio::co_spawn(
      context,
      [&]() -> asio::awaitable<int> {
        loop = std::this_thread::get_id();
        co_return co_await blocking([&] {
          worker = std::this_thread::get_id();
          started = true;
          std::this_thread::sleep_for(200ms);
          finished = true;
          return 7;
        });
      },
      asio::use_future);
  std::thread caller([&] { context.run(); });
  // Draining before the work has begun would prove nothing, so the test waits until the worker is
  // inside its 200 ms sleep.
  while (!started)
    std::this_thread::sleep_for(1ms);

  EXPECT_EQ(drain_threads(kQuitDrainLimit), 0u);
  // finished is set after the sleep, so it is true here only if the drain waited for the work.
  EXPECT_TRUE(finished);
  caller.join();
  EXPECT_EQ(answer.get(), 7);
  EXPECT_NE(worker, loop);
  // Both the joined loop thread and the worker must be gone, which brings the count back to its
  // starting value.
  EXPECT_EQ(testing::own_threads().size(), threads_before);
}

}  // namespace
}  // namespace quorvel::core
