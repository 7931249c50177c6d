#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/error.h"

namespace quorvel::workspace {

// The file operations of the workspace writer, so that a test can slow one down or fail it.
// Called on the writer thread.
class Files {
 public:
  virtual ~Files() = default;
  // Replaces `target` atomically with `bytes`, creating its folder (owner-only) when missing.
  virtual Result<> replace(const std::filesystem::path& target, std::string_view bytes) = 0;
  // Deletes `file`; a file that does not exist is no error.
  virtual Result<> remove(const std::filesystem::path& file) = 0;
};

// The real file system. Any thread.
std::shared_ptr<Files> disk_files();

}  // namespace quorvel::workspace
