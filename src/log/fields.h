#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "json/document.h"

// Lenient member access for the records of agents' logs: a member that is missing or of another
// type reads as absent, never as an error.
namespace quorvel::log::fields {

// The value at the path of member names, each step inside an object.
inline std::optional<json::Value> at(json::Value value,
                                     std::initializer_list<std::string_view> keys) {
  for (const auto key : keys) {
    if (!value.is_object())
      return std::nullopt;
    auto member = value.find(key);
    if (!member)
      return std::nullopt;
    value = *member;
  }
  return value;
}

inline std::optional<std::string_view> string(json::Value value,
                                              std::initializer_list<std::string_view> keys) {
  auto found = at(value, keys);
  if (!found || !found->is_string())
    return std::nullopt;
  return found->string();
}

inline bool equals(json::Value value, std::initializer_list<std::string_view> keys,
                   std::string_view expected) {
  return string(value, keys) == expected;
}

inline bool is_true(json::Value value, std::initializer_list<std::string_view> keys) {
  auto found = at(value, keys);
  return found && found->kind() == json::Kind::Boolean && found->boolean();
}

// A whole number from zero up.
inline std::optional<std::uint64_t> count(json::Value value,
                                          std::initializer_list<std::string_view> keys) {
  auto found = at(value, keys);
  if (!found || found->kind() != json::Kind::Unsigned)
    return std::nullopt;
  return found->unsigned_integer();
}

inline std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text)
    return std::nullopt;
  return std::string(*text);
}

// A record's time: whole milliseconds, or an RFC 3339 text.
std::optional<std::int64_t> time(json::Value value);
inline std::optional<std::int64_t> time(json::Value value,
                                        std::initializer_list<std::string_view> keys) {
  auto found = at(value, keys);
  if (!found)
    return std::nullopt;
  return time(*found);
}

// White space at both ends dropped (ASCII, as the agents write it around their tags).
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);

}  // namespace quorvel::log::fields
