#include "links/links.h"

#include <algorithm>
#include <array>
#include <string>

#include <boost/url/parse.hpp>

#include "base/utf8.h"

namespace quorvel::links {

namespace {

bool ends_candidate(char32_t c) {
  return utf8::is_whitespace(c) || c == '"' || c == '\'' || c == '<' || c == '>';
}

// Drops trailing punctuation and closers that have no opener inside the candidate. The brackets
// are counted once and the counts follow the trimming, so a long tail of closers is not counted
// again for each one removed.
std::size_t trimmed_end(std::string_view text, std::size_t start, std::size_t end) {
  static constexpr std::string_view kClosers = ")]}";
  static constexpr std::string_view kOpeners = "([{";
  std::array<std::size_t, 3> closers{};
  std::array<std::size_t, 3> openers{};
  bool counted = false;
  for (;;) {
    if (end <= start)
      return end;
    const char last = text[end - 1];
    if (std::string_view(".,;:!?").find(last) != std::string_view::npos) {
      --end;
      continue;
    }
    const std::size_t pair = kClosers.find(last);
    if (pair == std::string_view::npos)
      return end;
    if (!counted) {
      counted = true;
      for (const char c : text.substr(start, end - start)) {
        if (const std::size_t i = kClosers.find(c); i != std::string_view::npos)
          ++closers[i];
        else if (const std::size_t j = kOpeners.find(c); j != std::string_view::npos)
          ++openers[j];
      }
    }
    if (closers[pair] <= openers[pair])
      return end;
    --closers[pair];
    --end;
  }
}

bool hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// WHATWG parsing is more forgiving than RFC 3986: it percent-encodes what a browser would accept
// unescaped (non-ASCII, `|`, `^`, a lone `%`), reads a backslash as a slash in http(s) and skips
// extra slashes before the host. Bring the candidate to that form so Boost.URL reads it the same.
std::string whatwg_form(std::string_view url) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size() + 16);
  const std::size_t scheme_end = url.find("://") + 3;
  out.append(url.substr(0, scheme_end));
  std::size_t i = scheme_end;
  while (i < url.size() && (url[i] == '/' || url[i] == '\\'))
    ++i;
  for (; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (c == '\\') {
      out.push_back('/');
    } else if (c == '%' && !(i + 2 < url.size() && hex(url[i + 1]) && hex(url[i + 2]))) {
      out.append("%25");
    } else if (c >= 0x80 || c <= 0x20 ||
               std::string_view("\"<>^`{|}").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

bool has_host(std::string_view candidate) {
  const std::string form = whatwg_form(candidate);
  auto parsed = boost::urls::parse_absolute_uri(form);
  if (!parsed || !parsed->has_authority())
    return false;
  const auto host = parsed->encoded_host();
  if (host.empty())
    return false;
  // An encoded ASCII byte in a name is a code point WHATWG forbids in a domain (a space, `^`,
  // `|` ...); encoded bytes of non-ASCII characters are an international name and fine.
  if (parsed->host_type() == boost::urls::host_type::name) {
    for (std::size_t i = 0; i < host.size(); ++i) {
      if (host[i] == '%' && (i + 1 >= host.size() || host[i + 1] < '8'))
        return false;
    }
  }
  if (parsed->has_port()) {
    const auto port = parsed->port();
    if (port.empty())
      return true;
    if (port.size() > 5 || std::stoul(std::string(port)) > 65535)
      return false;
  }
  return true;
}

}  // namespace

std::vector<Range> ranges(std::string_view text) {
  std::vector<Range> found;
  std::size_t position = 0;
  // Each scheme is looked for again only once the search has passed its last occurrence: looking
  // afresh from every candidate made a text of many addresses of one scheme quadratic.
  std::size_t secure = text.find("https://");
  std::size_t plain = text.find("http://");
  while (position < text.size()) {
    if (secure < position)
      secure = text.find("https://", position);
    if (plain < position)
      plain = text.find("http://", position);
    const std::size_t start = std::min(secure, plain);
    if (start == std::string_view::npos)
      break;
    std::size_t end = start;
    while (end < text.size()) {
      std::size_t next = end;
      if (ends_candidate(utf8::next(text, next)))
        break;
      end = next;
    }
    end = trimmed_end(text, start, end);
    if (end > start && has_host(text.substr(start, end - start)))
      found.push_back({start, end});
    position = std::max(end, start + 7);
  }
  return found;
}

}  // namespace quorvel::links
