#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

// The copy of Quorvel that is running, as far as updating it goes. On Linux a copy that can
// update itself is a folder holding `bin/quorvel` and `Info.json`, and updates are accepted only
// when signed with the key this build pins.
namespace quorvel::updater {

// The running copy: its folder and the id of the key its updates must be signed with.
struct Installed {
  std::filesystem::path bundle;
  std::string team;
};

// The copy's folder for the executable at `executable`: the folder above its `bin` when that
// folder holds `Info.json` (on macOS: the `.app` above `Contents/MacOS`); none otherwise, as for
// a build tree.
std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& executable);

// The running copy when it can replace itself, or why not: "This copy of Quorvel isn't an app
// bundle.", "Quorvel can't replace itself in {folder}. Move it to Applications.", "This copy of
// Quorvel isn't signed for updates.". `executable` and `key` stand in for the running
// executable and this build's pinned key (PEM) in tests. Any thread.
Result<Installed> installed(std::optional<std::filesystem::path> executable = std::nullopt,
                            std::optional<std::string> key = std::nullopt);

// The id of a public key: the first 16 hexadecimal digits of the SHA-256 of its PEM text.
std::string key_id(std::string_view pem);

}  // namespace quorvel::updater

namespace quorvel::updater {

// A verified update waiting in the staging folder.
struct Staged {
  std::string version;           // without a leading "v"
  std::filesystem::path staged;  // the staged copy
  std::filesystem::path app;     // the copy it replaces
  bool operator==(const Staged&) const = default;
};

}  // namespace quorvel::updater

namespace quorvel::updater {

// Starts the swap: a shell in a session of its own that waits until process `pid` (this one by
// default) has ended, moves `staged.app` aside, moves the staged copy into its place, removes the
// old copy or puts it back when the move failed, and with `relaunch` starts the copy then in
// place. Not waited for. Fails with "The downloaded update is missing.", "The update has no
// folder" or "Could not start the installer".
Result<> install_after_exit(const Staged& staged, bool relaunch, std::optional<int> pid = {});

}  // namespace quorvel::updater
