#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "updater/installed.h"

// Preparing an update on Linux: the release archive (a .tar.gz of one copy's folder with its
// MANIFEST and MANIFEST.sig) is downloaded, checked against the feed's digest, unpacked, copied
// to the staging folder and accepted only when its signature, every listed file, the key id, the
// identifier and the version check out. Everything blocks: run it on a background thread.
namespace quorvel {
class Stop;
}

namespace quorvel::updater {

// `<caches>/Quorvel/Updates`; fails with "Could not locate the caches folder".
Result<std::filesystem::path> folder();

// What `prepare` runs and trusts; tests point it at their own tools and key.
struct Tools {
  std::filesystem::path curl = "/usr/bin/curl";
  std::filesystem::path tar = "/usr/bin/tar";
  std::string key;  // the pinned public key (PEM); this build's when empty
  // Ends the download early (the application quits); none: it runs to its end.
  const Stop* stop = nullptr;
};

// Downloads, checks and stages the release at `download` into `staging`; gives the staged copy.
Result<Staged> prepare(std::string_view download, const std::optional<std::string>& digest,
                       std::string_view version, const Installed& installed,
                       const std::filesystem::path& staging, const Tools& tools = {});

// Checks a staged copy: "The update's signature is invalid. {what}", "The update isn't signed
// by Quorvel's developer.", "The app has no {key}.", "The update is a different app.", "The
// update isn't Quorvel {version}.".
Result<> verify(const std::filesystem::path& copy, const Installed& installed,
                std::string_view version, std::string_view key);

// A text value of the copy's Info.json; fails with "The app has no {key}.".
Result<std::string> plist_value(const std::filesystem::path& copy, std::string_view key);

}  // namespace quorvel::updater
