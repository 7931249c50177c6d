#pragma once

#include <filesystem>
#include <optional>
#include <utility>

#include "base/error.h"

namespace quorvel::instance {

// The open `instance.lock` whose exclusive lock this process holds; the lock goes with the file.
class LockFile final {
 public:
  explicit LockFile(int fd) : fd_(fd) {}
  LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

 private:
  int fd_;
};

// Creates `folder`, opens `folder/instance.lock` and tries to take its lock without waiting.
// Gives the held lock, nothing when another process holds it, or the I/O error. Main thread.
Result<std::optional<LockFile>> claim(const std::filesystem::path& folder);

}  // namespace quorvel::instance
