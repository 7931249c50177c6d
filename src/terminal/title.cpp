#include "terminal/title.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "base/paths.h"
#include "base/utf8.h"
#include "layout/layout.h"

namespace quorvel::terminal {

namespace {

namespace fs = std::filesystem;

// Percent-decoding that keeps malformed escapes as they are.
std::string percent_decoded(std::string_view text) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '%' && at + 2 < text.size() && digit(text[at + 1]) >= 0 &&
        digit(text[at + 2]) >= 0) {
      out += static_cast<char>(digit(text[at + 1]) * 16 + digit(text[at + 2]));
      at += 2;
    } else {
      out += text[at];
    }
  }
  return out;
}

// The local folder a working-directory report names, if it is a local file URL.
std::optional<fs::path> reported_folder(std::string_view pwd) {
  auto parsed = boost::urls::parse_uri_reference(pwd);
  if (!parsed || !parsed->has_scheme())
    return std::nullopt;
  boost::urls::url url = *parsed;
  // A report names the machine's own host; any host of a file URL is taken as this machine.
  if (url.scheme() == "file")
    url.set_encoded_host("localhost");
  const std::string host(url.encoded_host());
  if ((host != "localhost" && !host.empty()) || url.encoded_path().empty())
    return std::nullopt;
  return fs::path(percent_decoded(url.encoded_path()));
}

}  // namespace

std::string auto_title(std::string_view title, std::string_view pwd, const fs::path& cwd,
                       const std::optional<fs::path>& home) {
  if (std::string cleaned = layout::automatic_title(title); !cleaned.empty())
    return cleaned;
  const std::optional<fs::path> reported = reported_folder(pwd);
  fs::path folder = reported ? *reported : cwd;
  if (home && same_path(folder, *home))
    return "~";
  const fs::path name = normal_components(folder).filename();
  std::string cleaned = layout::automatic_title(utf8::lossy(name.string()));
  return cleaned.empty() ? "Terminal" : cleaned;
}

}  // namespace quorvel::terminal
