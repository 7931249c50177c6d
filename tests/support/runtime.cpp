/*
 * Finds, lists and ends processes through Linux's /proc, so a test can ask what is alive without
 * having kept any process ids. A folder listing gives the candidate ids, and files such as stat,
 * cmdline and environ then decide which of them count. The lists are snapshots: a process may end
 * between being listed and being read, and one whose file reads as empty is left out of them.
 */
#include "support/runtime.h"

#include <dirent.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace quorvel::testing {

std::filesystem::path fw_program() {
  return std::filesystem::path(QUORVEL_BUILD_DIR) / "bin" / "fw";
}

bool running(pid_t pid) {
  if (::kill(pid, 0) != 0)
    return false;
  // Signal 0 only asks whether the id exists, and a zombie still has one, so the state must be
  // read as well.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The command name stands in parentheses and may hold spaces or a ')' itself, so the last one is
  // searched. In "7 (sh) S 1" it is at 5 and the state at 7.
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

namespace {

// The processes or threads a /proc folder lists, by their numbers.
std::vector<pid_t> listed(const char* folder) {
  std::vector<pid_t> out;
  DIR* listing = ::opendir(folder);
  while (dirent* entry = listing ? ::readdir(listing) : nullptr) {
    // Names such as "self" or ".." give 0 from atoi and are dropped here.
    if (const pid_t id = static_cast<pid_t>(std::atoi(entry->d_name)); id > 0)
      out.push_back(id);
  }
  if (listing)
    ::closedir(listing);
  return out;
}

// The contents of one of a process's /proc files; empty when it has ended.
std::string proc_file(pid_t pid, const char* name) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/" + name);
  std::string text;
  // A process that ends while it is read fails the read with ESRCH, which the stream buffer
  // throws past the iterator.
  try {
    text.assign(std::istreambuf_iterator<char>(file), {});
  } catch (const std::ios_base::failure&) {
    return {};
  }
  return text;
}

}  // namespace

std::vector<pid_t> children() {
  std::vector<pid_t> out;
  for (const pid_t pid : listed("/proc")) {
    const std::string line = proc_file(pid, "stat");
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size())
      continue;
    char state = 0;
    int parent = 0;
    std::istringstream rest(line.substr(close + 2));
    rest >> state >> parent;
    // An ended child keeps its entry and its parent until it is reaped, hence the test for 'Z'.
    if (parent == ::getpid() && state != 'Z')
      out.push_back(pid);
  }
  return out;
}

std::vector<pid_t> runtime_clients() {
  std::vector<pid_t> out;
  for (const pid_t pid : children())
    if (proc_file(pid, "cmdline").find("connect") != std::string::npos)
      out.push_back(pid);
  return out;
}

std::vector<pid_t> processes_with(std::string_view entry, std::string_view word) {
  std::vector<pid_t> out;
  for (const pid_t pid : listed("/proc")) {
    if (proc_file(pid, "cmdline").find(word) == std::string::npos)
      continue;
    // The kernel separates the entries with NUL bytes. Whole entries are compared, so "A=1" does
    // not match "A=12".
    std::istringstream variables(proc_file(pid, "environ"));
    for (std::string variable; std::getline(variables, variable, '\0');)
      if (variable == entry) {
        out.push_back(pid);
        break;
      }
  }
  return out;
}

std::optional<pid_t> starting_thread(pid_t child) {
  for (const pid_t thread : listed("/proc/self/task")) {
    // Linux keeps a list of children per thread, which is what ties a child to the thread that
    // started it.
    std::ifstream children("/proc/self/task/" + std::to_string(thread) + "/children");
    for (pid_t pid = 0; children >> pid;) {
      if (pid == child)
        return thread;
    }
  }
  return std::nullopt;
}

bool thread_runs(pid_t thread) {
  return std::filesystem::exists("/proc/self/task/" + std::to_string(thread));
}

std::vector<pid_t> own_threads() {
  return listed("/proc/self/task");
}

void wait_for_clients() {
  // At most 300 naps of 10 ms, about three seconds; it returns without an error even if clients
  // remain.
  for (int i = 0; i < 300 && !runtime_clients().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void stop_daemon(const std::filesystem::path& runtime_dir, std::string_view session) {
  std::ifstream lock(runtime_dir / "fw" / (std::string(session) + ".lock"));
  pid_t pid = 0;
  // The pid must be positive: kill would take 0 or a negative number as a group of processes.
  if (!(lock >> pid) || pid <= 0)
    return;
  ::kill(pid, SIGTERM);
  // SIGTERM gets about two seconds to work before SIGKILL follows.
  for (int i = 0; i < 200 && running(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (running(pid))
    ::kill(pid, SIGKILL);
}

}  // namespace quorvel::testing
