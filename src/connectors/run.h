#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorvel::connectors {

// Set by another thread to end a run early. Any thread.
using Flag = std::atomic<bool>;
// A flag nothing sets.
const Flag& never();

// One agent program to run.
struct Command {
  std::filesystem::path program;  // absolute
  std::vector<std::string> arguments;
  std::vector<std::string> environment;  // "NAME=value", complete
  std::optional<std::filesystem::path> folder;
};

// `program` with `arguments`, the merged search path as PATH and the rest of this process's
// environment, in the home folder when it is known. Any thread.
Command command(const std::filesystem::path& program, std::vector<std::string> arguments);

// What a program said, its standard output followed by its standard error.
struct Ran {
  std::string text;
  bool success = false;  // it exited with status 0
};

// Each stream is read up to this many bytes, then its pipe is closed.
inline constexpr std::size_t kOutputLimit = 1 << 20;
// How often a run looks at its limit and its flag.
inline constexpr std::chrono::milliseconds kPoll{100};

// Runs the command in a process group of its own with its input on the null device, and waits
// for it while two threads drain its output streams. Past `limit` or once `cancel` is set the
// group is killed and the run fails with "It took too long to answer." or "Cancelled."; a program
// that cannot start gives "Couldn’t start it: ..." Blocks: never on the main thread.
Result<Ran> run(const Command& command, std::chrono::milliseconds limit, const Flag& cancel);

// Success when the program exited with status 0; else the run's own error, or the summary of
// what the program said.
Result<> expect(const Result<Ran>& ran);

// The first line of `text` that is not blank, trimmed and cut to 200 characters; "It stopped
// without saying why." when there is none.
std::string summary(std::string_view text);

}  // namespace quorvel::connectors
