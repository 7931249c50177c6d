/*
 * Picks the program to run by trying candidates from cheapest to most costly: the search path, the
 * application's own copy, then a managed copy that may have to be downloaded. plan() gathers the
 * places and permissions, resolve(plan) walks them, and each candidate has to pass compatible()
 * before its path is returned. The managed route runs curl, tar and codesign through checked(),
 * which builds on run(). Resolving without a plan adds a process-wide answer guarded by a mutex,
 * which is stored only after a success.
 */
#include "core/install.h"

#include <unistd.h>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <mutex>

#include <fmt/format.h>
#include <boost/asio.hpp>

#include "base/boost_process.h"
#include "base/folders.h"
#include "base/process.h"
#include "base/staging.h"
#include "base/utf8.h"
#include "environment/environment.h"

#ifndef QUORVEL_CORE_URL
#define QUORVEL_CORE_URL ""
#endif
#ifndef QUORVEL_CORE_SHA256
#define QUORVEL_CORE_SHA256 ""
#endif
#ifndef QUORVEL_CORE_REQUIREMENT
#define QUORVEL_CORE_REQUIREMENT ""
#endif

namespace quorvel::core {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace bp = boost::process::v2;

// The search error is dropped, because finding nothing is an ordinary answer here and resolve()
// simply moves on.
std::optional<fs::path> installed_binary(std::string_view search_path) {
  auto found = environment::find_program("fw", search_path);
  if (!found)
    return std::nullopt;
  return *found;
}

namespace install {

namespace {

// Relative to the folder the archive is unpacked into, so it is joined to both the temporary
// payload and the final version folder.
constexpr std::string_view kProgram = "Wexal Core.app/Contents/MacOS/wexal-core";
constexpr std::string_view kContext =
    "Could not set up Wexal Core. Check your internet connection and reconnect";

// plan.data must be set, since it is dereferenced unchecked; resolve() tests it first. Every
// failure before the final rename leaves the version folder absent.
Result<fs::path> managed_copy(const Plan& plan, const Plan::Download& download) {
  const fs::path root = *plan.data / "Quorvel" / "runtime" / "core";
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec)
    return fail(Error::from_code(ec, fmt::format("Could not create {}", root.string())));
  auto lock = base::FileLock::take(root / "install.lock");
  if (!lock)
    return std::unexpected(lock.error());

  // Looked up only after the lock is held, so a copy that was put in place before then is used
  // instead of being downloaded again. symlink_status does not follow links, so even a dangling
  // link counts as present and goes through the signature check.
  const fs::path version = root / kVersion;
  if (fs::symlink_status(version, ec).type() != fs::file_type::not_found) {
    if (auto signed_ok = verify_signature(download, version); !signed_ok) {
      return std::unexpected(signed_ok.error());
    }
    if (!compatible(version / kProgram)) {
      return fail("The installed Core is damaged; reinstall it from " + version.string());
    }
    return version / kProgram;
  }

  // mkdtemp writes the real name over the six X's in place, so pattern names the new folder
  // afterwards. It lies under root, beside the version folder, which lets the rename at the end be
  // a plain move.
  std::string pattern = (root / ".install-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail(
        Error::from_errno(errno, fmt::format("Could not create a folder in {}", root.string())));
  }
  const base::RemoveAfter temporary{pattern};
  const fs::path archive = temporary.folder / "macos-aarch64.tar.gz";
  // "=https" allows that protocol alone, for the first address and for redirects. --fail turns an
  // HTTP error into a failing exit status, so an error page is not taken for the archive.
  // Connecting may take 15 seconds and the whole transfer 180.
  Command curl{download.curl,
               {"--fail", "--silent", "--show-error", "--location", "--proto", "=https",
                "--proto-redir", "=https", "--connect-timeout", "15", "--max-time", "180",
                "--output", archive.string(), download.url},
               {}};
  if (auto got = checked(curl); !got)
    return std::unexpected(got.error());
  auto digest = base::sha256_file(archive);
  if (!digest)
    return std::unexpected(digest.error());
  // Compared before tar reads the archive, so nothing is unpacked from a file with another digest.
  if (*digest != download.sha256)
    return fail("Core download checksum mismatch; nothing was installed");
  const fs::path payload = temporary.folder / "payload";
  if (!fs::create_directory(payload, ec) || ec) {
    return fail(Error::from_code(ec, fmt::format("Could not create {}", payload.string())));
  }
  Command tar = command(download);
  tar.arguments = {"-xf", archive.string(), "-C", payload.string()};
  if (auto unpacked = checked(tar); !unpacked)
    return std::unexpected(unpacked.error());
  // The signature comes before compatible(), because that call already executes the downloaded
  // program.
  if (auto signed_ok = verify_signature(download, payload); !signed_ok) {
    return std::unexpected(signed_ok.error());
  }
  if (!compatible(payload / kProgram))
    return fail("Downloaded Core does not run on this computer");
  // The last step, after all checks: the version folder appears under its final name with its
  // contents complete, never half unpacked.
  fs::rename(payload, version, ec);
  if (ec)
    return fail(Error::from_code(ec, fmt::format("Could not install {}", version.string())));
  return version / kProgram;
}

// path stays empty until a resolution succeeds or a test sets it; read and write it only with
// mutex held.
struct Program {
  std::mutex mutex;
  std::optional<fs::path> path;
};

// Never destroyed: a connection thread may still resolve the program while the process exits.
Program& known_program() {
  static auto& found = *new Program;
  return found;
}

}  // namespace

