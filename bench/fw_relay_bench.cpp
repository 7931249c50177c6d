// `cat` of 200 MB in a terminal of the application's own runtime, relayed to an attached view
// that acknowledges what it takes; reports the rate and the daemon's peak memory. The same run
// times the same `cat` read straight from a pseudo-terminal (the floor) and in tmux with an
// attached client (when tmux is installed).
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "core/connection.h"
#include "core/install.h"
#include "environment/environment.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace quorvel;

namespace {

std::string peak_memory(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line, out;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM") || line.starts_with("VmRSS"))
      out += line + "  ";
  }
  return out;
}

// Runs `command` under /bin/sh on a new pseudo-terminal of 160x48 and reads it until `marker`
// shows; the seconds from `start_marker` (or the start) to the end.
double pty_loop(const std::string& command, const std::string& start_marker,
                const std::string& marker) {
  winsize size{};
  size.ws_col = 160;
  size.ws_row = 48;
  int master = -1;
  const auto began = std::chrono::steady_clock::now();
  const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string buffer(256 * 1024, '\0'), tail;
  std::chrono::steady_clock::time_point start{}, end{};
  while (true) {
    const ssize_t n = ::read(master, buffer.data(), buffer.size());
    if (n <= 0)
      break;
    const std::string_view got(buffer.data(), static_cast<std::size_t>(n));
    tail =
        (tail + std::string(got)).substr(std::max<std::size_t>(tail.size() + got.size(), 64) - 64);
    if (start == std::chrono::steady_clock::time_point{} &&
        (start_marker.empty() || tail.find(start_marker) != std::string::npos))
      start = start_marker.empty() ? began : std::chrono::steady_clock::now();
    if (tail.find(marker) != std::string::npos) {
      end = std::chrono::steady_clock::now();
      break;
    }
  }
  ::kill(child, SIGHUP);
  ::close(master);
  ::waitpid(child, nullptr, 0);
  if (end == std::chrono::steady_clock::time_point{})
    return -1;
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  char pattern[] = "/tmp/fw-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  ::setenv("SHELL", "/bin/sh", 1);
  // QUORVEL_FW picks another build of the runtime, to compare two in one sitting.
  const char* other = std::getenv("QUORVEL_FW");
  core::install::replace_for_testing(other ? fs::path(other)
                                           : fs::path(QUORVEL_BUILD_DIR) / "bin" / "fw");
  environment::replace_for_testing("/usr/bin:/bin");

  const fs::path file = root / "data.txt";
  std::size_t size = 0;
  {
    std::ofstream out(file, std::ios::binary);
    std::string line;
    for (int i = 1; size < 200'000'000; ++i) {
      line = std::to_string(i) + " the quick brown fox jumps over the lazy dog 0123456789\n";
      out << line;
      size += line.size();
    }
  }

  core::Config config = core::Config::defaults();
  config.session = "bench";
  std::mutex mutex;
  std::condition_variable cv;
  bool woke = false;
  auto connection = core::Connection::start(config, std::nullopt, root, core::Json::object(), [&] {
    std::lock_guard lock(mutex);
    woke = true;
    cv.notify_all();
  });
  auto next = [&]() -> std::optional<core::Event> {
    while (true) {
      if (auto event = connection.try_receive())
        return event;
      if (connection.finished())
        return std::nullopt;
      std::unique_lock lock(mutex);
      if (!cv.wait_for(lock, 30s, [&] { return woke; }))
        return std::nullopt;
      woke = false;
    }
  };
  if (!next())
    return 1;  // Attached
  (void)connection.send(core::input::Resize{160, 48});
  (void)connection.send(
      core::input::Bytes{"cat " + file.string() + "; printf '\\105ND-OF-DATA\\n'\r"});
  std::size_t received = 0;
  std::string tail;
  std::chrono::steady_clock::time_point start{}, end{};
  while (true) {
    auto event = next();
    if (!event) {
      std::fprintf(stderr, "output stopped\n");
      return 1;
    }
    auto* out = std::get_if<core::event::Output>(&*event);
    if (out == nullptr)
      continue;
    if (received == 0 || start == std::chrono::steady_clock::time_point{}) {
      if (out->bytes.find("1 the quick") != std::string::npos)
        start = std::chrono::steady_clock::now();
    }
    received += out->bytes.size();
    (void)connection.send(core::input::Ack{static_cast<std::uint32_t>(out->bytes.size())});
    tail =
        (tail + out->bytes).substr(std::max<std::size_t>(tail.size() + out->bytes.size(), 64) - 64);
    if (tail.find("END-OF-DATA") != std::string::npos) {
      end = std::chrono::steady_clock::now();
      break;
    }
  }
  const double seconds = std::chrono::duration<double>(end - start).count();
  pid_t daemon = 0;
  std::ifstream(root / "run/fw/bench.lock") >> daemon;
  std::printf("fw relay: %.1f MB of cat in %.2f s = %.1f MB/s (%zu bytes of output); daemon %s\n",
              static_cast<double>(size) / 1e6, seconds, static_cast<double>(size) / 1e6 / seconds,
              received, peak_memory(daemon).c_str());
  // The floor: the same output read straight from a terminal of our own.
  const std::string cat = "cat " + file.string() + "; printf '\\105ND-OF-DATA\\n'";
  const double bare = pty_loop(cat, "1 the quick", "END-OF-DATA");
  std::printf("bare pty read loop: %.2f s; fw relay takes %.2fx its time\n", bare, seconds / bare);

  // tmux with a client attached in a terminal we read, as a user's terminal would. tmux redraws
  // its client in its own way, so the end is seen in the pane's content.
  if (::system("command -v tmux >/dev/null 2>&1") == 0) {
    const std::string socket = (root / "tmux.sock").string();
    const std::string tmux = "tmux -f /dev/null -S " + socket;
    if (::system((tmux + " new-session -d -x 160 -y 48 /bin/sh").c_str()) == 0) {
      std::thread client(
          [&] { pty_loop("TERM=xterm-256color exec " + tmux + " attach", "", "\x01never"); });
      std::this_thread::sleep_for(1s);
      const auto began = std::chrono::steady_clock::now();
      (void)::system((tmux + " send-keys \"" + cat + "\" Enter").c_str());
      const std::string done = tmux + " capture-pane -p | grep -q '^END-OF-DATA' 2>/dev/null";
      while (::system(done.c_str()) != 0)
        std::this_thread::sleep_for(20ms);
      const double taken =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      (void)::system((tmux + " kill-server").c_str());
      client.join();
      std::printf("tmux with an attached client: %.2f s; fw relay is %.2fx faster\n", taken,
                  taken / seconds);
    }
  }

  (void)connection.send(core::input::Kill{});
  std::this_thread::sleep_for(200ms);
  if (daemon > 0)
    ::kill(daemon, SIGTERM);
  std::this_thread::sleep_for(200ms);
  fs::remove_all(root);
  return 0;
}
