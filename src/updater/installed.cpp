/*
 * Finds out whether the running copy can replace itself, and starts the replacement once an update
 * is staged. installed derives the bundle from the executable's path, tries out write access
 * beside it and reduces the pinned key to a short id. install_after_exit later hands the swap to a
 * detached shell, because the copy is replaced only after the application has ended. The caller
 * therefore has to quit for the swap to go ahead, and learns only whether the shell started.
 */
#include "updater/installed.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <array>
#include <cstdio>
#include <vector>

#include <openssl/evp.h>

#include "base/folders.h"
#include "base/utf8.h"

// Handed to posix_spawn so that the shell gets this process's environment.
extern char** environ;

namespace quorvel::updater {

namespace fs = std::filesystem;

std::optional<fs::path> bundle_of(const fs::path& executable) {
  const fs::path folder = executable.parent_path();
#ifdef __APPLE__
  // Two levels above MacOS: X.app/Contents/MacOS/x gives X.app.
  const fs::path bundle = folder.parent_path().parent_path();
  if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents" &&
      bundle.extension() == ".app")
    return bundle;
  return std::nullopt;
#else
  std::error_code ec;
  // The error code overload makes an unreadable folder count as no bundle instead of throwing.
  if (folder.filename() == "bin" && fs::is_regular_file(folder.parent_path() / "Info.json", ec))
    return folder.parent_path();
  return std::nullopt;
#endif
}

// Hashes the text byte for byte, so the same key with other line endings gets another id. Eight
// digest bytes at two digits each give the 16 digits.
std::string key_id(std::string_view pem) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(pem.data(), pem.size(), digest.data(), &size, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < 8 && i < size; ++i) {
    // Two hexadecimal digits and the terminating null that snprintf writes.
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    out += pair;
  }
  return out;
}

Result<Installed> installed(std::optional<fs::path> executable, std::optional<std::string> key) {
  if (!executable)
    executable = folders::executable();
  if (!executable)
    return fail(Error("Could not find the running app"));
  const auto bundle = bundle_of(*executable);
  if (!bundle)
    return fail(Error("This copy of Quorvel isn't an app bundle."));
  // macOS can run a newly downloaded app from a temporary read-only path with this folder in it;
  // replacing that copy would not touch the one the user keeps.
  if (utf8::lossy(bundle->native()).find("/AppTranslocation/") != std::string::npos)
    return fail(Error("Move Quorvel to Applications so it can update itself."));
  const fs::path parent = bundle->parent_path();
  if (parent.empty())
    return fail(Error("The app has no folder"));
  // A temporary file that is gone once closed: the swap needs to write beside the copy.
  std::string pattern = (parent / ".quorvel-write-XXXXXX").string();
  // mkstemp writes the name it chose over the X's in pattern, so the string must be modifiable,
  // and the unlink below uses the finished name.
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0)
    return fail(
        Error("Quorvel can't replace itself in " + parent.string() + ". Move it to Applications."));
  ::unlink(pattern.c_str());
  ::close(fd);
  const std::string pinned = key.value_or(QUORVEL_UPDATE_KEY);
  if (pinned.empty())
    return fail(Error("This copy of Quorvel isn't signed for updates."));
  return Installed{*bundle, key_id(pinned)};
}

namespace {

// The swap, run by /bin/sh after the application has ended: $1 the pid, $2 the staged copy, $3
// the copy in place, $4 where the old one waits, $5 "1" to start the copy afterwards.
constexpr const char* kSwap = R"(pid=$1 staged=$2 app=$3 previous=$4 relaunch=$5
while kill -0 "$pid" 2>/dev/null; do sleep 0.2; done
if [ -d "$staged" ] && mv "$app" "$previous"; then
  if mv "$staged" "$app"; then rm -rf "$previous"; else mv "$previous" "$app"; fi
fi
if [ "$relaunch" = 1 ]; then
  )"
#ifdef __APPLE__
                              R"(open "$app")"
#else
                              R"(setsid "$app/bin/quorvel" </dev/null >/dev/null 2>&1 &)"
#endif
                              R"(
fi
)";

}  // namespace

Result<> install_after_exit(const Staged& staged, bool relaunch, std::optional<int> pid) {
  std::error_code ec;
  if (!fs::is_directory(staged.staged, ec))
    return fail(Error("The downloaded update is missing."));
  const fs::path folder = staged.staged.parent_path();
  if (folder.empty())
    return fail(Error("The update has no folder"));
  // The word after the script becomes $0 of the shell, which makes the pid $1 and keeps the rest
  // in the order kSwap reads them. The old copy waits next to the staged one, as Previous.app.
  const std::string args[] = {"/bin/sh",
                              "-c",
                              kSwap,
                              "quorvel-update",
                              std::to_string(pid.value_or(::getpid())),
                              staged.staged.string(),
                              staged.app.string(),
                              (folder / "Previous.app").string(),
                              relaunch ? "1" : "0"};
  // These pointers refer into args, which has to stay alive and unchanged until posix_spawn
  // returns; the list must end in a null pointer.
  std::vector<char*> argv;
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The shell outlives the application, so it must not hold on to the terminal or pipes that the
  // application was started with.
  for (int stream : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", stream ? O_WRONLY : O_RDONLY,
                                     0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
#ifdef POSIX_SPAWN_SETSID
  // In a session of its own the shell is not hit by signals sent to the application's process
  // group, such as an interrupt from the terminal.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
#else
  // Where no session flag exists, a new process group, led by the child because the group is 0,
  // gives the same separation from group signals.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
#endif
  pid_t child = -1;
  const int error = ::posix_spawn(&child, "/bin/sh", &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself. A swap that fails later, inside the shell, is not
  // reported here.
  if (error != 0)
    return fail(Error::from_errno(error).context("Could not start the installer"));
  return {};
}

}  // namespace quorvel::updater
