#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace quorvel {
class Stop;
}

namespace quorvel::lookup {

// Runs `program` with `arguments` in `folder` (the current one when empty), standard input and
// error on the null device, and gives its standard output (at most `max_bytes`) once it has
// ended; nothing when it cannot be started or outlasts `limit`, in which case it and whatever it
// started are killed. Blocks the caller.
std::optional<std::string> run(const std::filesystem::path& program,
                               const std::vector<std::string>& arguments,
                               const std::filesystem::path& folder, std::chrono::milliseconds limit,
                               std::size_t max_bytes);

// How a program ended: its exit status and its standard output, when that was asked for.
struct Ended {
  int status = -1;
  std::string out;
};

// What `run_until` starts: every standard stream on the null device unless `output` asks for
// standard output (at most that many bytes), and this process's environment unless
// `environment` ("NAME=value" entries) is given.
struct Launch {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::filesystem::path folder;  // the current one when empty
  std::vector<std::string> environment;
  std::size_t output = 0;
};

// Runs the program to its end, however long it takes, unless `stop` is requested first: it and
// whatever it started are then killed. Fails with the system's reason when it cannot be started,
// and when it was stopped. Blocks the caller.
Result<Ended> run_until(const Launch& launch, const Stop& stop);

}  // namespace quorvel::lookup
