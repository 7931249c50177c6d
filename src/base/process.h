#pragma once

#include <csignal>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>
#include "base/boost_process.h"

// Initializers for Boost.Process v2 launches, shared by every child the application starts.
namespace quorvel::process {

// Puts the child in a process group of its own, so that a time-out can end the program together
// with whatever it started.
struct NewProcessGroup {
  template <typename Launcher>
  boost::system::error_code on_exec_setup(Launcher&, const boost::process::v2::filesystem::path&,
                                          const char* const*) {
    if (::setpgid(0, 0) != 0)
      return {errno, boost::system::system_category()};
    return {};
  }
};

// Closes every descriptor above standard error that the launcher does not need, so no child
// inherits a lock, a socket or a pipe end of ours (the stock launcher can miss some). Every launch
// passes it, so it also ends a child whose exec failed quietly.
struct CloseInheritedFds : EndChildOnExecFailure {
  template <typename Launcher>
  boost::system::error_code on_exec_setup(Launcher& launcher,
                                          const boost::process::v2::filesystem::path&,
                                          const char* const*) {
    close_except(launcher.fd_whitelist);
    return {};
  }
  static void close_except(const std::vector<int>& keep);
};

// A write to a pipe or socket whose reader has gone fails with EPIPE instead of raising SIGPIPE,
// on the calling thread. Threads that write to children call it first; the children get the
// signal back through `UnblockBrokenPipe`.
void block_broken_pipe_signal();

// Gives a child the SIGPIPE its parent thread blocked, before exec.
struct UnblockBrokenPipe {
  template <typename Launcher>
  boost::system::error_code on_exec_setup(Launcher&, const boost::process::v2::filesystem::path&,
                                          const char* const*) {
    unblock_in_child();
    return {};
  }
  static void unblock_in_child();
};

// Ends a child started with `NewProcessGroup` together with everything it started, then reaps it.
template <typename Child>
void end_group(Child& child) {
  const auto pid = child.id();
  if (pid > 0)
    ::kill(-pid, SIGKILL);
  boost::system::error_code ignored;
  child.terminate(ignored);
  child.wait(ignored);
}

// Environment entries ("NAME=value") of this process, with `set` replacing or adding entries and
// the names in `remove` dropped.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& set,
    const std::vector<std::string>& remove = {});

}  // namespace quorvel::process
