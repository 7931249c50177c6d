#pragma once

// A raw client of the runtime daemon, for clients that misbehave on purpose: it writes and reads
// exactly what it is told, every wait bounded, and reads nothing unless asked.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/frame.h"

namespace quorvel::testing {

using RawJson = nlohmann::ordered_json;

class Link {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Link(const std::filesystem::path& socket) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~Link() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  bool connected() const { return fd_ >= 0; }

  // Writes what the socket takes within `limit`; gives how many bytes went.
  std::size_t write(std::string_view bytes,
                    std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = Clock::now() + limit;
    std::size_t sent = 0;
    while (sent < bytes.size() && Clock::now() < deadline) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        break;
      } else {
        wait(POLLOUT, std::chrono::milliseconds(20));
      }
    }
    return sent;
  }
  void request(std::string_view method, const RawJson& params, std::uint64_t id = 1) {
    write(RawJson{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() +
          "\n");
  }
  std::size_t frame(std::uint32_t channel, std::uint8_t kind, std::string_view payload,
                    std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return write(core::encode_frame(channel, kind, payload), limit);
  }

  // One line, or none when the link closes or nothing comes in time.
  std::optional<std::string> line(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = Clock::now() + limit;
    while (true) {
      if (auto at = in_.find('\n'); at != std::string::npos) {
        std::string out = in_.substr(0, at);
        in_.erase(0, at + 1);
        return out;
      }
      if (!fill(deadline))
        return std::nullopt;
    }
  }
  std::optional<RawJson> reply(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto text = line(limit);
    if (!text)
      return std::nullopt;
    return RawJson::parse(*text, nullptr, false);
  }
  // The next frame on channel 0 (replies), skipping terminal output.
  std::optional<RawJson> frame_reply(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = Clock::now() + limit;
    while (true) {
      frames_.append(in_);
      in_.clear();
      auto next = frames_.next();
      if (!next)
        return std::nullopt;
      if (*next) {
        if ((*next)->channel == 0)
          return RawJson::parse((*next)->payload, nullptr, false);
        continue;
      }
      if (!fill(deadline))
        return std::nullopt;
    }
  }
  // Takes the output of the view on `channel` for `span` as a view does, acknowledging each
  // frame; gives the bytes taken.
  std::size_t take_output(std::uint32_t channel, std::chrono::milliseconds span) {
    const auto deadline = Clock::now() + span;
    std::size_t taken = 0;
    while (Clock::now() < deadline) {
      frames_.append(in_);
      in_.clear();
      auto next = frames_.next();
      if (!next)
        return taken;
      if (!*next) {
        if (!fill(deadline) && eof_)
          return taken;
        continue;
      }
      if ((*next)->channel == channel && (*next)->kind == core::kind::kBytes) {
        taken += (*next)->payload.size();
        std::string count;
        core::put_u32(count, static_cast<std::uint32_t>((*next)->payload.size()));
        frame(channel, core::kind::kAck, count);
      }
    }
    return taken;
  }
  // Whether the daemon closes the link within `limit`, reading whatever comes first.
  bool closes(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      in_.clear();
      if (!fill(deadline) && !eof_)
        continue;
      if (eof_)
        return true;
    }
    return false;
  }

 private:
  bool wait(short events, std::chrono::milliseconds limit) {
    pollfd p{fd_, events, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
  }
  bool fill(Clock::time_point deadline) {
    char buffer[1 << 16];
    while (Clock::now() < deadline) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) {
        in_.append(buffer, static_cast<std::size_t>(n));
        return true;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        eof_ = true;
        return false;
      }
      wait(POLLIN, std::chrono::milliseconds(20));
    }
    return false;
  }

  int fd_ = -1;
  std::string in_;
  core::FrameReader frames_;
  bool eof_ = false;
};

inline std::string hello(bool framed) {
  return RawJson{{"jsonrpc", "2.0"},
                 {"id", 1},
                 {"method", "hello"},
                 {"params", {{"generation", 1}, {"framed", framed}}}}
             .dump() +
         "\n";
}

inline std::string request_text(std::string_view method, const RawJson& params, std::uint64_t id) {
  return RawJson{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump();
}

inline bool answered(const std::optional<RawJson>& reply, std::string_view member) {
  return reply && reply->is_object() && reply->contains(member);
}

// A field of /proc/PID/status in KiB ("VmRSS:", "VmHWM:").
inline std::size_t status_kib(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field))
      return std::stoul(line.substr(field.size() + 1));
  }
  return 0;
}

struct DaemonStart {
  std::filesystem::path program;
  std::string session;
  std::filesystem::path log;
  std::optional<rlim_t> descriptors;  // the most open files, when given
  std::vector<std::pair<std::string, std::string>> environment;
};

// Starts the daemon of a session in the runtime folder XDG_RUNTIME_DIR names and waits for its
// socket.
inline pid_t start_daemon(const DaemonStart& start) {
  const pid_t daemon = ::fork();
  if (daemon == 0) {
    if (start.descriptors) {
      rlimit limit{*start.descriptors, *start.descriptors};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    for (const auto& [name, value] : start.environment)
      ::setenv(name.c_str(), value.c_str(), 1);
    const int errors = ::open(start.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(errors, 2);
    // In a sanitizer build freed memory waits in a quarantine of 256 MiB; a small one keeps the
    // memory figures those of the daemon itself.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(sanitizer ? sanitizer : "") + ":quarantine_size_mb=16";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    ::setenv("SHELL", "/bin/sh", 1);
    ::execl(start.program.c_str(), "fw", "daemon", "--session", start.session.c_str(), nullptr);
    ::_exit(127);
  }
  const std::filesystem::path socket =
      std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "fw" / (start.session + ".sock");
  for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i)
    ::usleep(10'000);
  return daemon;
}

}  // namespace quorvel::testing
