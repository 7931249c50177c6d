#pragma once

#include <string>
#include <string_view>

#include "json/document.h"

// Tolerant reading of the programs' messages: a member that is missing or of another type reads
// as absent, never as an error.
namespace quorvel::agent::cli {

// The member `key` of `value`; null when `value` is not an object or has no such member.
inline const json::Dynamic& field(const json::Dynamic& value, std::string_view key) {
  // Never destroyed: connection threads read it, also while the process exits.
  static const auto& absent = *new const json::Dynamic();
  if (!value.is_object())
    return absent;
  const auto found = value.find(key);
  return found == value.end() ? absent : *found;
}

// The string, or `fallback` when the value is not one.
inline std::string text_or(const json::Dynamic& value, std::string_view fallback = {}) {
  return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

// The JSON value true, and nothing else.
inline bool is_true(const json::Dynamic& value) {
  return value.is_boolean() && value.get<bool>();
}

// The string elements of an array joined with `separator`; other elements are skipped.
inline std::string join_strings(const json::Dynamic& list, std::string_view separator) {
  std::string out;
  if (!list.is_array())
    return out;
  bool first = true;
  for (const auto& element : list) {
    if (!element.is_string())
      continue;
    if (!first)
      out += separator;
    out += element.get_ref<const std::string&>();
    first = false;
  }
  return out;
}

// Compact JSON text that never throws (invalid UTF-8 becomes U+FFFD).
inline std::string compact(const json::Dynamic& value) {
  return value.dump(-1, ' ', false, json::Dynamic::error_handler_t::replace);
}

// JSON with two-space indentation.
inline std::string pretty(const json::Dynamic& value) {
  return value.dump(2, ' ', false, json::Dynamic::error_handler_t::replace);
}

}  // namespace quorvel::agent::cli
