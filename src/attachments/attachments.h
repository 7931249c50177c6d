#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

// Files the user attaches to a message or drops onto a terminal.
namespace quorvel::attachments {

// Every path single-quoted for a POSIX shell, joined by single spaces; an empty list gives an
// empty text. Fails on the first path that is not valid UTF-8 or holds a control character.
// Any thread.
Result<std::string> quoted_paths(const std::vector<std::filesystem::path>& paths);

}  // namespace quorvel::attachments
