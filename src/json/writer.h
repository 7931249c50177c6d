#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "json/document.h"
#include "json/read.h"

// Writing strict JSON records. A record type T gets
//   void write(json::Writer& out, const T& value);
// in its own namespace (found by argument-dependent lookup), which adds its members in declared
// order. The same function writes JSON text (pretty or compact) and builds dynamic values.

namespace quorvel::json {

// Pretty: two-space indentation, ": " after keys, no final newline (the application's own
// files). Compact: no white space at all (transcripts, protocol lines).
enum class Style : std::uint8_t { Pretty, Compact };

// Builds one JSON value. The first failure (a path that is not UTF-8) is kept and returned by
// `text()` or `value()`; what is written after it no longer matters.
class Writer final {
 public:
  explicit Writer(Style style) : style_(style) {}
  // Builds a dynamic value instead of text.
  static Writer for_dynamic();

  void begin_object() { open(true); }
  void end_object() { close(); }
  void begin_array() { open(false); }
  void end_array() { close(); }
  void key(std::string_view key);

  void null();
  void boolean(bool value);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  void fractional(double value);
  // Bytes that are not UTF-8 are written as U+FFFD.
  void string(std::string_view value);
  // A path that is not valid UTF-8 fails the whole write.
  void path(const std::filesystem::path& value);
  void dynamic(const Dynamic& value);
  void fail(Error error);

  // A key and its value: key(k), then write(*this, value).
  template <typename T>
  void member(std::string_view key, const T& value);

  // The text written, or the first failure.
  Result<std::string> text() &&;
  // The value built by a writer from for_dynamic(), or the first failure.
  Result<Dynamic> value() &&;

 private:
  struct Level {
    bool object;
    bool empty;
  };
  void open(bool object);
  void close();
  // The comma and line break before an array element or an object member.
  void next_entry();
  void before_value();
  void newline_and_indent(std::size_t depth);
  void escaped(std::string_view text);
  // Value mode: where the next value goes.
  Dynamic& place();

  Style style_;
  bool to_dynamic_ = false;
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
  std::optional<Error> error_;

  Dynamic root_;
  std::vector<Dynamic*> open_;
  std::string pending_key_;
};

inline void write(Writer& out, const std::string& value) {
  out.string(value);
}
inline void write(Writer& out, std::string_view value) {
  out.string(value);
}
inline void write(Writer& out, const char* value) {
  out.string(value);
}
inline void write(Writer& out, bool value) {
  out.boolean(value);
}
inline void write(Writer& out, double value) {
  out.fractional(value);
}
inline void write(Writer& out, const std::filesystem::path& value) {
  out.path(value);
}
inline void write(Writer& out, const Dynamic& value) {
  out.dynamic(value);
}

template <std::integral T>
requires(!std::is_same_v<T, bool> && !std::is_same_v<T, char>) void write(Writer& out, T value) {
  if constexpr (std::is_signed_v<T>)
    out.integer(value);
  else
    out.unsigned_integer(value);
}

template <Enumeration E>
void write(Writer& out, E value) {
  out.string(name(value));
}

// None is written as null.
template <typename T>
void write(Writer& out, const std::optional<T>& value) {
  if (value)
    write(out, *value);
  else
    out.null();
}

template <typename T>
void write(Writer& out, const std::vector<T>& values) {
  out.begin_array();
  for (const auto& value : values)
    write(out, value);
  out.end_array();
}

// Elements in the set's order.
template <typename T>
void write(Writer& out, const std::set<T>& values) {
  out.begin_array();
  for (const auto& value : values)
    write(out, value);
  out.end_array();
}

namespace detail {
inline std::string_view key_text(const std::string& key) {
  return key;
}
// Whole-number keys are written in decimal.
template <std::integral K>
requires(!std::is_same_v<K, bool>) std::string key_text(K key) {
  return std::to_string(key);
}
template <Enumeration E>
std::string_view key_text(E key) {
  return name(key);
}
}  // namespace detail

// Keys in the map's order (for enumerations, their declaration order).
template <typename K, typename V>
void write(Writer& out, const std::map<K, V>& values) {
  out.begin_object();
  for (const auto& [key, value] : values)
    out.member(detail::key_text(key), value);
  out.end_object();
}

template <typename T>
void Writer::member(std::string_view key, const T& value) {
  this->key(key);
  write(*this, value);
}

// The JSON text of a record.
template <typename T>
Result<std::string> to_text(const T& value, Style style) {
  Writer out(style);
  write(out, value);
  return std::move(out).text();
}

// A record as a dynamic value, members in declared order.
template <typename T>
Result<Dynamic> to_dynamic(const T& value) {
  Writer out = Writer::for_dynamic();
  write(out, value);
  return std::move(out).value();
}

}  // namespace quorvel::json
