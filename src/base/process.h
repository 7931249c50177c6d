#pragma once

#include <csignal>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>
#include "base/boost_process.h"

// Starting children, shared by every child the application starts.
namespace quorvel::process {

// Puts the child in a process group of its own, so that a time-out can end the program together
// with whatever it started.
struct NewProcessGroup {};

// Gives a child the SIGPIPE its parent thread blocked (see `block_broken_pipe_signal`).
struct UnblockBrokenPipe {};

namespace detail {

// What `start` hands to the system, filled from its options in the parent.
struct ChildSetup {
  const char* program = nullptr;
  std::vector<const char*> argv;
  const char* const* environment = nullptr;  // null: this process's own
  int stdio[3] = {0, 1, 2};                  // the descriptor each standard stream gets
  const char* folder = nullptr;              // null: this process's own
  bool new_group = false;
  bool unblock_broken_pipe = false;
};

// Starts the child `setup` describes, with every descriptor above standard error closed, and
// gives its process id; on failure sets `error` and gives -1, with no child left behind (a failed
// exec is reported here and the child reaped).
pid_t spawn(const ChildSetup& setup, boost::system::error_code& error);

inline void apply(ChildSetup& setup, boost::system::error_code& error,
                  const boost::process::v2::process_stdio& stdio) {
  // The pipes were made when the option was; a failure there is only recorded in it.
  for (const auto* made : {&stdio.in.ec, &stdio.out.ec, &stdio.err.ec}) {
    if (*made && !error)
      error = *made;
  }
  setup.stdio[0] = stdio.in.fd;
  setup.stdio[1] = stdio.out.fd;
  setup.stdio[2] = stdio.err.fd;
}
inline void apply(ChildSetup& setup, boost::system::error_code&,
                  const boost::process::v2::process_start_dir& folder) {
  setup.folder = folder.start_dir.c_str();
}
inline void apply(ChildSetup& setup, boost::system::error_code&,
                  const boost::process::v2::process_environment& environment) {
  setup.environment = environment.env.data();
}
inline void apply(ChildSetup& setup, boost::system::error_code&, NewProcessGroup) {
  setup.new_group = true;
}
inline void apply(ChildSetup& setup, boost::system::error_code&, UnblockBrokenPipe) {
  setup.unblock_broken_pipe = true;
}

}  // namespace detail

// Starts `program` (an absolute path; anything else is refused) with `arguments` and gives its
// handle, or sets `error` and gives a handle that is not open. The options are Boost.Process's
// `process_stdio`, `process_start_dir` and `process_environment` and the two above. The child is
// made with posix_spawn, so nothing of ours runs between fork and exec: a forked copy that
// allocates there can wait forever on a lock another thread held at the fork (so it does under
// AddressSanitizer, whose allocator the C library does not reset in the child).
template <typename Executor, typename... Options>
boost::process::v2::basic_process<Executor> start(
    Executor executor, boost::system::error_code& error,
    const boost::process::v2::filesystem::path& program, const std::vector<std::string>& arguments,
    Options&&... options) {
  error.clear();
  detail::ChildSetup setup;
  setup.program = program.c_str();
  setup.argv.reserve(arguments.size() + 2);
  setup.argv.push_back(setup.program);
  for (const auto& argument : arguments)
    setup.argv.push_back(argument.c_str());
  setup.argv.push_back(nullptr);
  (detail::apply(setup, error, options), ...);
  if (error)
    return boost::process::v2::basic_process<Executor>(executor);
  const pid_t pid = detail::spawn(setup, error);
  if (error)
    return boost::process::v2::basic_process<Executor>(executor);
  return boost::process::v2::basic_process<Executor>(executor, pid);
}

// Closes every descriptor above standard error but those in `keep`. Async-signal-safe, for a
// child forked by hand (the runtime's terminals).
struct CloseInheritedFds {
  static void close_except(const std::vector<int>& keep);
};

// A write to a pipe or socket whose reader has gone fails with EPIPE instead of raising SIGPIPE,
// on the calling thread. Threads that write to children call it first; the children get the
// signal back through `UnblockBrokenPipe`.
void block_broken_pipe_signal();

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
