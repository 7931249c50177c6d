/*
 * Creates folders and writes new files, handing each system failure back as an Error that carries
 * its cause.
 */
#include "meeting/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace quorvel::meeting {

namespace fs = std::filesystem;

Result<> create_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error)
    return fail(Error::from_code(error, fmt::format("Couldn't create {}", folder.string())));
  return {};
}

Result<> write_new(const fs::path& file, std::string_view text, std::string_view create_failure,
                   std::string_view write_failure) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0)
    return fail(Error::from_errno(errno, create_failure));
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      // A write that takes 0 bytes sets no errno, so EIO stands in for the cause. It is saved here
      // because close and unlink may change errno.
      const int cause = n < 0 ? errno : EIO;
      ::close(fd);
      // Half a file would stand in the way of the next try, which never replaces one.
      ::unlink(file.c_str());
      return fail(Error::from_errno(cause, write_failure));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  // close can be the first call to report that data did not reach the disk, so a failure here
  // counts as a failed write.
  if (::close(fd) != 0) {
    const int cause = errno;
    ::unlink(file.c_str());
    return fail(Error::from_errno(cause, write_failure));
  }
  return {};
}

}  // namespace quorvel::meeting
