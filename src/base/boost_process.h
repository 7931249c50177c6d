#pragma once

#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <thread>

#include <boost/process/v2.hpp>

namespace quorvel::process {

// Ends a child whose exec failed with `_exit`, and reaps it. Boost 1.81's launcher ends it with
// `exit`, which runs the parent's static destructors and exit handlers in the forked copy (a
// thread pool's destructor there waits for threads the copy does not have, and the child hangs),
// and never waits for it. Boost tests for each member with one argument more than it passes, so
// they take any arguments.
struct EndChildOnExecFailure {
  template <typename... Ignored>
  void on_exec_error(Ignored&&...) const {
    ::_exit(127);
  }
  // In the parent, for any failure; after a fork the child has reported its failure and is
  // ending, so the wait is short, and bounded should it still run.
  template <typename Launcher, typename... Ignored>
  void on_error(Launcher& launcher, Ignored&&...) const {
    if (launcher.pid <= 0)
      return;
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      const pid_t done = ::waitpid(launcher.pid, &status, WNOHANG);
      if (done != 0 && !(done < 0 && errno == EINTR))
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

}  // namespace quorvel::process
