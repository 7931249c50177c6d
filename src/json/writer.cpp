/*
 * Produces JSON as text or as a Dynamic tree from the same sequence of calls. In text mode
 * before_value settles commas and indentation from levels_ and after_key_; in dynamic mode place()
 * finds the slot to assign from open_ and pending_key_. Inside an object a value needs a key()
 * call before it, and an open() needs a matching close(). Errors do not stop the writing: the
 * first is kept in error_, and text() or value() returns it in place of the result.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>

#include "base/utf8.h"
#include "json/scan.h"

namespace quorvel::json {

namespace {

// U+FFFD in UTF-8, written for a byte that starts no valid sequence.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The longest 64-bit integer, -9223372036854775808, takes 20 characters, so the buffer suffices.
// to_chars writes no terminating zero; `end` marks the length.
template <typename T>
void append_number(std::string& out, T value) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

}  // namespace

Writer Writer::for_dynamic() {
  Writer writer(Style::Compact);
  writer.to_dynamic_ = true;
  return writer;
}

void Writer::newline_and_indent(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

void Writer::next_entry() {
  Level& level = levels_.back();
  if (!level.empty)
    out_ += ',';
  // The number of open containers is the depth: an entry of the outermost one is indented by two
  // spaces.
  if (style_ == Style::Pretty)
    newline_and_indent(levels_.size());
  level.empty = false;
}

void Writer::before_value() {
  if (levels_.empty())
    return;
  // key() has already written the comma and indentation for this member, so its value follows
  // directly.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  next_entry();
}

Dynamic& Writer::place() {
  if (open_.empty()) {
    return root_;
  }
  Dynamic& container = *open_.back();
  if (container.is_array()) {
    // The null is a placeholder that the caller overwrites through the returned reference.
    container.push_back(nullptr);
    return container.back();
  }
  // A key given again replaces its value where it stands.
  return container[pending_key_];
}

void Writer::open(bool object) {
  if (to_dynamic_) {
    Dynamic& container = place();
    container = object ? Dynamic::object() : Dynamic::array();
    // The pointer stays valid while the container is open, because only the innermost open
    // container grows and none of its own elements is open then.
    open_.push_back(&container);
    return;
  }
  // Must run before the new level is pushed, as the comma belongs to the enclosing container.
  before_value();
  out_ += object ? '{' : '[';
  levels_.push_back({object, true});
}

void Writer::close() {
  if (to_dynamic_) {
    open_.pop_back();
    return;
  }
  const Level level = levels_.back();
  levels_.pop_back();
  // The level is popped first, so the bracket lines up with the line that opened it. An empty
  // container stays on one line, as {} or [].
  if (!level.empty && style_ == Style::Pretty)
    newline_and_indent(levels_.size());
  out_ += level.object ? '}' : ']';
}

void Writer::key(std::string_view key) {
  if (to_dynamic_) {
    pending_key_.assign(key);
    return;
  }
  next_entry();
  escaped(key);
  out_ += style_ == Style::Pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::null() {
  if (to_dynamic_) {
    place() = nullptr;
    return;
  }
  before_value();
  out_ += "null";
}

void Writer::boolean(bool value) {
  if (to_dynamic_) {
    place() = value;
    return;
  }
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::integer(std::int64_t value) {
  if (to_dynamic_) {
    place() = value;
    return;
  }
  before_value();
  append_number(out_, value);
}

void Writer::unsigned_integer(std::uint64_t value) {
  if (to_dynamic_) {
    place() = value;
    return;
  }
  before_value();
  append_number(out_, value);
}

// Only text turns infinities and NaN into null; a Dynamic receives the double unchanged.
void Writer::fractional(double value) {
  if (to_dynamic_) {
    place() = value;
    return;
  }
  before_value();
  // JSON has no infinities or NaN.
  if (!std::isfinite(value)) {
    out_ += "null";
    return;
  }
  out_ += detail::format_fractional(value);
}

void Writer::string(std::string_view value) {
  if (to_dynamic_) {
    if (utf8::valid(value)) {
      place() = std::string(value);
    } else {
      std::string clean;
      // The loop has no step of its own and relies on utf8::next to move `at` forward.
      for (std::size_t at = 0; at < value.size();)
        utf8::append(clean, utf8::next(value, at));
      place() = std::move(clean);
    }
    return;
  }
  before_value();
  escaped(value);
}

void Writer::path(const std::filesystem::path& value) {
  const std::string& text = value.native();
  if (!utf8::valid(text)) {
    // The null still fills the slot, so commas and keys stay in step for the calls that follow,
    // although the result will be the error.
    fail(Error("path contains invalid UTF-8 characters"));
    null();
    return;
  }
  string(text);
}

// In text mode this recurses through the writer's own methods, so nested content gets the same
// escaping, number format and indentation as direct calls. Kinds without a case of their own are
// written as null.
void Writer::dynamic(const Dynamic& value) {
  if (to_dynamic_) {
    place() = value;
    return;
  }
  switch (value.type()) {
    case Dynamic::value_t::boolean:
      boolean(value.get<bool>());
      return;
    case Dynamic::value_t::number_integer:
      integer(value.get<std::int64_t>());
      return;
    case Dynamic::value_t::number_unsigned:
      unsigned_integer(value.get<std::uint64_t>());
      return;
    case Dynamic::value_t::number_float:
      fractional(value.get<double>());
      return;
    case Dynamic::value_t::string:
      string(value.get_ref<const std::string&>());
      return;
    case Dynamic::value_t::array:
      begin_array();
      for (const auto& element : value)
        dynamic(element);
      end_array();
      return;
    case Dynamic::value_t::object:
      begin_object();
      for (const auto& [name, member] : value.items()) {
        key(name);
        dynamic(member);
      }
      end_object();
      return;
    default:
      null();
      return;
  }
}

void Writer::fail(Error error) {
  if (!error_)
    error_ = std::move(error);
}

// Copies runs of plain bytes whole and handles only the byte that ends each run, so `at` moves
// forward on every pass.
void Writer::escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t run = detail::plain_run(text.data() + at, text.data() + text.size());
    out_.append(text.data() + at, run);
    at += run;
    if (at == text.size())
      break;
    const auto c = static_cast<unsigned char>(text[at]);
    if (c >= 0x80) {
      // A length of 0 means no valid sequence starts here. Just one byte is replaced, so valid
      // text right after it survives.
      if (const std::size_t length = utf8::sequence_length(text, at)) {
        out_.append(text.data() + at, length);
        at += length;
      } else {
        out_ += kReplacement;
        ++at;
      }
      continue;
    }
    ++at;
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        out_ += "\\u00";
        out_ += kHex[c >> 4];
        out_ += kHex[c & 0xf];
    }
  }
  out_ += '"';
}

// Moves the text out, so it is callable only on an expiring writer, as in
// std::move(writer).text().
Result<std::string> Writer::text() && {
  if (error_)
    return std::unexpected(std::move(*error_));
  return std::move(out_);
}

Result<Dynamic> Writer::value() && {
  if (error_)
    return std::unexpected(std::move(*error_));
  return std::move(root_);
}

}  // namespace quorvel::json
