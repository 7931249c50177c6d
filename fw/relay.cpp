// `fw connect`: the client's standard streams, relayed to the session's daemon.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "base/process.h"
#include "daemon.h"
#include "folder.h"

namespace quorvel::fw {

namespace {

constexpr std::size_t kPiece = 256 * 1024;
constexpr int kConnectTries = 500;  // 10 s in steps of 20 ms

int connect_to(const std::filesystem::path& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0)
    return -1;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Starts the daemon detached from this process: in a session of its own, so that it outlives
// the client that started it and no signal to the client's group reaches it.
Result<> start_daemon(const std::string& session, const SessionFiles& files) {
  auto self = own_executable();
  if (!self)
    return std::unexpected(self.error());
  const std::string program = self->string();
  const std::string log = files.log.string();
  std::vector<std::string> args = {"fw", "daemon", "--session", session};
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0)
    return fail(Error::from_errno(errno, "Could not start the session daemon"));
  if (child == 0) {
    ::setsid();
    if (::fork() != 0)
      ::_exit(0);
    const int nothing = ::open("/dev/null", O_RDWR);
    const int errors = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (nothing >= 0) {
      ::dup2(nothing, 0);
      ::dup2(nothing, 1);
    }
    if (errors >= 0)
      ::dup2(errors, 2);
    process::CloseInheritedFds::close_except({});
    if (::chdir("/") != 0)
      ::_exit(127);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return {};
}

}  // namespace

int run_connect(const std::string& session) {
  ::signal(SIGPIPE, SIG_IGN);
  auto files = session_files(session);
  if (!files) {
    std::fprintf(stderr, "fw: %s\n", files.error().text().c_str());
    return 1;
  }
  int fd = connect_to(files->socket);
  if (fd < 0) {
    if (auto started = start_daemon(session, *files); !started) {
      std::fprintf(stderr, "fw: %s\n", started.error().text().c_str());
      return 1;
    }
    for (int i = 0; i < kConnectTries && fd < 0; ++i) {
      ::usleep(20'000);
      fd = connect_to(files->socket);
    }
  }
  if (fd < 0) {
    std::fprintf(stderr, "fw: could not reach the session daemon (see %s)\n", files->log.c_str());
    return 1;
  }
  // Input to the daemon on a thread of its own; when it ends the daemon sees the end of input.
  std::thread([fd] {
    const auto buffer = std::make_unique_for_overwrite<char[]>(kPiece);
    while (true) {
      const ssize_t n = ::read(STDIN_FILENO, buffer.get(), kPiece);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0 || !write_all(fd, buffer.get(), static_cast<std::size_t>(n)))
        break;
    }
    ::shutdown(fd, SHUT_WR);
  }).detach();
  // Not filled in advance: only the pages a read reaches take memory, a few for typed keys.
  const auto buffer = std::make_unique_for_overwrite<char[]>(kPiece);
  while (true) {
    const ssize_t n = ::read(fd, buffer.get(), kPiece);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0 || !write_all(STDOUT_FILENO, buffer.get(), static_cast<std::size_t>(n)))
      break;
  }
  // The daemon closed the link or the client stopped reading: done, whatever input is left.
  ::_exit(0);
}

}  // namespace quorvel::fw
