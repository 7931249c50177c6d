#pragma once

#include <sys/types.h>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quorvel {

struct AtomicWriteOptions {
  // Permission bits of the new file (before the process's mask).
  mode_t mode = 0600;
  // Give the file exactly `mode`, past the process's mask (to keep another file's bits).
  bool exact_mode = false;
  // Flush the data to disk before the rename; files that are cheap to lose may skip it.
  bool flush = true;
};

// Replaces `target` with `bytes`: writes a temporary file ".tmp" plus six random letters and
// digits beside it, flushes it to disk, then renames it over the target. On failure the
// temporary file is removed and the old target stays as it was. Any thread.
Result<> atomic_write(const std::filesystem::path& target, std::string_view bytes,
                      AtomicWriteOptions options = {});

// The name of a temporary file beside `target` (".tmp" plus six random letters and digits).
std::filesystem::path temporary_beside(const std::filesystem::path& target);

// Whether `name` is the name of one of `atomic_write`'s temporary files.
bool is_temporary_name(std::string_view name);

// Removes the temporary files that interrupted atomic writes left anywhere under `folder`: regular
// files of that name last changed longer than `age` ago. Symbolic links are neither followed nor
// removed. Only for a folder whose writers are all this process (the data folder, once its lock is
// held): a younger file may belong to a write still under way elsewhere. Gives how many went.
// Any thread.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder,
                                     std::chrono::seconds age = std::chrono::minutes(1));

// Moves an unreadable file aside as "<name>.unreadable-<UTC timestamp>" so that no later save can
// replace what the user had. Gives the kept copy's path. Any thread.
Result<std::filesystem::path> set_aside(const std::filesystem::path& file);

// For a file that exists but could not be read or decoded: sets it aside and gives `error` with
// where the copy went, "<error> (the unreadable file was kept as <copy>)", or why it could not be
// moved. Any thread.
Error keep_unreadable(const std::filesystem::path& file, const Error& error);

// Creates `folder` and its missing parents; what it creates is owner-only (0700).
Result<> create_private_folder(const std::filesystem::path& folder);

// The whole content of `file`; none when it does not exist. Any thread.
Result<std::optional<std::string>> read_if_exists(const std::filesystem::path& file);

// Replaces `file` with `text` through `atomic_write` unless it already holds exactly that text,
// creating missing folders owner-only. Gives whether the file was written. Any thread.
Result<bool> write_if_changed(const std::filesystem::path& file, std::string_view text,
                              AtomicWriteOptions options = {});

}  // namespace quorvel
