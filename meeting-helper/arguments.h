#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel::meeting_helper {

extern const std::string_view usage;

// What a meeting or a dictation was asked for on the command line.
struct Options {
  bool dictate = false;
  std::optional<std::filesystem::path> screenshots;
  std::optional<std::string> screen;
  std::optional<std::string> input;
  std::optional<std::filesystem::path> speakers;
  std::vector<std::pair<std::string, std::filesystem::path>> files;
};

struct ListSources {};
struct UsageError {};

using Scanned = std::variant<Options, ListSources, UsageError>;

// Scans the arguments after the program's name, left to right.
Scanned scan(std::span<const std::string> arguments);

}  // namespace quorvel::meeting_helper
