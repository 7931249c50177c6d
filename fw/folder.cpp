/*
 * Works out where a session keeps its files and where the running executable lies. session_files
 * checks the name first, then has runtime_folder create and verify the folder, and only then joins
 * the two into paths. Failures come back as error results, so a caller holding a SessionFiles has
 * a checked name and a folder that passed the ownership and mode test.
 */
#include "folder.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include "base/atomic_file.h"
#include "base/folders.h"

namespace quorvel::fw {

namespace fs = std::filesystem;

Result<> check_session(std::string_view session) {
  // The empty test comes first because front() needs a character. "/" is not in the set, so a name
  // cannot lead out of the folder.
  const bool valid = !session.empty() && session.size() <= 64 && session.front() != '.' &&
                     session.find_first_not_of(
                         "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                         "0123456789._-") == std::string_view::npos;
  if (!valid)
    return fail(fmt::format("Invalid session name \"{}\"", session));
  return {};
}

Result<fs::path> runtime_folder() {
  fs::path folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An empty or relative value counts as unset and falls through to the state folder.
  if (runtime != nullptr && *runtime == '/') {
    folder = fs::path(runtime) / "fw";
  } else {
    auto state = folders::state_home();
    if (!state)
      return std::unexpected(state.error());
    folder = *state / "fw";
  }
  if (auto made = create_private_folder(folder); !made)
    return std::unexpected(made.error());
  // lstat does not follow a link, so a symbolic link in the folder's place fails the directory
  // test below.
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    return fail(Error::from_errno(errno, fmt::format("Could not open {}", folder.string())));
  }
  // Any group or other bit refuses the folder: 0750 & 077 leaves 050, while 0700 leaves 0.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    return fail(fmt::format("The runtime folder {} is not private to this user", folder.string()));
  }
  return folder;
}

Result<SessionFiles> session_files(std::string_view session) {
  if (auto valid = check_session(session); !valid)
    return std::unexpected(valid.error());
  auto folder = runtime_folder();
  if (!folder)
    return std::unexpected(folder.error());
  SessionFiles files{*folder / (std::string(session) + ".sock"),
                     *folder / (std::string(session) + ".lock"),
                     *folder / (std::string(session) + ".log")};
  // Equal length is refused too, as the terminating null needs a byte: where sun_path has 108
  // bytes, the longest path is 107.
  if (files.socket.native().size() >= sizeof(sockaddr_un{}.sun_path)) {
    return fail(fmt::format("The socket path {} is too long", files.socket.string()));
  }
  return files;
}

Result<fs::path> own_executable() {
#ifdef __APPLE__
  std::uint32_t size = 0;
  // Called with size 0, this only stores the length needed, which then sizes the buffer for the
  // second call.
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0)
    return fail("Could not find fw itself");
  std::error_code ec;
  auto path = fs::canonical(buffer.c_str(), ec);
  if (ec)
    return fail(Error::from_code(ec, "Could not find fw itself"));
  return path;
#else
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  if (ec)
    return fail(Error::from_code(ec, "Could not find fw itself"));
  return path;
#endif
}

}  // namespace quorvel::fw
