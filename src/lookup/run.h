#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::lookup {

// Runs `program` with `arguments` in `folder` (the current one when empty), standard input and
// error on the null device, and gives its standard output (at most `max_bytes`) once it has
// ended; nothing when it cannot be started or outlasts `limit`, in which case it and whatever it
// started are killed. Blocks the caller.
std::optional<std::string> run(const std::filesystem::path& program,
                               const std::vector<std::string>& arguments,
                               const std::filesystem::path& folder, std::chrono::milliseconds limit,
                               std::size_t max_bytes);

}  // namespace quorvel::lookup
