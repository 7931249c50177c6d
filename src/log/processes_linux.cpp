// A terminal's processes as Linux's /proc shows them: the same answers as pgrep and lsof
// without starting either.

#include <unistd.h>
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log/locate.h"

namespace quorvel::log {

namespace {

namespace fs = std::filesystem;

// The whole text must be a number: "12" gives 12, while "12a", an empty text and a value too large
// for long long give none.
std::optional<long long> number(std::string_view text) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// Reads until the stream ends instead of asking for a size first, since /proc files commonly
// report a size of zero. A file that cannot be opened gives the empty text.
std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The parent's id from /proc/PID/stat: the fourth field, after the parenthesised name.
std::optional<long long> parent_of(const fs::path& stat) {
  const std::string text = read_all(stat);
  // The name may itself hold spaces and parentheses, so the search runs from the end: "7 (a) b) S
  // 3" leaves " S 3", which is state S and parent 3.
  const auto name_end = text.rfind(')');
  if (name_end == std::string::npos)
    return std::nullopt;
  std::istringstream fields(text.substr(name_end + 1));
  std::string state;
  std::string parent;
  fields >> state >> parent;
  return number(parent);
}

class ProcProcesses final : public Processes {
 public:
  std::vector<std::string> children(std::string_view pid) override {
    std::vector<long long> found;
    const fs::path tasks = fs::path("/proc") / std::string(pid) / "task";
    std::error_code error;
    bool listed = false;
    // Linux keeps a children file per thread, listing the processes that thread started, so the
    // answer is the union over the threads.
    for (fs::directory_iterator it(tasks, error), end; !error && it != end; it.increment(error)) {
      const fs::path children = it->path() / "children";
      if (!fs::exists(children))
        continue;
      listed = true;
      std::istringstream ids(read_all(children));
      for (std::string id; ids >> id;) {
        if (auto value = number(id))
          found.push_back(*value);
      }
    }
    // Kernels without the children files: every process's parent, as pgrep itself finds them.
    if (!listed && !error) {
      // Reached only when the task directory was read without error, so a process that is already
      // gone costs no scan of /proc. Entries whose names are not numbers are passed over.
      const auto parent = number(pid);
      for (fs::directory_iterator it("/proc", error), end; !error && it != end;
           it.increment(error)) {
        const auto id = number(it->path().filename().string());
        if (id && parent && parent_of(it->path() / "stat") == *parent)
          found.push_back(*id);
      }
    }
    // std::unique removes only neighbouring duplicates, so the sort must come first. Sorting
    // numbers rather than text puts 9 before 10.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    std::vector<std::string> out;
    for (const auto id : found)
      out.push_back(std::to_string(id));
    return out;
  }

  std::vector<std::string> open_files(std::string_view pid) override {
    std::vector<std::string> out;
    const fs::path fds = fs::path("/proc") / std::string(pid) / "fd";
    std::error_code error;
    for (fs::directory_iterator it(fds, error), end; !error && it != end; it.increment(error)) {
      std::error_code link_error;
      const fs::path target = fs::read_symlink(it->path(), link_error);
      // Sockets and pipes have link texts such as "socket:[5]", which are not absolute paths and
      // are left out.
      if (!link_error && target.is_absolute())
        out.push_back(target.string());
    }
    return out;
  }
};

}  // namespace

std::unique_ptr<Processes> system_processes() {
  return std::make_unique<ProcProcesses>();
}

}  // namespace quorvel::log
