/*
 * Provides a lock between processes, the clean-up of a temporary folder and a file digest. The
 * lock and the clean-up are tied to object lifetime, so early returns release them too. Failures
 * to lock or read come back as errors, while clean-up ignores its own.
 */
#include "base/staging.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace quorvel::base {

namespace fs = std::filesystem;

Result<FileLock> FileLock::take(const fs::path& file) {
  // The lock belongs to the open file, so a child that kept this descriptor across exec would hold
  // it on; O_CLOEXEC prevents that.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0)
    return fail(Error::from_errno(errno, fmt::format("Could not open {}", file.string())));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR)
      continue;
    // `close` may change `errno`, so the code is saved first.
    const int code = errno;
    ::close(fd);
    return fail(Error::from_errno(code, fmt::format("Could not lock {}", file.string())));
  }
  return FileLock(fd);
}

FileLock::~FileLock() {
  // A moved-from lock holds -1 and closes nothing.
  if (fd_ >= 0)
    ::close(fd_);
}

RemoveAfter::~RemoveAfter() {
  if (keep)
    return;
  std::error_code ec;
  fs::remove_all(folder, ec);
}

Result<std::string> sha256_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return fail(Error::from_errno(errno, fmt::format("Could not read {}", file.string())));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
    return fail("Could not compute a checksum");
  }
  std::vector<char> piece(65536);
  while (in) {
    // The last read usually comes up short and ends the loop, yet its bytes still count: 70000
    // bytes arrive as 65536 and 4464.
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto got = in.gcount();
    if (got > 0)
      EVP_DigestUpdate(digest.get(), piece.data(), static_cast<std::size_t>(got));
  }
  if (in.bad())
    return fail(fmt::format("Could not read {}", file.string()));
  std::array<unsigned char, EVP_MAX_MD_SIZE> value{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(digest.get(), value.data(), &length);
  std::string hex;
  // Two digits per byte keep leading zeros, so 10 becomes "0a".
  for (unsigned int i = 0; i < length; ++i)
    hex += fmt::format("{:02x}", value[i]);
  return hex;
}

}  // namespace quorvel::base
