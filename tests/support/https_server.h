#pragma once

#include <sys/types.h>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::testing {

// A local HTTPS server (`openssl s_server`) with a certificate of a test authority that curl
// trusts through CURL_CA_BUNDLE while the fixture lives. With `Mode::Http` each file under the
// served folder is a whole response, status line and headers included, so a test can answer 404
// or redirect; with `Mode::Www` files are served as they are (and a missing one with status 200).
class HttpsServer {
 public:
  enum class Mode : unsigned char { Http, Www };
  explicit HttpsServer(const std::filesystem::path& folder, Mode mode = Mode::Http);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // "https://127.0.0.1:<port>"
  std::string address() const;
  // Serves `body` at `path` with the status line `status` ("200 OK").
  void serve(std::string_view path, std::string_view status, std::string_view body,
             std::string_view headers = "Content-Type: application/json\r\n") const;
  // The folder served: a request for /a/b reads www/a/b in it.
  std::filesystem::path www() const { return folder_ / "www"; }
  // A loopback port nothing listens on.
  static int free_port();

 private:
  std::filesystem::path folder_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace quorvel::testing
