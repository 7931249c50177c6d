#pragma once

#include <sys/types.h>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel::testing {

// This build's own runtime program.
std::filesystem::path fw_program();

// Whether a process still runs; one that has ended and waits to be reaped does not.
bool running(pid_t pid);

// The processes this process started that still run.
std::vector<pid_t> children();
// The runtime clients (`fw connect`) this process started that still run.
std::vector<pid_t> runtime_clients();
// The processes, anyone's, whose environment holds `entry` ("NAME=value") and whose command line
// contains `word`.
std::vector<pid_t> processes_with(std::string_view entry, std::string_view word);
// The thread of this process that started `child`, while both run.
std::optional<pid_t> starting_thread(pid_t child);
// Whether a thread of this process still runs.
bool thread_runs(pid_t thread);
// The threads of this process, by their ids.
std::vector<pid_t> own_threads();
// Waits a while for the runtime clients to end: a view that is gone lets its client go on its
// own thread, and a client still starting could otherwise start a daemon after the test.
void wait_for_clients();

// Stops the daemon that serves `session` from `runtime_dir` (its pid is in the session's lock
// file), waiting for it to end.
void stop_daemon(const std::filesystem::path& runtime_dir, std::string_view session);

}  // namespace quorvel::testing
