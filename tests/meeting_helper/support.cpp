/*
 * Gives the tests their surroundings: a file that catches output lines, a recogniser with prepared
 * answers, a private PulseAudio server and speech made by flite. Some of this changes the whole
 * process: Lines redirects the output until it is destroyed, and PulseServer sets PULSE_SERVER and
 * leaves it set, so a test should hold only one of each at a time. The recogniser's log is shared
 * with the test and guarded by its own mutex.
 */
#include "support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "output.h"

extern char** environ;

namespace quorvel::meeting_helper::testing {

namespace {

std::filesystem::path private_folder(const std::string& prefix) {
  // mkdtemp writes the real name over the six X in place, so the pattern has to be a string of our
  // own that can change; afterwards it holds the folder's path.
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::abort();
  }
  return pattern;
}

// The exit status is dropped: a command that fails without printing gives an empty string, just
// like one that could not be started.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return out;
  }
  char chunk[4096];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) {
    out.append(chunk, n);
  }
  ::pclose(pipe);
  return out;
}

}  // namespace

Lines::Lines() {
  // The process id keeps test processes that run side by side apart, and the object's address does
  // so for objects within one process.
  path_ = std::filesystem::temp_directory_path() /
          ("quorvel-lines-" + std::to_string(::getpid()) + "-" +
           std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  descriptor_ = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_APPEND, 0600);
  set_output_descriptor(descriptor_);
}

Lines::~Lines() {
  // Output is turned back to standard output before the descriptor closes; the other way round, a
  // late line could go to a closed or reused descriptor.
  set_output_descriptor(STDOUT_FILENO);
  ::close(descriptor_);
  std::filesystem::remove(path_);
}

std::vector<std::string> Lines::raw() const {
  // Opened anew on each call, so it reads from the start and sees what was written since the last
  // call.
  std::ifstream in(path_);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::vector<nlohmann::json> Lines::all() const {
  std::vector<nlohmann::json> lines;
  for (const auto& line : raw()) {
    lines.push_back(nlohmann::json::parse(line));
  }
  return lines;
}

std::vector<nlohmann::json> Lines::status(const std::string& status) const {
  std::vector<nlohmann::json> lines;
  for (auto& line : all()) {
    // A line without a status key is passed over instead of throwing.
    if (line.value("status", "") == status) {
      lines.push_back(line);
    }
  }
  return lines;
}

std::expected<void, std::string> FakeRecogniser::feed(std::span<const float> samples,
                                                      std::vector<Result>& results) {
  std::lock_guard hold(log_->lock);
  log_->chunks.emplace_back(samples.begin(), samples.end());
  // Replaces what the caller had in `results` and empties `next`, so prepared results are given
  // out once and the following feed gets none.
  results = std::exchange(log_->next, {});
  // The failure stays set until the test clears it. The chunk is recorded and the results are
  // handed over even when the feed fails.
  if (log_->fail_feed) {
    return std::unexpected(*log_->fail_feed);
  }
  return {};
}

std::expected<void, std::string> FakeRecogniser::finish(std::vector<Result>& results) {
  std::lock_guard hold(log_->lock);
  results = std::exchange(log_->last, {});
  if (log_->fail_finish) {
    return std::unexpected(*log_->fail_finish);
  }
  return {};
}

// The pointers lead into the caller's strings, so the vector must stay alive and unchanged for as
// long as they are used.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) {
    pointers.push_back(s.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// The condition is checked before the time, so it runs at least once, even with a limit of zero.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

PulseServer::PulseServer() : folder_(private_folder("quorvel-pulse-")) {
  {
    // The inner block closes the stream, so the script is completely written before the server
    // reads it.
    std::ofstream script(folder_ / "test.pa");
    script << "load-module module-native-protocol-unix\n"
              "load-module module-null-sink sink_name=speakers "
              "sink_properties=device.description=Speakers\n"
              "load-module module-null-sink sink_name=micfeed "
              "sink_properties=device.description=Micfeed\n"
              "set-default-sink speakers\n"
              "set-default-source micfeed.monitor\n";
  }
  const std::string home = "HOME=" + folder_.string();
  const std::string runtime = "XDG_RUNTIME_DIR=" + folder_.string();
  std::vector<std::string> environment{home, runtime};
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // These names are left out of the copy so that the private HOME and runtime folder appear
    // once, and so that an address set by an earlier PulseServer isn't passed on.
    if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_RUNTIME_DIR=") &&
        !entry.starts_with("PULSE_SERVER=")) {
      environment.emplace_back(entry);
    }
  }
  // Taken only after the last entry is added, because growing the vector could move the strings.
  std::vector<char*> envp = c_strings(environment);
  const std::string script = (folder_ / "test.pa").string();
  const std::string log = (folder_ / "server.log").string();
  std::vector<std::string> args{
      "pulseaudio",       "-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1",
      "--use-pid-file=no"};
  std::vector<char*> argv = c_strings(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The actions run in order: standard output already goes to the log here, so errors follow it
  // there.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::setenv("PULSE_SERVER", ("unix:" + (folder_ / "pulse" / "native").string()).c_str(), 1);
  // The spawn returns before the server answers. The script sets the default sink after loading
  // the modules, so seeing it here means the sinks exist.
  eventually([&] { return pactl("info").find("Default Sink: speakers") != std::string::npos; });
}

PulseServer::~PulseServer() {
  // The server is waited for before its folder is removed, since its socket and log are in there.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // With an error code, a failed removal doesn't throw out of the destructor.
  std::error_code error;
  std::filesystem::remove_all(folder_, error);
}

std::string PulseServer::pactl(const std::string& arguments) const {
  return run("pactl " + arguments + " 2>/dev/null");
}

std::filesystem::path speak(const std::filesystem::path& folder, const std::string& name,
                            const std::string& text, const std::string& voice) {
  const auto path = folder / (name + ".wav");
  // The shell reads this line and the text stands in single quotes, so it must not contain an
  // apostrophe.
  run("flite -voice " + voice + " -t '" + text + "' -o '" + path.string() + "'");
  return path;
}

}  // namespace quorvel::meeting_helper::testing
