/*
 * Starts a helper program as a child process and talks to it over two pipes: text goes to its
 * standard input, and lines of JSON come back from its standard output. Output bytes pile up in
 * one buffer, from which next() cuts single lines; until() and rest() are loops over next() and so
 * share that buffer. The input descriptor and the process id go back to -1 once used up, which
 * keeps the destructor from closing or killing twice.
 */
#include "process.h"

#include "support.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

extern char** environ;

namespace quorvel::meeting_helper::testing {

HelperProcess::HelperProcess(const std::vector<std::string>& arguments) {
  int in[2];
  int out[2];
  ::pipe2(in, O_CLOEXEC);
  ::pipe2(out, O_CLOEXEC);
  std::vector<std::string> args{std::string(QUORVEL_BUILD_DIR) + "/bin/quorvel-meeting"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = c_strings(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies on 0 and 1 survive the exec, while the O_CLOEXEC originals close. If the child kept
  // the write end of its own input, it would never see that input end.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_ = out[0];
  ::signal(SIGPIPE, SIG_IGN);
}

HelperProcess::~HelperProcess() {
  close_input();
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  ::close(out_);
}

std::optional<nlohmann::json> HelperProcess::next(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Buffered lines are served before the clock is looked at, so even a limit of zero or less
    // returns one that is already here.
    if (auto end = pending_.find('\n'); end != std::string::npos) {
      const std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return nlohmann::json::parse(line);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return std::nullopt;
    }
    pollfd p{out_, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the time left decides there.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    char chunk[4096];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    // At the end of the output, a last piece without a newline stays in the buffer and is not
    // returned.
    if (n <= 0) {
      return std::nullopt;
    }
    pending_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::vector<nlohmann::json> HelperProcess::until(
    const std::function<bool(const nlohmann::json&)>& match, std::chrono::milliseconds limit) {
  std::vector<nlohmann::json> lines;
  const auto end = std::chrono::steady_clock::now() + limit;
  // One deadline covers the whole loop: each turn passes on only the time that is left.
  while (auto line = next(std::chrono::duration_cast<std::chrono::milliseconds>(
             end - std::chrono::steady_clock::now()))) {
    lines.push_back(*line);
    if (match(*line)) {
      break;
    }
  }
  return lines;
}

std::vector<nlohmann::json> HelperProcess::rest(std::chrono::milliseconds limit) {
  return until([](const nlohmann::json&) { return false; }, limit);
}

void HelperProcess::send(const std::string& text) {
  [[maybe_unused]] auto n = ::write(in_, text.data(), text.size());
}

void HelperProcess::close_input() {
  if (in_ >= 0) {
    ::close(in_);
    in_ = -1;
  }
}

void HelperProcess::signal(int number) {
  ::kill(pid_, number);
}

int HelperProcess::wait() {
  int status = 0;
  if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) {
    return -1;
  }
  pid_ = -1;
  // A child ended by a signal has no exit status, so it gives -1 as well.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool heard(const std::string& text, const std::vector<std::string>& words, std::size_t least) {
  std::size_t found = 0;
  for (const auto& word : words) {
    // Spaces around both sides make only whole words count: "art" is not found in "start", nor
    // "hello" in "hello, you".
    if ((" " + text + " ").find(" " + word + " ") != std::string::npos) {
      ++found;
    }
  }
  return found >= least;
}

}  // namespace quorvel::meeting_helper::testing
