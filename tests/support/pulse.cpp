/*
 * Runs a private PulseAudio daemon with a null sink, so tests can play sound without hardware and
 * inspect what was played. The constructor points PULSE_SERVER at the daemon's own socket and
 * polls until it answers. A recorder then writes the sink's monitor to a raw file, which is read
 * either after the recording or while it grows. Child processes are started and ended by the two
 * helpers at the top.
 */
#include "support/pulse.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

namespace quorvel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// No search path is used, so argv[0] has to be a full path. Returns -1 when the program could not
// be started.
pid_t spawn_program(const std::vector<std::string>& argv, const fs::path& out) {
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  // The argument array must end with a null pointer. The other pointers refer to the caller's
  // strings, which outlive the spawn.
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void end_program(pid_t& pid) {
  if (pid <= 0)
    return;
  ::kill(pid, SIGTERM);
  int status = 0;
  // Gives the program up to 100 waits of 20 ms, about 2 seconds, to end by itself.
  for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(20ms);
  // If the loop already reaped the child, this call returns -1 and not 0, so no signal goes to a
  // process id that is no longer ours.
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  // The caller's variable is reset, so ending the same program twice does nothing.
  pid = -1;
}

PulseServer::PulseServer(fs::path folder) : folder_(std::move(folder)) {
  fs::create_directories(folder_ / "runtime");
  if (const char* server = std::getenv("PULSE_SERVER"))
    previous_server_ = server;
  const fs::path socket = folder_ / "native";
  ::setenv("PULSE_RUNTIME_PATH", (folder_ / "runtime").c_str(), 1);
  ::setenv("PULSE_SERVER", ("unix:" + socket.string()).c_str(), 1);
  // As root the daemon warns and runs.
  daemon_ =
      spawn_program({"/usr/bin/pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1",
                     "--use-pid-file=no", "-L", "module-null-sink sink_name=quorvel_test", "-L",
                     "module-native-protocol-unix auth-anonymous=1 socket=" + socket.string()});
  // Up to 200 rounds of 20 ms plus the time of each probe. A daemon that could not be spawned
  // skips the loop and leaves ready_ unset.
  for (int i = 0; i < 200 && daemon_ > 0 && !ready_; ++i) {
    std::this_thread::sleep_for(20ms);
    pid_t probe = spawn_program({"/usr/bin/pactl", "info"});
    // Starts at 1 so that an unfilled status does not read as success.
    int status = 1;
    if (probe > 0)
      ::waitpid(probe, &status, 0);
    ready_ = probe > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
}

PulseServer::~PulseServer() {
  // The recorder goes first, while its server is still there.
  end_program(recorder_);
  stop();
  if (previous_server_)
    ::setenv("PULSE_SERVER", previous_server_->c_str(), 1);
  else
    ::unsetenv("PULSE_SERVER");
}

void PulseServer::start_recording() {
  // One channel of signed 16-bit samples matches the int16_t values read back below: 44,100
  // samples are 88,200 bytes a second.
  recorder_ = spawn_program({"/usr/bin/parec", "-d", "quorvel_test.monitor", "--raw",
                             "--format=s16le", "--channels=1", "--rate=44100", "--latency-msec=10"},
                            folder_ / "monitor.raw");
  // parec connects before the first sample it writes; give it that moment.
  std::this_thread::sleep_for(200ms);
}

std::vector<std::int16_t> PulseServer::stop_recording() {
  // The recorder has to end before the file is read, or its last samples could be missing.
  end_program(recorder_);
  std::ifstream in(folder_ / "monitor.raw", std::ios::binary);
  std::vector<std::int16_t> samples;
  std::int16_t sample = 0;
  while (in.read(reinterpret_cast<char*>(&sample), sizeof sample))
    samples.push_back(sample);
  return samples;
}

std::optional<std::chrono::microseconds> PulseServer::wait_for_sound(
    std::chrono::milliseconds limit, int level) const {
  const auto start = std::chrono::steady_clock::now();
  // Counts the bytes of whole samples only, so a sample that was half written is read again on the
  // next pass.
  std::size_t read = 0;
  std::ifstream in;
  while (std::chrono::steady_clock::now() - start < limit) {
    if (!in.is_open())
      in.open(folder_ / "monitor.raw", std::ios::binary);
    // Reaching the end of the file sets error flags, and without clearing them the next reads
    // would fail although the file has grown.
    in.clear();
    in.seekg(static_cast<std::streamoff>(read));
    std::int16_t sample = 0;
    while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) {
      read += sizeof sample;
      // The time returned runs from this call, not from the start of the recording.
      if (std::abs(sample) > level)
        return std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
    }
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

// May be called before the destructor, which calls it again without effect.
void PulseServer::stop() {
  end_program(daemon_);
  ready_ = false;
}

}  // namespace quorvel::testing
