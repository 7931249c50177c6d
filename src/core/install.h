#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/config.h"

// Finding a runtime program that speaks this application's protocol: a user-installed `fw` that
// is recent enough, else this application's own `fw` beside its executable, else (only where a
// signature check exists) the managed copy, downloaded, checked and unpacked on first use. All of
// it blocks: run it on the blocking pool.
namespace quorvel::core {

// The first `fw` on `search_path` that is a regular file with the execute bit, or none.
std::optional<std::filesystem::path> installed_binary(std::string_view search_path);

}  // namespace quorvel::core

namespace quorvel::core::install {

// The managed version, also the lowest version accepted.
inline constexpr std::string_view kVersion = "0.1.21";

// Where `resolve` looks and what it may do; `plan()` gives this process's.
struct Plan {
  std::string search_path;
  // This application's own `fw`, beside its executable.
  std::optional<std::filesystem::path> own;
  // The user's data folder; none when it cannot be found.
  std::optional<std::filesystem::path> data;
  // The managed copy's download. Only offered where its signature can be checked; its digest is
  // always checked.
  struct Download {
    std::string url;          // https address of the archive
    std::string sha256;       // 64 lower-case hexadecimal digits
    std::string requirement;  // "=" and the code-signing requirement
    std::filesystem::path curl = "/usr/bin/curl";
    std::filesystem::path tar = "/usr/bin/tar";
    std::filesystem::path codesign = "/usr/bin/codesign";
  };
  std::optional<Download> download;
};

Plan plan();

// The program to run; the first answer is kept for the life of the process. Any thread; blocks.
Result<std::filesystem::path> resolve();
// One resolution by `plan`, nothing kept.
Result<std::filesystem::path> resolve(const Plan& plan);

// Whether `program --version` prints "fw X.Y.Z" with X.Y.Z at least kVersion. Blocks.
bool compatible(const std::filesystem::path& program);
// Whether a version text (trimmed output of --version) is one `compatible` accepts.
bool compatible_version(std::string_view text);

// A command run to its end: its exit status and both output streams.
struct Finished {
  int status = -1;
  std::string out, err;
};
// Runs `command` to its end with its standard input closed; fails only when it cannot start.
Result<Finished> run(const Command& command);
// Runs `command` to its end; fails when it cannot start or exits with another status than 0.
Result<> checked(const Command& command);
// Checks the signature of "Wexal Core.app" inside `folder`.
Result<> verify_signature(const Plan::Download& download, const std::filesystem::path& folder);
// The archive tool, with its standard input closed.
Command command(const Plan::Download& download);

// Test seam: makes `resolve()` answer `program` from now on, or resolve afresh when none.
void replace_for_testing(std::optional<std::filesystem::path> program);

}  // namespace quorvel::core::install
