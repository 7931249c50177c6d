#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The dated folder in which a chat's agent is asked to leave its documents.
namespace quorvel::chat {

// The workspace label as a folder name: characters that cannot be in one become "-", white space
// and full stops are trimmed from both ends, and an empty name is "Untitled".
std::string safe_label(std::string_view label);

// `root`/<safe label>/<today>, unless `current` is already a dated folder in that workspace
// folder: a chat keeps the folder of the day it first worked in. `today` is "%Y-%m-%d".
std::filesystem::path artifact_folder(const std::filesystem::path& root, std::string_view label,
                                      const std::optional<std::filesystem::path>& current,
                                      std::string_view today);

// The local date of `when` as "%Y-%m-%d".
std::string local_date(std::time_t when);

}  // namespace quorvel::chat
