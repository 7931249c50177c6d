#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace quorvel::session_guidance {

// Writes a session's guidance file unless it already holds exactly `text`: a temporary file
// beside it, renamed over it. The folders it creates and the file are owner-only, since they sit
// in the data folder. Any thread.
Result<> write(const std::filesystem::path& file, std::string_view text);

}  // namespace quorvel::session_guidance
