/*
 * Turns values into compact JSON and writes them as whole lines to one file descriptor. write_line
 * encodes an object first, then takes the lock from output and writes until every byte is out or a
 * write fails. report builds a status line on top of it, and fail sends such a line before it ends
 * the process. The lock is shared by the whole process, so lines written here by several threads
 * don't mix.
 */
#include "output.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace quorvel::meeting_helper {
namespace {

// Length of the UTF-8 sequence that starts at `at`, or 0 when it is not a valid one.
std::size_t utf8_length(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  std::size_t n = 0;
  // The smallest code point that needs this many bytes. A lower one is an overlong form and is
  // refused below, as C0 AF is, which decodes to 0x2F.
  std::uint32_t least = 0;
  if (lead < 0x80) {
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    n = 2, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4, least = 0x10000;
  } else {
    return 0;
  }
  if (at + n > s.size()) {
    return 0;
  }
  // Keeps the lead byte's payload bits. For E2 82 AC, n is 3 and the mask 0x0F, so the lead gives
  // 2 and the other two bytes bring the code to 0x20AC.
  std::uint32_t code = lead & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      return 0;
    }
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  return n;
}

void encode_string(std::string_view s, std::string& out) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    const std::size_t n = utf8_length(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a valid character right after a bad byte is kept.
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '/':
        out += "\\/";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
    ++i;
  }
  out += '"';
}

void encode_into(const Value& value, std::string& out) {
  struct Visit {
    std::string& out;
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(std::int64_t i) const { out += fmt::format("{}", i); }
    void operator()(Seconds s) const { out += format_seconds(s); }
    void operator()(const std::string& s) const { encode_string(s, out); }
    void operator()(const Value::Array& a) const {
      out += '[';
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i > 0) {
          out += ',';
        }
        encode_into(a[i], out);
      }
      out += ']';
    }
    void operator()(const Value::Object& o) const {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : o) {
        if (!first) {
          out += ',';
        }
        first = false;
        encode_string(key, out);
        out += ':';
        encode_into(item, out);
      }
      out += '}';
    }
  };
  std::visit(Visit{out}, value.held);
}

std::atomic<int> descriptor{STDOUT_FILENO};

}  // namespace

Seconds rounded(double seconds) {
  if (!std::isfinite(seconds)) {
    return {0};
  }
  // 12.346 becomes 1234.6, then 1235, then 12.35.
  return {std::round(seconds * 100) / 100};
}

std::string format_seconds(Seconds seconds) {
  const double v = std::isfinite(seconds.value) ? seconds.value : 0;
  std::string text = fmt::format("{:.2f}", v);
  // The decimal point stops the loop, so 100.00 ends as 100 and not as 1.
  while (text.back() == '0') {
    text.pop_back();
  }
  if (text.back() == '.') {
    text.pop_back();
  }
  // A small negative value such as -0.001 prints as -0.00 and would be left as -0.
  return text == "-0" ? "0" : text;
}

std::string encode(const Value& value) {
  std::string out;
  encode_into(value, out);
  return out;
}

void set_output_descriptor(int to) {
  descriptor = to;
}

std::mutex& output() {
  static std::mutex lock;
  return lock;
}

void write_line(const Object& line) {
  // Encoded before the lock is taken, so other threads wait only for the write itself.
  std::string bytes = encode(line);
  bytes += '\n';
  std::lock_guard hold(output());
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the line, so each pass goes on from `done`.
    const ssize_t n = ::write(descriptor, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

void report(std::string_view status, std::optional<std::string> message) {
  Object line{{"status", std::string(status)}};
  if (message) {
    line.emplace("message", std::move(*message));
  }
  write_line(line);
}

std::optional<Failure> check(std::int32_t status, std::string_view what) {
  if (status == 0) {
    return std::nullopt;
  }
  return Failure{fmt::format("Couldn't {} (error {}).", what, status)};
}

const std::string& app() {
  // Linux has no application bundle to take a display name from.
  static const std::string name = "Quorvel";
  return name;
}

void fail(const std::string& message) {
  // Takes the output lock, which isn't recursive, so a caller must not already hold it.
  report("error", message);
  exit_now(1);
}

void exit_now(int status) {
  // Runs no destructors or exit handlers, so threads still at work keep their static objects.
  std::_Exit(status);
}

}  // namespace quorvel::meeting_helper
