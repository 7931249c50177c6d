#include "support/runtime.h"

#include <csignal>
#include <fstream>
#include <string>
#include <thread>

namespace quorvel::testing {

std::filesystem::path fw_program() {
  return std::filesystem::path(QUORVEL_BUILD_DIR) / "bin" / "fw";
}

bool running(pid_t pid) {
  if (::kill(pid, 0) != 0)
    return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

void stop_daemon(const std::filesystem::path& runtime_dir, std::string_view session) {
  std::ifstream lock(runtime_dir / "fw" / (std::string(session) + ".lock"));
  pid_t pid = 0;
  if (!(lock >> pid) || pid <= 0)
    return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 200 && running(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (running(pid))
    ::kill(pid, SIGKILL);
}

}  // namespace quorvel::testing
