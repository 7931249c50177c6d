#pragma once

#include <filesystem>

#include "base/error.h"

namespace quorvel::workspace {

// The data folder "Quorvel" in the user's data folder. Computes the path only. Any thread.
Result<std::filesystem::path> folder();

}  // namespace quorvel::workspace
