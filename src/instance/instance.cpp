#include "instance/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>

#include "base/atomic_file.h"

namespace quorvel::instance {

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LockFile::~LockFile() {
  if (fd_ >= 0)
    ::close(fd_);
}

Result<std::optional<LockFile>> claim(const std::filesystem::path& folder) {
  // The data folder holds chat histories: owner-only, unlike a plain mkdir -p.
  if (auto made = create_private_folder(folder); !made)
    return fail(made.error());
  const auto file = folder / "instance.lock";
  // Close-on-exec: a child that inherited the descriptor would keep the lock after we quit.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return fail(Error::from_errno(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
    return std::optional<LockFile>(LockFile(fd));
  int code = errno;
  ::close(fd);
  if (code == EWOULDBLOCK)
    return std::optional<LockFile>();
  return fail(Error::from_errno(code));
}

}  // namespace quorvel::instance
