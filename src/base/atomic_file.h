#pragma once

#include <sys/types.h>
#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace quorvel {

struct AtomicWriteOptions {
  // Permission bits of the new file (before the process's mask).
  mode_t mode = 0600;
};

// Replaces `target` with `bytes`: writes a temporary file ".tmp" plus six random letters and
// digits beside it, flushes it to disk, then renames it over the target. On failure the
// temporary file is removed and the old target stays as it was. Any thread.
Result<> atomic_write(const std::filesystem::path& target, std::string_view bytes,
                      AtomicWriteOptions options = {});

// The name of a temporary file beside `target` (".tmp" plus six random letters and digits).
std::filesystem::path temporary_beside(const std::filesystem::path& target);

// Moves an unreadable file aside as "<name>.unreadable-<UTC timestamp>" so that no later save can
// replace what the user had. Gives the kept copy's path. Any thread.
Result<std::filesystem::path> set_aside(const std::filesystem::path& file);

// Creates `folder` and its missing parents; what it creates is owner-only (0700).
Result<> create_private_folder(const std::filesystem::path& folder);

}  // namespace quorvel
