/*
 * Starts openssl s_server on a loopback port for tests that need HTTPS. The constructor creates a
 * test authority and a certificate signed by it, points curl at the authority, then forks the
 * server and waits until it accepts connections. After that, serve only writes files, which the
 * running server reads on request. The destructor ends the process and removes the variable.
 */
#include "support/https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quorvel::testing {

namespace fs = std::filesystem;

namespace {

// Connects and closes at once without a TLS handshake: an open port is all the proof needed.
bool accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return up;
}

}  // namespace

int HttpsServer::free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 is left in the address, so the system picks a free port and getsockname reads it back.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

HttpsServer::HttpsServer(const fs::path& folder, Mode mode) : folder_(folder) {
  const fs::path keys = folder_ / "keys";
  fs::create_directories(keys);
  fs::create_directories(folder_ / "www");
  // The steps are joined by &&, so the first failure stops them: authority, server key and
  // request, then the signed certificate. The alternative name is needed because clients check an
  // IP address against it.
  const std::string make = fmt::format(
      "cd '{0}' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
      "-keyout ca.key -out ca.pem -days 2 -subj /CN=Test-CA 2>/dev/null && openssl req -newkey "
      "ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr -subj "
      "/CN=127.0.0.1 2>/dev/null && printf 'subjectAltName=IP:127.0.0.1\\n' > san && openssl "
      "x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
      "-extfile san 2>/dev/null",
      keys.string());
  // Without certificates no server starts and pid_ stays -1.
  if (std::system(make.c_str()) != 0)
    return;
  ::setenv("CURL_CA_BUNDLE", (keys / "ca.pem").c_str(), 1);
  // A port found free can be taken before the server binds it: then try another.
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    port_ = free_port();
    const pid_t pid = fork();
    if (pid == 0) {
      // s_server looks up requested files relative to its working folder.
      if (chdir((folder_ / "www").c_str()) != 0)
        _exit(127);
      const std::string accept = fmt::format("127.0.0.1:{}", port_);
      execlp("openssl", "openssl", "s_server", "-quiet", mode == Mode::Http ? "-HTTP" : "-WWW",
             "-accept", accept.c_str(), "-cert", (keys / "server.pem").c_str(), "-key",
             (keys / "server.key").c_str(), static_cast<char*>(nullptr));
      // Reached only if execlp failed. _exit skips the exit handlers and buffers copied from the
      // test process.
      _exit(127);
    }
    // Up to 400 waits of 50 ms give the server about 20 seconds.
    for (int wait = 0; wait < 400; ++wait) {
      // The child has already ended, for example because the port was taken. This call also reaps
      // it, and the outer loop tries another port.
      if (waitpid(pid, nullptr, WNOHANG) == pid)
        break;
      if (accepts(port_)) {
        pid_ = pid;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  EXPECT_GT(pid_, 0) << "the test server did not start";
}

HttpsServer::~HttpsServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  ::unsetenv("CURL_CA_BUNDLE");
}

std::string HttpsServer::address() const {
  return fmt::format("https://127.0.0.1:{}", port_);
}

void HttpsServer::serve(std::string_view path, std::string_view status, std::string_view body,
                        std::string_view headers) const {
  // The leading slash must go, since joining an absolute path would replace the folder: /a/b
  // becomes www/a/b.
  const fs::path file = folder_ / "www" / std::string(path).substr(path.starts_with('/') ? 1 : 0);
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  // The headers bring their own line ends, so the extra one here forms the blank line before the
  // body.
  out << "HTTP/1.0 " << status << "\r\n" << headers << "\r\n" << body;
}

}  // namespace quorvel::testing
