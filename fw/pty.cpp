/*
 * Starts programs on new pseudo-terminals and works on those terminals through their controlling
 * side. spawn opens the terminal, prepares the argument and environment arrays and a close-on-exec
 * pipe, then forks. The child makes the terminal its own and executes the program, while the
 * parent blocks on the pipe until it closes or delivers an errno. A failed chdir or exec thus
 * becomes an error result of spawn. On success the caller takes over the master descriptor and the
 * pid, which it has to reap.
 */
#include "pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fmt/format.h>

#include "base/process.h"

namespace quorvel::fw {

namespace {

void write_errno(int fd, int code) {
  while (::write(fd, &code, sizeof code) < 0 && errno == EINTR) {
  }
}

}  // namespace

void set_size(int master, std::uint16_t cols, std::uint16_t rows) {
  winsize size{};
  size.ws_col = cols;
  size.ws_row = rows;
  ::ioctl(master, TIOCSWINSZ, &size);
}

pid_t foreground(int master) {
  // A negative descriptor gives the same -1 as a failed query, so callers test for a group above
  // 0.
  return master >= 0 ? ::tcgetpgrp(master) : -1;
}

Result<Spawned> spawn(const Spawn& spec) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0)
    return fail(Error::from_errno(errno, "Could not open a terminal"));
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    // Saved first, since close may overwrite errno.
    const int code = errno;
    ::close(master);
    return fail(Error::from_errno(code, "Could not open a terminal"));
  }
  char name[256];
#ifdef __APPLE__
  const char* slave_name = ::ptsname(master);
  if (slave_name == nullptr || std::strlen(slave_name) >= sizeof name) {
    ::close(master);
    return fail("Could not open a terminal");
  }
  // ptsname returns static storage that a later call may overwrite, so the name is copied; its
  // length was checked above.
  std::strcpy(name, slave_name);
#else
  if (::ptsname_r(master, name, sizeof name) != 0) {
    const int code = errno;
    ::close(master);
    return fail(Error::from_errno(code, "Could not open a terminal"));
  }
#endif
  // Set before the fork, so the program finds the right size at its first query.
  set_size(master, spec.cols, spec.rows);

  // Everything the child touches is made before the fork: between fork and exec only
  // async-signal-safe calls run.
  std::vector<char*> argv;
  for (const auto& a : spec.argv)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : spec.environment)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int report[2];
  if (::pipe(report) != 0) {
    const int code = errno;
    ::close(master);
    return fail(Error::from_errno(code, "Could not start the program"));
  }
  ::fcntl(report[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(report[1], F_SETFD, FD_CLOEXEC);
  // The child keeps this end open through the closing of inherited descriptors, or it could not
  // report a failing chdir or exec.
  const std::vector<int> keep{report[1]};

  const pid_t pid = ::fork();
  if (pid < 0) {
    const int code = errno;
    ::close(master);
    ::close(report[0]);
    ::close(report[1]);
    return fail(Error::from_errno(code, "Could not start the program"));
  }
  if (pid == 0) {
    // A blocked signal mask and ignored signals survive exec; without this reset the program would
    // inherit them from the daemon.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT})
      ::signal(s, SIG_DFL);
    ::setsid();
    // Opened after setsid, because only a session leader without a controlling terminal can
    // acquire one.
    const int slave = ::open(name, O_RDWR);
    if (slave < 0) {
      write_errno(report[1], errno);
      ::_exit(127);
    }
#ifdef TIOCSCTTY
    ::ioctl(slave, TIOCSCTTY, 0);
#endif
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    process::CloseInheritedFds::close_except(keep);
    if (::chdir(spec.cwd.c_str()) != 0) {
      write_errno(report[1], errno);
      ::_exit(127);
    }
    ::execve(spec.program.c_str(), argv.data(), envp.data());
    write_errno(report[1], errno);
    ::_exit(127);
  }
  ::close(report[1]);
  int code = 0;
  ssize_t got;
  // A successful exec closes the last write end and read gives 0; a failure gives a whole int. The
  // parent's own write end has to be closed before this, or the read would never end.
  while ((got = ::read(report[0], &code, sizeof code)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof code)) {
    ::close(master);
    // The child is exiting with 127 and its pid is not handed out, so it is reaped here.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return fail(Error::from_errno(code, fmt::format("Could not start {}", spec.program.string())));
  }
  return Spawned{master, pid};
}

}  // namespace quorvel::fw
