/*
 * Turns link targets and written file names into normalized URLs or local paths, and picks what a
 * click on a target leads to. split_scheme is the common first step. link_target accepts http,
 * https and mailto, and has web_url rebuild a web address part by part, each encoded with its own
 * set of characters. file_target makes a file URL from a written path, file_path turns such a URL
 * back into a path, and link_action chooses between file and web handling. Input that does not fit
 * gives none or an empty action.
 */
#include "markdown/targets.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>

#include "base/folders.h"
#include "base/utf8.h"

namespace quorvel::markdown {

namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_hex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Expects a character that is_hex accepted: "7" gives 7 and "F" gives 15.
int hex_value(char c) {
  return c <= '9' ? c - '0' : (lower(c) - 'a' + 10);
}

// The scheme of an absolute URL, lower-cased, and the text after its colon.
std::optional<std::pair<std::string, std::string_view>> split_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0])))
    return std::nullopt;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') {
      std::string scheme;
      for (char s : text.substr(0, i))
        scheme.push_back(lower(s));
      return std::pair{scheme, text.substr(i + 1)};
    }
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return std::nullopt;
  }
  return std::nullopt;
}

enum class Set { Control, Fragment, Path, Query, Userinfo, File };

bool encoded_in(Set set, unsigned char c) {
  // This holds for every set, so text beyond ASCII is encoded byte by byte: "é" in UTF-8 becomes
  // "%C3%A9".
  if (c < 0x20 || c > 0x7E)
    return true;
  if (set == Set::Control)
    return false;
  const std::string_view fragment = " \"<>`";
  const std::string_view path = " \"<>`#?{}";
  switch (set) {
    case Set::Fragment:
      return fragment.find(static_cast<char>(c)) != std::string_view::npos;
    case Set::Query:
      return std::string_view(" \"#<>'").find(static_cast<char>(c)) != std::string_view::npos;
    case Set::Path:
      return path.find(static_cast<char>(c)) != std::string_view::npos;
    case Set::Userinfo:
      return path.find(static_cast<char>(c)) != std::string_view::npos ||
             std::string_view("/:;=@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
    // Only this set encodes "%". A raw file name may contain it literally, while URL parts may
    // already hold escapes that would otherwise be encoded twice.
    case Set::File:
      return path.find(static_cast<char>(c)) != std::string_view::npos || c == '%' || c == '\\';
    default:
      return false;
  }
}

void encode(std::string& out, std::string_view text, Set set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (encoded_in(set, c)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
}

std::string decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hex digits after it is kept as it is. Decoding is a single pass, so
    // "%2541" becomes "%41" and not "A".
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The path of a special URL with "." and ".." segments resolved, "\" read as "/".
std::string web_path(std::string_view raw) {
  std::vector<std::string> segments;
  std::string current;
  std::string path(raw);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty() || path[0] != '/')
    path.insert(path.begin(), '/');
  std::size_t at = 1;
  for (;;) {
    const std::size_t slash = path.find('/', at);
    const std::string_view seg = std::string_view(path).substr(
        at, slash == std::string::npos ? std::string::npos : slash - at);
    std::string low;
    for (char c : seg)
      low.push_back(lower(c));
    const bool last = slash == std::string::npos;
    // Dots written as "%2e" count too. "/a/b/../c" becomes "/a/c", and ".." at the root removes
    // nothing.
    if (low == ".." || low == ".%2e" || low == "%2e." || low == "%2e%2e") {
      if (!segments.empty())
        segments.pop_back();
      // The empty segment keeps the trailing slash: "/a/b/.." becomes "/a/".
      if (last)
        segments.emplace_back();
    } else if (low == "." || low == "%2e") {
      if (last)
        segments.emplace_back();
    } else {
      std::string encoded;
      encode(encoded, seg, Set::Path);
      segments.push_back(std::move(encoded));
    }
    if (last)
      break;
    at = slash + 1;
  }
  std::string out;
  for (const std::string& s : segments)
    out += "/" + s;
  return out.empty() ? "/" : out;
}

std::optional<std::string> web_url(std::string_view scheme, std::string_view rest) {
  // Special URLs skip any slashes before the authority.
  while (!rest.empty() && (rest[0] == '/' || rest[0] == '\\'))
    rest.remove_prefix(1);
  const std::size_t authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view after =
      authority_end == std::string_view::npos ? "" : rest.substr(authority_end);
  std::string userinfo;
  // The last "@" ends the credentials, and earlier ones are encoded: "a@b@host" has the user
  // "a%40b" and the host "host".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view credentials = authority.substr(0, at);
    const std::size_t colon = credentials.find(':');
    encode(userinfo, credentials.substr(0, colon), Set::Userinfo);
    // The first colon separates user and password, and later ones are encoded. An empty password
    // drops the colon as well.
    if (colon != std::string_view::npos && colon + 1 < credentials.size()) {
      userinfo.push_back(':');
      encode(userinfo, credentials.substr(colon + 1), Set::Userinfo);
    }
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 address contains colons itself, so its port is looked for only after the
  // closing bracket.
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos)
      return std::nullopt;
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!port.empty()) {
      if (port[0] != ':')
        return std::nullopt;
      port.remove_prefix(1);
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  // Decoded before the checks below, so that an escaped delimiter is caught: "a%2Fb" becomes "a/b"
  // and is refused.
  std::string name = decode(host);
  if (name.empty())
    return std::nullopt;
  for (char& c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Names beyond ASCII would need IDNA; such links stay plain text.
    if (u < 0x21 || u > 0x7E)
      return std::nullopt;
    // A bracketed host is exempt, since its brackets and colons are in this list.
    if (!host.starts_with('[') &&
        std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos)
      return std::nullopt;
    c = lower(c);
  }
  std::string port_text;
  // A colon with nothing after it counts as no port.
  if (!port.empty()) {
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The error code catches numbers too large for 32 bits, the comparison those from 65536 up.
    if (ec != std::errc() || value > 65535)
      return std::nullopt;
    // The scheme's default port is left out, so both spellings of an address give the same URL.
    // Leading zeros disappear too, as the number is printed anew.
    if (!(scheme == "http" && value == 80) && !(scheme == "https" && value == 443))
      port_text = ":" + std::to_string(value);
  }
  std::string_view path_part = after.substr(0, after.find_first_of("?#"));
  after.remove_prefix(path_part.size());
  std::string out(scheme);
  out += "://";
  if (!userinfo.empty())
    out += userinfo + "@";
  out += name + port_text + web_path(path_part);
  if (after.starts_with('?')) {
    const std::size_t hash = after.find('#');
    out.push_back('?');
    // The "?" sits at index 0, so the query is hash - 1 bytes long: in "?a=1#x" the hash is at 4
    // and the query is the 3 bytes "a=1". Without a hash, npos takes everything.
    encode(out, after.substr(1, hash == std::string_view::npos ? hash : hash - 1), Set::Query);
    after = hash == std::string_view::npos ? "" : after.substr(hash);
  }
  if (after.starts_with('#')) {
    out.push_back('#');
    encode(out, after.substr(1), Set::Fragment);
  }
  return out;
}

