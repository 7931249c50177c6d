#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/config.h"

// Installing the Fennow skills bundle into the data folder, pinned to one commit of ours: the
// archive is downloaded when a host is configured, else (or when that fails) taken from beside
// the executable, checked against the built-in digest, unpacked, validated and swapped in under
// a lock. Everything here blocks: run it off the main thread.
namespace quorvel::orchestration::install {

// The bundle's pinned commit, which names the installed copy and the archive's top folder.
inline constexpr std::string_view kCommit = "5f0c2a9d8e7b6a5f4e3d2c1b0a9f8e7d6c5b4a39";
// The SHA-256 of the archive the build packs from assets/fennow; a test keeps the two equal.
inline constexpr std::string_view kDigest =
    "0f4b8c89673d87ea95795c282d03a0dae6d984d0f6bf887c361d8d60291164d7";

// Where `ensure` gets the archive and which tools it runs.
struct Source {
  // The archive host ("https://..."); none downloads nothing.
  std::optional<std::string> host;
  // The archive shipped with the application.
  std::optional<std::filesystem::path> shipped;
  std::filesystem::path curl = "/usr/bin/curl";
  std::filesystem::path tar = "/usr/bin/tar";
  std::string digest{kDigest};
  // The home folder whose agent skill folders may already hold every skill.
  std::optional<std::filesystem::path> home;
  // The application's data folder ("<data>/Quorvel").
  std::optional<std::filesystem::path> data;
};

// This build's source: the configured host, the archive beside the executable, the user's folders.
Source source();

// `<data>/Quorvel/skills/fennow`.
Result<std::filesystem::path> folder();
// The installed copy's skills folder, the last place skills are looked for.
Result<std::filesystem::path> skills_folder();
// Success when `folder` holds the license and every skill of the catalogue, else the first problem.
Result<> validate_bundle(const std::filesystem::path& folder);
// The archive tool.
core::Command command(const Source& source);
// Success when the ten skills are available afterwards.
Result<> ensure();
Result<> ensure(const Source& source);

}  // namespace quorvel::orchestration::install
