#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorvel::lookup {

// One definition site the code index found.
struct Place {
  std::filesystem::path path;  // absolute
  std::string label;           // the path as reported, ":" and the line
  std::uint32_t line = 1;
  bool operator==(const Place&) const = default;
};

inline constexpr std::size_t kMaxPlaces = 5;
inline constexpr std::chrono::milliseconds kMivokLimit{10000};

// The places of a `grep --json` reply naming `identifier`, at most five.
std::vector<Place> parse_places(std::string_view reply, const std::filesystem::path& root,
                                std::string_view identifier);

// Asks the code index at `program` where `identifier` is defined under `root`. Empty when the
// program cannot be started, is slower than `limit` (it is then ended) or answers nothing
// usable; an identifier that could pass for an option ("-x") is refused. Blocks: background
// executor only.
std::vector<Place> mivok_places(const std::filesystem::path& program,
                                const std::filesystem::path& root, std::string_view identifier,
                                std::chrono::milliseconds limit = kMivokLimit);

}  // namespace quorvel::lookup