// Cuts off "fw " and reads exactly three dot-separated numbers, which are compared as numbers from
// left to right. "fw 0.1.9" is refused because 9 is below 21, although it would sort higher as
// text; "fw 0.2.0" passes because 2 above 1 decides before the last number is reached.
bool compatible_version(std::string_view text) {
  if (text.size() <= 2 || !text.starts_with("fw "))
    return false;
  text.remove_prefix(3);
  std::array<unsigned long long, 3> number{};
  std::size_t count = 0;
  while (true) {
    const auto dot = text.find('.');
    const std::string_view piece = text.substr(0, dot);
    // Refuses "0..21" and a trailing dot through the empty piece, and a fourth number before it
    // could be written past the array.
    if (piece.empty() || count == 3)
      return false;
    unsigned long long value = 0;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // from_chars stops at the first character that is not a digit, so "21-beta" leaves end short
    // of the piece and is refused. A number too large for the type sets error.
    if (error != std::errc() || end != piece.data() + piece.size())
      return false;
    number[count++] = value;
    if (dot == std::string_view::npos)
      break;
    text.remove_prefix(dot + 1);
  }
  if (count != 3)
    return false;
  // The same version as kVersion, written as numbers; the two have to change together.
  return std::tuple(number[0], number[1], number[2]) >= std::tuple(0ull, 1ull, 21ull);
}

// A program that cannot start or exits with a failure counts as incompatible, so callers get a
// plain no and can try the next candidate.
bool compatible(const fs::path& program) {
  auto finished = run(Command{program, {"--version"}, {}});
  if (!finished || finished->status != 0)
    return false;
  return compatible_version(utf8::trim(utf8::lossy(finished->out)));
}

// Starts the child, reads both of its streams to their end on this thread, then collects the exit
// status. There is no time limit here: a child that keeps its output open holds the caller.
Result<Finished> run(const Command& command) {
  asio::io_context context;
  asio::readable_pipe out(context), err(context);
  boost::system::error_code ec;
  std::vector<std::string> environment = command.environment;
  auto launch = [&](auto&&... extra) {
    return process::start(context.get_executor(), ec,
                          bp::filesystem::path(command.program.string()), command.arguments,
                          bp::process_stdio{nullptr, out, err}, extra...);
  };
  // An empty list means no environment argument is passed at all, rather than an empty environment
  // being set.
  bp::process child = environment.empty() ? launch() : launch(bp::process_environment(environment));
  if (ec)
    return fail(Error(ec.message()));
  Finished finished;
  auto drain = [](asio::readable_pipe& pipe, std::string& into) -> asio::awaitable<void> {
    char chunk[16384];
    while (true) {
      auto [error, n] =
          co_await pipe.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
      // Appended before error is looked at, so bytes delivered together with the end of the stream
      // are kept.
      into.append(chunk, n);
      if (error)
        co_return;
    }
  };
  // Both pipes are read side by side. Reading one to its end first could hang, as the child may
  // block on the other once that pipe is full.
  asio::co_spawn(context, drain(out, finished.out), asio::detached);
  asio::co_spawn(context, drain(err, finished.err), asio::detached);
  // Returns once both readers have finished. Waiting for the child before this could deadlock on a
  // full pipe.
  context.run();
  boost::system::error_code wait_error;
  finished.status = child.wait(wait_error);
  if (wait_error)
    return fail(Error(wait_error.message()));
  return finished;
}

