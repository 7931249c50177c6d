/*
 * Replaces files so that a reader finds either the old content or the new, and holds the helpers
 * around that: reading, clearing leftovers, keeping unreadable files and making private folders. A
 * write goes to a randomly named file in the target's own folder, which keeps the final rename
 * within one file system. The name pattern is shared by the code that creates temporaries and the
 * code that recognises and deletes them, so the two must change together. System call failures
 * come back as errors carrying the errno of the call that failed.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <random>

#include <fmt/format.h>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

std::string random_suffix() {
  static constexpr std::string_view alphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // One engine per thread, seeded once, so concurrent writers need no lock.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string out;
  for (int i = 0; i < 6; ++i)
    out += alphabet[pick(engine)];
  return out;
}

// Keeps writing until nothing is left, as one call may take only part: of 10 bytes with 4
// accepted, the next call gets the other 6. On false, errno still holds the cause for the caller.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Flushes the folder's own entries, which is where a rename is recorded. Failures are not
// reported: by then the target has already been replaced.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

// Only makes up a name: nothing is created or checked, so the caller must cope with one that is
// taken.
fs::path temporary_beside(const fs::path& target) {
  fs::path folder = target.parent_path();
  return folder / (".tmp" + random_suffix());
}

bool is_temporary_name(std::string_view name) {
  // Four characters of ".tmp" plus the six from `random_suffix`; a change of length there has to
  // be made here as well.
  if (name.size() != 10 || !name.starts_with(".tmp"))
    return false;
  return std::all_of(name.begin() + 4, name.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

std::size_t remove_stale_temporaries(const fs::path& folder, std::chrono::seconds age) {
  const auto before = fs::file_time_type::clock::now() - age;
  std::size_t removed = 0;
  std::error_code ec;
  // Unreadable folders are skipped: what cannot be listed is left as it is.
  fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
    const fs::directory_entry& entry = *walk;
    std::error_code status;
    // `is_regular_file` follows links and is true for a link to a regular file, hence the separate
    // symlink test.
    if (!entry.is_regular_file(status) || entry.is_symlink(status) ||
        !is_temporary_name(entry.path().filename().native())) {
      continue;
    }
    const auto changed = entry.last_write_time(status);
    // With an age of 60 seconds, a file changed 30 seconds ago stays and one changed 90 seconds
    // ago goes. A file whose time cannot be read stays too.
    if (status || changed > before)
      continue;
    if (::unlink(entry.path().c_str()) == 0)
      ++removed;
  }
  return removed;
}

Result<> atomic_write(const fs::path& target, std::string_view bytes, AtomicWriteOptions options) {
  // A bare name such as "notes.txt" has no parent path, so the current folder is named explicitly;
  // `sync_folder` needs a path it can open.
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  fs::path temp;
  int fd = -1;
  // Only a name that is already taken earns another try, up to 16 in all; any other error would
  // most likely repeat and is returned at once.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = folder / (".tmp" + random_suffix());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode);
    if (fd < 0 && errno != EEXIST) {
      return fail(Error::from_errno(errno, fmt::format("Could not create {}", temp.string())));
    }
  }
  if (fd < 0)
    return fail(fmt::format("Could not create a temporary file in {}", folder.string()));

  // For failures while the descriptor is open. The code is passed by value because close and
  // unlink may change errno.
  auto abandon = [&](int code, std::string sentence) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(Error::from_errno(code, sentence));
  };
  // The process's mask has already cut the mode given to open: 0664 under a mask of 022 yields
  // 0644, and this restores 0664. It comes before the data and the rename, so the target never
  // appears with the wrong bits.
  if (options.exact_mode && ::fchmod(fd, options.mode) != 0)
    return abandon(errno, fmt::format("Could not write {}", temp.string()));
  if (!write_all(fd, bytes))
    return abandon(errno, fmt::format("Could not write {}", temp.string()));
  if (options.flush && ::fsync(fd) != 0)
    return abandon(errno, fmt::format("Could not write {}", temp.string()));
  // Some file systems report a failed write only at close, so this is checked before the old
  // target is given up. `abandon` is not used here, as it would close the descriptor a second
  // time.
  if (::close(fd) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return fail(Error::from_errno(code, fmt::format("Could not write {}", temp.string())));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return fail(Error::from_errno(code, fmt::format("Could not replace {}", target.string())));
  }
  if (options.flush)
    sync_folder(folder);
  return {};
}

Result<fs::path> set_aside(const fs::path& file) {
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  fs::path kept = file;
  kept += fmt::format(".unreadable-{}", stamp);
  // Two failures within one second keep both copies.
  for (int n = 2; fs::exists(kept); ++n) {
    kept = file;
    kept += fmt::format(".unreadable-{}-{}", stamp, n);
  }
  if (::rename(file.c_str(), kept.c_str()) != 0) {
    return fail(Error::from_errno(errno, fmt::format("Could not set {} aside", file.string())));
  }
  return kept;
}

Result<> create_private_folder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec))
    return {};
  // Parents come first: for "a/b/c" with only "a" present, the calls go down to "a", then "b" and
  // "c" are made on the way back. The comparison with the parent stops the recursion at the root,
  // which is its own parent.
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto made = create_private_folder(folder.parent_path()); !made)
      return made;
  }
  // Another thread or process may have created the folder since the check above, so EEXIST is not
  // a failure.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(Error::from_errno(errno, fmt::format("Could not create {}", folder.string())));
  }
  return {};
}

Error keep_unreadable(const fs::path& file, const Error& error) {
  auto kept = set_aside(file);
  if (!kept)
    return Error(fmt::format("{} (the unreadable file could not be set aside: {})", error.text(),
                             kept.error().text()));
  return Error(
      fmt::format("{} (the unreadable file was kept as {})", error.text(), kept->string()));
}

Result<std::optional<std::string>> read_if_exists(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT)
      return std::nullopt;
    return fail(Error::from_errno(errno, fmt::format("Could not read {}", file.string())));
  }
  std::string out;
  struct stat info {};
  // The size only saves reallocations. The loop below reads until the end of the file, so a file
  // that grows or reports a size of 0 is still read whole.
  if (::fstat(fd, &info) == 0 && info.st_size > 0)
    out.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0)
      break;
    if (n < 0) {
      if (errno == EINTR)
        continue;
      const int code = errno;
      ::close(fd);
      return fail(Error::from_errno(code, fmt::format("Could not read {}", file.string())));
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<bool> write_if_changed(const fs::path& file, std::string_view text,
                              AtomicWriteOptions options) {
  // Three layers: the read succeeded, the file exists, the text is equal. A file that is missing
  // or cannot be read goes on to be written.
  if (auto current = read_if_exists(file); current && *current && **current == text)
    return false;
  if (file.has_parent_path()) {
    if (auto made = create_private_folder(file.parent_path()); !made)
      return fail(std::move(made.error()));
  }
  if (auto written = atomic_write(file, text, options); !written)
    return fail(std::move(written.error()));
  return true;
}

}  // namespace quorvel
