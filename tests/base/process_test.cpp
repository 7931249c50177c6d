#include "base/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <boost/asio/write.hpp>

#include "support/temp_home.h"

namespace quorvel {
namespace {

namespace asio = boost::asio;
namespace bp = boost::process::v2;

pid_t parent_pid = 0;
std::string marker;

// The children of this process, zombies included.
std::vector<pid_t> children() {
  std::vector<pid_t> out;
  DIR* proc = ::opendir("/proc");
  while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (pid <= 0 || !std::getline(stat, line))
      continue;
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

// While set, a forked copy of this process ends at once with 97. It stands for the copy that
// waits forever for the allocator's lock (under AddressSanitizer) or any other lock a thread held
// at the fork: a child that runs its program with none of our code before it never gets here.
std::atomic<bool> forked_copy_ends{false};

void arm_forked_copy_end() {
  static const bool registered = [] {
    ::pthread_atfork(nullptr, nullptr, [] {
      if (forked_copy_ends.load())
        ::_exit(97);
    });
    return true;
  }();
  (void)registered;
  forked_copy_ends = true;
}

std::string read_all(asio::readable_pipe& pipe) {
  std::string text;
  char chunk[4096];
  boost::system::error_code error;
  while (!error)
    text.append(chunk, pipe.read_some(asio::buffer(chunk), error));
  return text;
}

// Reads what the child got: a line of input, its folder, a variable, its process group, whether
// it holds the descriptor named by its argument, and whether SIGPIPE is blocked.
constexpr const char* kReport = R"sh(read line
echo "input $line"
echo "folder $(pwd)"
echo "variable ${QUORVEL_START-unset}"
read pid name state parent group rest < /proc/self/stat
[ "$group" = "$pid" ] && echo "leads its group"
[ -e "/dev/fd/$1" ] && echo "inherited $1"
while read key mask; do
  [ "$key" = SigBlk: ] && echo "broken pipe blocked $(( 0x$mask >> 12 & 1 ))"
done < /proc/self/status
echo errors >&2
)sh";

struct Report {
  std::string output;
  std::string errors;
  int status = -1;
};

class ChildStart : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    // As on every thread that writes to children; the option gives the signal back.
    process::block_broken_pipe_signal();
    // A descriptor of ours without close-on-exec, as a library might leave one.
    stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 3);
    arm_forked_copy_end();
  }
  void TearDown() override {
    forked_copy_ends = false;
    ::close(stray);
  }

  template <typename... Options>
  Report report(Options&&... options) {
    asio::io_context context;
    asio::writable_pipe input(context);
    asio::readable_pipe output(context), errors(context);
    boost::system::error_code error;
    bp::process child = process::start(
        context.get_executor(), error, "/bin/sh", {"-c", kReport, "sh", std::to_string(stray)},
        bp::process_stdio{input, output, errors}, std::forward<Options>(options)...);
    EXPECT_FALSE(error) << error.message();
    if (error)
      return {};
    asio::write(input, asio::buffer(std::string_view("hello\n")), error);
    input.close(error);
    Report out{read_all(output), read_all(errors)};
    out.status = child.wait(error);
    return out;
  }

  int stray = -1;
};

TEST_F(ChildStart, AChildGetsItsStreamsFolderEnvironmentGroupAndSignalsAndNothingElseOfOurs) {
  const std::vector<std::string> given{"QUORVEL_START=given"};
  const Report asked =
      report(bp::process_start_dir(temp.home().string()), bp::process_environment(given),
             process::NewProcessGroup{}, process::UnblockBrokenPipe{});
  EXPECT_EQ(asked.output, "input hello\nfolder " + temp.home().string() +
                              "\nvariable given\nleads its group\nbroken pipe blocked 0\n");
  EXPECT_EQ(asked.errors, "errors\n");
  EXPECT_EQ(asked.status, 0);

  // Without the options it inherits this process's folder, environment, group and signal mask.
  ::setenv("QUORVEL_START", "inherited", 1);
  const Report plain = report();
  ::unsetenv("QUORVEL_START");
  EXPECT_EQ(plain.output, "input hello\nfolder " + std::filesystem::current_path().string() +
                              "\nvariable inherited\nbroken pipe blocked 1\n");
  EXPECT_EQ(plain.status, 0);
}

TEST_F(ChildStart, AChildThatCannotStartIsReportedAndLeavesNothingBehind) {
  parent_pid = ::getpid();
  marker = (temp.home() / "exit-handler-ran").string();
  // Stands for every static destructor of the parent: none may run in a copy of it.
  std::atexit([] {
    if (::getpid() != parent_pid)
      std::ofstream(marker) << "ran";
  });
  // A program found by a bare name would be taken from the working folder.
  const auto here = temp.home() / "probe";
  testing::write_file(here, "#!/bin/sh\nexit 0\n");
  ::chmod(here.c_str(), 0755);

  struct Case {
    const char* program;
    std::filesystem::path folder;
  };
  const Case cases[] = {{"/nonexistent/quorvel-program", temp.home()},
                        {"/etc/passwd", temp.home()},
                        {"probe", temp.home()},
                        {"/bin/sh", temp.home() / "missing"}};
  asio::io_context context;
  for (const Case& c : cases) {
    boost::system::error_code ec;
    bp::process child =
        process::start(context.get_executor(), ec, c.program, {"-c", "exit 0"},
                       bp::process_start_dir(c.folder.string()), process::NewProcessGroup{});
    EXPECT_TRUE(ec) << c.program << " in " << c.folder;
    EXPECT_FALSE(child.is_open()) << c.program;
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(children(), std::vector<pid_t>{});  // ended and reaped
}

}  // namespace
}  // namespace quorvel
