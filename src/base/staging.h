#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "base/error.h"

// What every installer of a downloaded archive needs: a lock between processes, a temporary
// folder that goes away, and the archive's digest.
namespace quorvel::base {

// An exclusive lock on a lock file, held until it goes out of scope. Blocks until granted.
class FileLock final {
 public:
  static Result<FileLock> take(const std::filesystem::path& file);
  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

// Removes a folder and what it holds when it goes out of scope, unless kept.
struct RemoveAfter {
  std::filesystem::path folder;
  bool keep = false;
  ~RemoveAfter();
};

// The SHA-256 of a file's bytes in lower-case hexadecimal, read in blocks of 64 KiB.
Result<std::string> sha256_file(const std::filesystem::path& file);

}  // namespace quorvel::base
