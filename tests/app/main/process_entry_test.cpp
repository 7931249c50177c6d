// Starts the real executable, as a user would, against a temporary data folder.
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "instance/instance.h"
#include "support/temp_home.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path executable() {
  return fs::path(QUORVEL_BUILD_DIR) / "bin" / "quorvel";
}

pid_t start(std::vector<std::string> args, const fs::path& out) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("SHELL", "/bin/sh", 1);
    FILE* f = std::freopen(out.c_str(), "w", stdout);
    (void)f;
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> argv;
    std::string exe = executable().string();
    argv.push_back(exe.data());
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

bool running(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

int finish(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// True once some process holds the data folder's lock.
bool lock_taken(const fs::path& folder, std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (fs::exists(folder / "instance.lock")) {
      // The application creates the file just before it locks it.
      std::this_thread::sleep_for(100ms);
      auto claimed = instance::claim(folder);
      if (claimed && !claimed->has_value())
        return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

class ProcessEntry : public testing::TempHomeTest {};

TEST_F(ProcessEntry, StatusLineModeExitsWithoutTheApplication) {
  pid_t pid = start({"--antigravity-status"}, temp.home() / "out.txt");
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);  // the mode is not available yet
  EXPECT_EQ(testing::read_file(temp.home() / "out.txt"), "");
  EXPECT_FALSE(fs::exists(temp.quorvel_data() / "instance.lock"));
}

TEST_F(ProcessEntry, SecondCopyLeavesTheFirstUntouched) {
  // The flag as a later argument, or in another spelling, starts the application.
  pid_t first = start({"--antigravity-statusx", "--antigravity-status"}, temp.home() / "1.txt");
  ASSERT_TRUE(lock_taken(temp.quorvel_data(), 10s));
  pid_t second = start({}, temp.home() / "2.txt");
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(running(second));  // waiting on its prompt
  EXPECT_TRUE(running(first));
  finish(second);
  EXPECT_TRUE(running(first));
  EXPECT_TRUE(lock_taken(temp.quorvel_data(), 1s));
  finish(first);
}

}  // namespace
}  // namespace quorvel
