#pragma once

#include <string>

namespace quorvel::fw {

// The session daemon: serves the session's socket until it is no longer needed. Runs detached,
// in a session of its own, started by the first `fw connect` that finds no daemon. Gives the
// process's exit status.
int run_daemon(const std::string& session);

// `fw connect`: relays this process's standard streams to the session's daemon, starting the
// daemon first when none runs. Gives the process's exit status.
int run_connect(const std::string& session);

}  // namespace quorvel::fw
