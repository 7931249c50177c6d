/*
 * Starts children through posix_spawn and settles what they inherit: descriptors, signal mask,
 * process group, folder and environment. `spawn` turns a filled `ChildSetup` into file actions and
 * attributes, and the first nonzero code skips the remaining steps and becomes the caller's error.
 * The pointers in the setup must stay valid until it returns. The other functions serve children
 * forked by hand, threads that write to pipes, and callers that build an environment.
 */
#include "base/process.h"

#include <pthread.h>
#include <spawn.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>

#ifdef __linux__
#include <sys/syscall.h>
#endif

extern char** environ;

namespace quorvel::process {

namespace {

void close_range_of(int first, int last) {
#if defined(__linux__) && defined(SYS_close_range)
  // One system call covers the whole range; a kernel that refuses it leaves the work to the loop
  // below.
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0) ==
      0) {
    return;
  }
#endif
  for (int fd = first; fd <= last; ++fd)
    ::close(fd);
}

// Owns the two records posix_spawn reads, so that every way out of `spawn` frees them.
struct SpawnRecords {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int failure = 0;

  SpawnRecords() {
    failure = ::posix_spawn_file_actions_init(&actions);
    if (failure != 0)
      return;
    failure = ::posix_spawnattr_init(&attributes);
    // The destructor frees nothing after a failure, so the record already made is released here.
    if (failure != 0)
      ::posix_spawn_file_actions_destroy(&actions);
  }
  ~SpawnRecords() {
    if (failure != 0)
      return;
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
  }
  SpawnRecords(const SpawnRecords&) = delete;
  SpawnRecords& operator=(const SpawnRecords&) = delete;
};

}  // namespace

namespace detail {

pid_t spawn(const ChildSetup& setup, boost::system::error_code& error) {
  const auto failed = [&](int code) {
    error.assign(code, boost::system::system_category());
    return pid_t{-1};
  };
  // Never a bare name: execve would take it from the working folder.
  if (setup.program == nullptr || setup.program[0] != '/')
    return failed(ENOENT);
  SpawnRecords records;
  if (records.failure != 0)
    return failed(records.failure);
  int code = 0;
  short flags = 0;
  for (int target = 0; target < 3 && code == 0; ++target) {
    // On macOS the spawn flag set below closes each descriptor that no action names, so a stream
    // left in place has to be inherited explicitly.
    if (setup.stdio[target] != target)
      code = ::posix_spawn_file_actions_adddup2(&records.actions, setup.stdio[target], target);
#ifdef __APPLE__
    else
      code = ::posix_spawn_file_actions_addinherit_np(&records.actions, target);
#endif
  }
  if (code == 0 && setup.folder != nullptr)
    code = ::posix_spawn_file_actions_addchdir_np(&records.actions, setup.folder);
    // No child inherits a lock, a socket or a pipe end of ours.
#ifdef __APPLE__
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#else
  // Actions run in the order they were added, so this must follow the dup2 ones: a pipe at 7 is
  // first copied to 1, then closed.
  if (code == 0)
    code = ::posix_spawn_file_actions_addclosefrom_np(&records.actions, 3);
#endif
  if (code == 0 && setup.new_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means the child's own process id becomes the group's id, which `end_group` relies on
    // when it signals `-pid`.
    code = ::posix_spawnattr_setpgroup(&records.attributes, 0);
  }
  if (code == 0 && setup.unblock_broken_pipe) {
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    // The child gets this thread's mask without SIGPIPE; other blocked signals stay blocked.
    sigdelset(&mask, SIGPIPE);
    flags |= POSIX_SPAWN_SETSIGMASK;
    code = ::posix_spawnattr_setsigmask(&records.attributes, &mask);
  }
  if (code == 0)
    code = ::posix_spawnattr_setflags(&records.attributes, flags);
  pid_t pid = -1;
  if (code == 0) {
    // posix_spawn returns its error code instead of setting `errno`.
    code = ::posix_spawn(&pid, setup.program, &records.actions, &records.attributes,
                         const_cast<char* const*>(setup.argv.data()),
                         const_cast<char* const*>(setup.environment ? setup.environment : environ));
  }
  if (code != 0)
    return failed(code);
  return pid;
}

}  // namespace detail

void CloseInheritedFds::close_except(const std::vector<int>& keep) {
  // Runs between fork and exec: async-signal-safe calls only, no allocation.
  long limit = ::sysconf(_SC_OPEN_MAX);
  if (limit < 0 || limit > (1 << 20))
    limit = 1 << 20;
  int fd = 3;
  // Closes the gaps between kept descriptors. With `keep` {7, 5} it closes 3 to 4, then 6, then 8
  // up to the limit. `keep` needs no order, and entries below 3 have no effect.
  while (fd < limit) {
    int next_kept = static_cast<int>(limit);
    for (int k : keep) {
      if (k >= fd && k < next_kept)
        next_kept = k;
    }
    if (next_kept > fd)
      close_range_of(fd, next_kept - 1);
    fd = next_kept + 1;
  }
}
void block_broken_pipe_signal() {
  // The signal mask belongs to each thread, so the flag does too; it spares later calls the system
  // call.
  thread_local bool blocked = false;
  if (blocked)
    return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  blocked = true;
}

std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& set,
    const std::vector<std::string>& remove) {
  auto dropped = [&](std::string_view name) {
    if (std::find(remove.begin(), remove.end(), name) != remove.end())
      return true;
    // Names in `set` are dropped from the inherited entries as well, so appending them below
    // replaces the old value instead of adding a second one. A name in both lists ends up set.
    return std::any_of(set.begin(), set.end(), [&](const auto& kv) { return kv.first == name; });
  };
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    if (eq == std::string_view::npos || dropped(text.substr(0, eq)))
      continue;
    out.emplace_back(text);
  }
  for (const auto& [name, value] : set)
    out.push_back(name + "=" + value);
  return out;
}

}  // namespace quorvel::process
