#pragma once

#include <sys/types.h>
#include <filesystem>
#include <string_view>

namespace quorvel::testing {

// This build's own runtime program.
std::filesystem::path fw_program();

// Whether a process still runs; one that has ended and waits to be reaped does not.
bool running(pid_t pid);

// Stops the daemon that serves `session` from `runtime_dir` (its pid is in the session's lock
// file), waiting for it to end.
void stop_daemon(const std::filesystem::path& runtime_dir, std::string_view session);

}  // namespace quorvel::testing
