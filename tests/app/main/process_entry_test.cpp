// Starts the real executable, as a user would, against a temporary data folder.
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "instance/instance.h"
#include "support/temp_home.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The build directory is a macro fixed when the test is compiled; the executable must already be
// built there.
fs::path executable() {
  return fs::path(QUORVEL_BUILD_DIR) / "bin" / "quorvel";
}

// Returns the child's pid at once, without waiting, so the caller ends the child with finish(). If
// the program cannot be executed, the child exits with 127.
pid_t start(std::vector<std::string> args, const fs::path& out) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("SHELL", "/bin/sh", 1);
    // Reopening stdout on the file and then copying its descriptor over stderr sends both streams
    // to the same file.
    FILE* f = std::freopen(out.c_str(), "w", stdout);
    (void)f;
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
    // The array holds pointers into exe and args, which must stay alive and unchanged until execv,
    // and it needs the closing null.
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

// With WNOHANG, waitpid gives 0 while the child is still running. A false answer has also
// collected an ended child, leaving nothing for a later finish() to wait for.
bool running(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

// Blocks until the child has ended. The result is the raw wait status, not an exit code.
int finish(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// True once some process holds the data folder's lock.
bool lock_taken(const fs::path& folder, std::chrono::milliseconds within) {
  // The steady clock keeps the deadline unaffected by changes to the system time.
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (fs::exists(folder / "instance.lock")) {
      // The application creates the file just before it locks it.
      std::this_thread::sleep_for(100ms);
      // The outer result tells whether the attempt worked, the inner optional whether this process
      // got the lock. Only a working attempt with an empty optional means another process holds
      // it. A lock won here goes out of scope before the next try.
      auto claimed = instance::claim(folder);
      if (claimed && !claimed->has_value())
        return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

class ProcessEntry : public testing::TempHomeTest {};

// Runs the status-line mode with `input` on standard input and the given status variables.
int status_line(const fs::path& folder, const std::string& input,
                std::optional<std::string> destination, std::optional<std::string> launch) {
  // Input goes through a file because a pipe could fill up and block the parent on the case of
  // more than a megabyte.
  testing::write_file(folder / "in.json", input);
  pid_t pid = ::fork();
  if (pid == 0) {
    FILE* in = std::freopen((folder / "in.json").c_str(), "r", stdin);
    FILE* out = std::freopen((folder / "out.txt").c_str(), "w", stdout);
    (void)in;
    (void)out;
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
    // The child inherits the test's environment, so an absent value has to be unset explicitly.
    destination ? ::setenv("QUORVEL_ANTIGRAVITY_STATUS", destination->c_str(), 1)
                : ::unsetenv("QUORVEL_ANTIGRAVITY_STATUS");
    launch ? ::setenv("QUORVEL_AGY_LAUNCH", launch->c_str(), 1) : ::unsetenv("QUORVEL_AGY_LAUNCH");
    const std::string exe = executable().string();
    ::execl(exe.c_str(), exe.c_str(), "--antigravity-status", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which no exit code from 0 to 255 can match.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ProcessEntry, StatusLineModeWritesTheRecordWithoutTheApplication) {
  const std::string launch = "6f1c3a52-8d4e-4b7a-9c2f-0e5d1b3a7c90";
  const fs::path file = temp.home() / "status.json";
  struct Case {
    std::string input;
    std::optional<std::string> destination, launch;
    int exit;
    std::string record;  // empty: the file keeps its previous content
  };
  const std::string previous = "previous";
  // The first five are refused: no destination, a launch id that is no UUID, no launch id, cut-off
  // JSON, and a valid string of 1,048,602 bytes, just over 1 MiB. The rest are accepted: missing
  // fields become null, even when the input is an array, nested values are kept as they are, and
  // the unknown "other" is dropped.
  const std::vector<Case> cases{
      {R"({"agent_state":"idle"})", std::nullopt, launch, 1, ""},
      {R"({"agent_state":"idle"})", file.string(), "not-a-uuid", 1, ""},
      {R"({"agent_state":"idle"})", file.string(), std::nullopt, 1, ""},
      {"{\"agent_state\":", file.string(), launch, 1, ""},
      {"\"" + std::string(1'048'600, 'x') + "\"", file.string(), launch, 1, ""},
      {R"({"agent_state":"idle"})", file.string(), launch, 0,
       R"({"launch":")" + launch +
           R"(","conversation_id":null,"agent_state":"idle","model":{"id":null,"effort":null},)"
           R"("context_window":{"used_percentage":null,"context_window_size":null}})"},
      {"[1,2]", file.string(), launch, 0,
       R"({"launch":")" + launch +
           R"(","conversation_id":null,"agent_state":null,"model":{"id":null,"effort":null},)"
           R"("context_window":{"used_percentage":null,"context_window_size":null}})"},
      {R"({"conversation_id":"c1","agent_state":{"x":[true]},"model":{"id":"m","effort":3},)"
       R"("context_window":{"used_percentage":41.5,"context_window_size":200000},"other":1})",
       file.string(), launch, 0,
       R"({"launch":")" + launch +
           R"(","conversation_id":"c1","agent_state":{"x":[true]},"model":{"id":"m","effort":3},)"
           R"("context_window":{"used_percentage":41.5,"context_window_size":200000}})"},
  };
  for (const auto& test : cases) {
    // Restored before each case, so a record written by an earlier case cannot pass for this one's
    // result.
    testing::write_file(file, previous);
    EXPECT_EQ(status_line(temp.home(), test.input, test.destination, test.launch), test.exit)
        << test.input.substr(0, 40);
    // The file also receives stderr, so the mode has to stay silent even when it refuses its
    // input.
    EXPECT_EQ(testing::read_file(temp.home() / "out.txt"), "");
    EXPECT_EQ(testing::read_file(file), test.record.empty() ? previous : test.record)
        << test.input.substr(0, 40);
  }
  EXPECT_FALSE(fs::exists(temp.quorvel_data() / "instance.lock"));
}

TEST_F(ProcessEntry, SecondCopyLeavesTheFirstUntouched) {
  // The flag as a later argument, or in another spelling, starts the application.
  pid_t first = start({"--antigravity-statusx", "--antigravity-status"}, temp.home() / "1.txt");
  // The second copy starts only after the first holds the lock; otherwise either of them could win
  // it.
  ASSERT_TRUE(lock_taken(temp.quorvel_data(), 10s));
  pid_t second = start({}, temp.home() / "2.txt");
  // Leaves the second copy time to exit, if it were going to, before it is checked.
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(running(second));  // waiting on its prompt
  EXPECT_TRUE(running(first));
  finish(second);
  EXPECT_TRUE(running(first));
  // Ending the second copy must not release the first one's lock.
  EXPECT_TRUE(lock_taken(temp.quorvel_data(), 1s));
  finish(first);
}

}  // namespace
}  // namespace quorvel
