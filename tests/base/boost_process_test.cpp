/*
 * Checks that a program that cannot be started leaves nothing behind: the launcher reports an
 * error, the forked child runs none of the parent's exit handlers, and no child remains, not even
 * as a zombie. An exit handler that writes a marker file in any process but the parent makes a
 * wrong exit visible.
 */
#include <dirent.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "base/process.h"
#include "support/temp_home.h"

namespace quorvel {
namespace {

namespace bp = boost::process::v2;

// Globals, because a handler given to `atexit` is a plain function and can capture nothing.
pid_t parent_pid = 0;
std::string marker;

// The children of this process, zombies included.
std::vector<pid_t> children() {
  std::vector<pid_t> out;
  DIR* proc = ::opendir("/proc");
  while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
    // Names that do not start with a number give 0 and are skipped below.
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (pid <= 0 || !std::getline(stat, line))
      continue;
    // The program name may itself hold spaces or `)`, so the fields are read after the last one:
    // `12 (a) b) S 7` leaves `S 7`.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid())
      out.push_back(pid);
  }
  if (proc)
    ::closedir(proc);
  return out;
}

TEST(BoostProcess, AFailedExecEndsTheChildWithoutTheParentsExitHandlers) {
  testing::TempHome temp;
  parent_pid = ::getpid();
  marker = (temp.home() / "exit-handler-ran").string();
  // Stands for every static destructor of the parent: none may run in the forked copy.
  std::atexit([] {
    if (::getpid() != parent_pid)
      std::ofstream(marker) << "ran";
  });
  boost::asio::io_context context;
  for (const char* program : {"/nonexistent/quorvel-program", "/etc/passwd"}) {
    boost::system::error_code ec;
    bp::process child =
        bp::default_process_launcher()(context.get_executor(), ec, bp::filesystem::path(program),
                                       std::vector<std::string>{}, process::CloseInheritedFds{});
    EXPECT_TRUE(ec) << program;
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(children(), std::vector<pid_t>{});  // ended and reaped
}

}  // namespace
}  // namespace quorvel