// On a failing exit status the tool's trimmed error stream becomes the message; its normal output
// is dropped.
Result<> checked(const Command& command) {
  auto finished = run(command);
  if (!finished)
    return fail(std::move(finished.error()).context("Could not run a Core setup tool"));
  if (finished->status != 0) {
    return fail(
        Error(std::string(utf8::trim(utf8::lossy(finished->err)))).context("Core setup failed"));
  }
  return {};
}

Result<> verify_signature(const Plan::Download& download, const fs::path& folder) {
  return checked(Command{download.codesign,
                         {"--verify", "--deep", "--strict", "-R", download.requirement,
                          (folder / "Wexal Core.app").string()},
                         {}});
}

// Only the program is filled in; the caller adds the arguments.
Command command(const Plan::Download& download) {
  return Command{download.tar, {}, {}};
}

// A folder that cannot be found leaves its field empty instead of failing, and resolve() decides
// whether that matters.
Plan plan() {
  Plan p;
  p.search_path = environment::PATH();
  if (auto folder = folders::executable_folder())
    p.own = *folder / "fw";
  if (auto data = folders::data_home())
    p.data = *data;
#ifdef __APPLE__
  // Downloading needs the build's address and digest; without them the managed copy is off.
  const std::string_view digest = QUORVEL_CORE_SHA256;
  // Upper-case digits are refused too, because the digest is later compared as text.
  const bool hex =
      digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  if (hex && std::string_view(QUORVEL_CORE_URL).starts_with("https://") &&
      !std::string_view(QUORVEL_CORE_REQUIREMENT).empty()) {
    Plan::Download download;
    // kVersion is part of both this address and the install folder, so a new version is fetched
    // from a new place and lands beside the old one.
    download.url =
        fmt::format("{}/core/{}/wexal-core-macos-aarch64.tar.gz", QUORVEL_CORE_URL, kVersion);
    download.sha256 = std::string(digest);
    // The leading "=" tells codesign that the requirement itself follows, not the name of a file
    // holding it.
    download.requirement = std::string("=") + QUORVEL_CORE_REQUIREMENT;
    p.download = std::move(download);
  }
#endif
  return p;
}

Result<fs::path> resolve(const Plan& plan) {
  // Only the first `fw` on the search path is tried: if it is too old, a newer one further along
  // is not looked for.
  if (auto installed = installed_binary(plan.search_path); installed && compatible(*installed)) {
    return *installed;
  }
  std::error_code ec;
  // With the error code passed, a path that cannot be examined counts as absent instead of
  // throwing.
  if (plan.own && fs::is_regular_file(*plan.own, ec) && compatible(*plan.own))
    return *plan.own;
  if (!plan.download) {
    // No managed copy here: it could not be checked for its signature.
    return fail(fmt::format(
        "Wexal Core was not found: install fw {} or later on the search path, or beside Quorvel",
        kVersion));
  }
  if (!plan.data)
    return fail("Could not locate the application data folder");
  auto managed = managed_copy(plan, *plan.download);
  if (!managed)
    return fail(std::move(managed.error()).context(std::string(kContext)));
  return managed;
}

// The mutex is released while searching, so a slow download does not hold it. Two threads may
// therefore both resolve; the first to store wins and the other returns that stored path. A
// failure is not kept, so the next call tries again.
Result<fs::path> resolve() {
  auto& known = known_program();
  {
    std::lock_guard lock(known.mutex);
    if (known.path)
      return *known.path;
  }
  auto found = resolve(plan());
  if (!found)
    return found;
  std::lock_guard lock(known.mutex);
  if (!known.path)
    known.path = *found;
  return *known.path;
}

void replace_for_testing(std::optional<fs::path> program) {
  auto& known = known_program();
  std::lock_guard lock(known.mutex);
  // A resolve() still searching at this moment finds a path set here and returns it instead of its
  // own result.
  known.path = std::move(program);
}

}  // namespace install

}  // namespace quorvel::core