bool has_control(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size())
    if (utf8::is_control(utf8::next(text, at)))
      return true;
  return false;
}

// Drops a trailing ":digits", at most twice.
std::string_view without_line_column(std::string_view text) {
  // "/a/b.cpp:12:5" loses the column in the first round and the line in the second.
  for (int i = 0; i < 2; ++i) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == text.size())
      break;
    const std::string_view digits = text.substr(colon + 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      break;
    text = text.substr(0, colon);
  }
  return text;
}

std::string file_url(const std::filesystem::path& path) {
  std::string out = "file://";
  encode(out, path.native(), Set::File);
  return out;
}

}  // namespace

std::optional<std::string> link_target(std::string_view text) {
  // Leading and trailing controls and spaces, and tabs and line breaks anywhere, are not part of
  // a URL.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20)
    text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
    text.remove_suffix(1);
  // The views from split_scheme point into this string, so it has to live until the result is
  // built.
  std::string clean;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r')
      clean.push_back(c);
  const auto split = split_scheme(clean);
  if (!split)
    return std::nullopt;
  const auto& [scheme, rest] = *split;
  if (scheme == "http" || scheme == "https")
    return web_url(scheme, rest);
  if (scheme == "mailto") {
    // An address must stand before any "?" or "#"; "mailto:?subject=x" gives none.
    const std::size_t end = rest.find_first_of("?#");
    if (rest.substr(0, end).empty())
      return std::nullopt;
    std::string out = "mailto:";
    encode(out, rest.substr(0, end), Set::Control);
    if (end != std::string_view::npos) {
      std::string_view tail = rest.substr(end);
      const std::size_t hash = tail.find('#');
      if (tail.starts_with('?')) {
        out.push_back('?');
        encode(out, tail.substr(1, hash == std::string_view::npos ? hash : hash - 1), Set::Query);
        tail = hash == std::string_view::npos ? "" : tail.substr(hash);
      }
      if (tail.starts_with('#')) {
        out.push_back('#');
        encode(out, tail.substr(1), Set::Fragment);
      }
    }
    return out;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> file_path(std::string_view url) {
  const auto split = split_scheme(url);
  if (!split || split->first != "file")
    return std::nullopt;
  std::string_view rest = split->second;
  // Cut before decoding, so an escaped "%3F" or "%23" stays part of the file name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    std::string host;
    for (char c : rest.substr(0, slash))
      host.push_back(lower(c));
    if (!host.empty() && host != "localhost")
      return std::nullopt;
    rest = slash == std::string_view::npos ? "/" : rest.substr(slash);
  }
  if (!rest.starts_with('/'))
    return std::nullopt;
  const std::string path = decode(rest);
  // Paths reach the system as NUL-terminated strings, so an escaped NUL would cut the name short.
  if (path.find('\0') != std::string::npos)
    return std::nullopt;
  return std::filesystem::path(path);
}

std::optional<std::string> file_target(std::string_view text,
                                       const std::optional<std::filesystem::path>& home) {
  const std::string_view trimmed = without_line_column(utf8::trim(text));
  std::filesystem::path path;
  if (const auto split = split_scheme(trimmed); split && split->first == "file") {
    auto local = file_path(trimmed);
    if (!local)
      return std::nullopt;
    path = std::move(*local);
  } else if (trimmed.size() >= 2 && trimmed.starts_with("~/")) {
    if (!home)
      return std::nullopt;
    path = *home / std::string(trimmed.substr(2));
  } else {
    // Text with another scheme lands here as well and fails the test for an absolute path below.
    path = std::string(trimmed);
  }
  if (!path.is_absolute() || has_control(trimmed))
    return std::nullopt;
  // Folders such as "/usr/bin" have no extension and give none. A name like ".bashrc" counts as
  // having none either.
  const std::string extension = path.filename().extension().string();
  if (extension.empty() || extension == ".")
    return std::nullopt;
  // Encoding "%", "?" and "#" lets file_path recover the same path from this URL.
  return file_url(path);
}

std::optional<std::string> file_target(std::string_view text) {
  return file_target(text, folders::home());
}

LinkAction link_action(std::string_view target, bool can_open_files) {
  // File targets are settled here in every case, because link_target knows no file scheme.
  if (const auto split = split_scheme(target); split && split->first == "file") {
    if (!can_open_files)
      return std::monostate{};
    if (auto path = file_path(target))
      return OpenFile{std::move(*path)};
    return std::monostate{};
  }
  if (auto url = link_target(target))
    return OpenUrl{std::move(*url)};
  return std::monostate{};
}

}  // namespace quorvel::markdown
