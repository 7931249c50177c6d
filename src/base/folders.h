#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"

namespace quorvel::folders {

// The user's home folder: HOME, else the password database.
std::optional<std::filesystem::path> home();

// The user's data folder: on macOS ~/Library/Application Support, elsewhere $XDG_DATA_HOME
// (absolute) or ~/.local/share. Computes the path only.
Result<std::filesystem::path> data_home();

// The user's caches folder: on macOS ~/Library/Caches, elsewhere $XDG_CACHE_HOME or ~/.cache.
Result<std::filesystem::path> cache_home();

// The user's state folder: $XDG_STATE_HOME or ~/.local/state (on macOS the data folder).
Result<std::filesystem::path> state_home();

// The application's folder "Quorvel" inside the data folder.
Result<std::filesystem::path> quorvel_data();

// The running executable, and its folder.
std::optional<std::filesystem::path> executable();
std::optional<std::filesystem::path> executable_folder();

}  // namespace quorvel::folders
