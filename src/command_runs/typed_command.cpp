#include "command_runs/typed_command.h"

#include "base/utf8.h"

namespace quorvel::command_runs {

namespace {

// Skips an escape sequence whose ESC (or C1 introducer) was just read.
void skip_sequence(std::string_view text, std::size_t& at, char32_t introducer) {
  char32_t kind = introducer;
  if (introducer == 0x1B) {
    if (at >= text.size())
      return;
    const std::size_t before = at;
    const char32_t c = utf8::next(text, at);
    if (c == '[')
      kind = 0x9B;
    else if (c == ']')
      kind = 0x9D;
    else if (c == 'P' || c == 'X' || c == '^' || c == '_')
      kind = 0x90;
    else if (c >= 0x20 && c <= 0x2F) {
      // Intermediates, then one final character.
      while (at < text.size()) {
        const char32_t next = utf8::next(text, at);
        if (next < 0x20 || next > 0x2F)
          break;
      }
      return;
    } else {
      if (c < 0x20)
        at = before;
      return;
    }
  }
  if (kind == 0x9B) {
    // Parameters and intermediates up to a final byte.
    while (at < text.size()) {
      const char32_t c = utf8::next(text, at);
      if (c >= 0x40 && c <= 0x7E)
        return;
      if (c < 0x20 || c > 0x3F) {
        if (c == '\n' || c == '\r')
          at -= 1;
        return;
      }
    }
    return;
  }
  if (kind == 0x9D || kind == 0x90 || kind == 0x98 || kind == 0x9E || kind == 0x9F) {
    // A string up to BEL or the string terminator.
    while (at < text.size()) {
      const char32_t c = utf8::next(text, at);
      if (c == 0x07 || c == 0x9C)
        return;
      if (c == 0x1B) {
        if (at < text.size() && text[at] == '\\')
          ++at;
        return;
      }
    }
  }
}

}  // namespace

std::string typed_command(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const char32_t c = utf8::next(text, at);
    if (c == '\r') {
      if (at < text.size() && text[at] == '\n')
        ++at;
      out += '\n';
    } else if (c == '\n') {
      out += '\n';
    } else if (c == '\t') {
      out += ' ';
    } else if (c == 0x1B || c == 0x9B || c == 0x9D || c == 0x90 || c == 0x98 || c == 0x9E ||
               c == 0x9F) {
      skip_sequence(text, at, c);
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFFFD || utf8::is_format(c) ||
               c == 0x2028 || c == 0x2029) {
      // Dropped: a line or paragraph separator reads as a break but types none.
    } else {
      utf8::append(out, c);
    }
  }
  // Blank lines at both ends would only run empty commands.
  std::size_t first = 0;
  while (true) {
    const std::size_t end = out.find('\n', first);
    if (end == std::string::npos ||
        !utf8::trim(std::string_view(out).substr(first, end - first)).empty())
      break;
    first = end + 1;
  }
  out.erase(0, first);
  while (true) {
    const std::size_t start = out.rfind('\n');
    if (start == std::string::npos || !utf8::trim(std::string_view(out).substr(start + 1)).empty())
      break;
    out.erase(start);
  }
  if (out.find('\n') == std::string::npos && utf8::trim(out).empty())
    out.clear();
  return out;
}

bool several_lines(std::string_view typed) {
  return typed.find('\n') != std::string_view::npos;
}

}  // namespace quorvel::command_runs
