/*
 * Works out the user's folders and the program's own location without creating anything. The data,
 * cache and state folders share one helper, which on macOS builds on the home folder alone and
 * elsewhere tries an XDG variable first. It fails only when no source gives a path.
 */
#include "base/folders.h"

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>
#include <vector>

namespace quorvel::folders {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // An unset, empty or relative value counts as absent, so the caller moves on to its next source
  // and no result depends on the working folder.
  if (value == nullptr || *value == '\0')
    return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute())
    return std::nullopt;
  return path;
}

Result<fs::path> under_home(const char* xdg, const fs::path& fallback, const fs::path& mac) {
#ifdef __APPLE__
  (void)xdg;
  (void)fallback;
  if (auto h = home())
    return *h / mac;
#else
  (void)mac;
  if (auto value = absolute_env(xdg))
    return *value;
  if (auto h = home())
    return *h / fallback;
#endif
  return fail("Could not find your home folder");
}

}  // namespace

std::optional<fs::path> home() {
  if (auto value = absolute_env("HOME"))
    return value;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // `sysconf` gives -1 when the system names no size; 16 KiB is used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with `found` null, so both are tested. `pw_dir` points into
  // `buffer`, so it is copied into a path before the buffer goes.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir == '/') {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

Result<fs::path> data_home() {
  return under_home("XDG_DATA_HOME", ".local/share", "Library/Application Support");
}

Result<fs::path> cache_home() {
  return under_home("XDG_CACHE_HOME", ".cache", "Library/Caches");
}

Result<fs::path> state_home() {
  return under_home("XDG_STATE_HOME", ".local/state", "Library/Application Support");
}

Result<fs::path> quorvel_data() {
  auto base = data_home();
  if (!base)
    return base;
  return *base / "Quorvel";
}

std::optional<fs::path> executable() {
#ifdef __APPLE__
  std::uint32_t size = 0;
  // With a size of 0 this call only stores the length needed, terminator included; the second call
  // fills the buffer.
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0)
    return std::nullopt;
  std::error_code ec;
  auto path = fs::canonical(buffer.c_str(), ec);
  if (ec)
    return std::nullopt;
  return path;
#else
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  if (ec)
    return std::nullopt;
  return path;
#endif
}

std::optional<fs::path> executable_folder() {
  auto path = executable();
  if (!path)
    return std::nullopt;
  return path->parent_path();
}

}  // namespace quorvel::folders
