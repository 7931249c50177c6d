#include "base/process.h"

#include <dirent.h>
#include <pthread.h>
#include <unistd.h>
#include <algorithm>

#ifdef __linux__
#include <sys/syscall.h>
#endif

extern char** environ;

namespace quorvel::process {

namespace {

void close_range_of(int first, int last) {
#if defined(__linux__) && defined(SYS_close_range)
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0) ==
      0) {
    return;
  }
#endif
  for (int fd = first; fd <= last; ++fd)
    ::close(fd);
}

}  // namespace

void block_broken_pipe_signal() {
  thread_local bool blocked = false;
  if (blocked)
    return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  blocked = true;
}

void CloseInheritedFds::close_except(const std::vector<int>& keep) {
  // Runs between fork and exec: async-signal-safe calls only, no allocation.
  long limit = ::sysconf(_SC_OPEN_MAX);
  if (limit < 0 || limit > (1 << 20))
    limit = 1 << 20;
  int fd = 3;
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
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& set,
    const std::vector<std::string>& remove) {
  auto dropped = [&](std::string_view name) {
    if (std::find(remove.begin(), remove.end(), name) != remove.end())
      return true;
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
