#pragma once

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"

// File steps the meeting files share: nothing here ever replaces a file.
namespace quorvel::meeting {

// Creates `folder` and its parents when missing; fails with "Couldn't create {folder}".
Result<> create_folder(const std::filesystem::path& folder);

// Creates `file`, which must not exist yet, with the default permissions, and writes `text`
// whole. A failure to create it gives `create_failure`, one to write it `write_failure`, each
// with the cause behind; a file that could not be written whole is removed again.
Result<> write_new(const std::filesystem::path& file, std::string_view text,
                   std::string_view create_failure, std::string_view write_failure);

// A decimal number of ASCII digits only (no sign, no spaces) that fits in `T`.
template <typename T>
std::optional<T> digits_value(std::string_view digits) {
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size())
    return std::nullopt;
  return value;
}

}  // namespace quorvel::meeting
