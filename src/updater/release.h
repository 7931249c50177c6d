#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

// The release feed: one JSON document fetched with curl, compared with this build's version.
namespace quorvel::updater {

// A release as the feed gives it.
struct Release {
  std::string version;    // as the feed gives it, a leading "v" included
  std::string download;   // an https address: the feed's archive for this build, else the page
  std::string published;  // "5 Jan 2026", or empty
  std::string notes;      // Markdown, or empty
  std::optional<std::string> sha256;  // 64 hexadecimal digits, either case
  bool operator==(const Release&) const = default;
};

// Where a check looks and with what.
struct Feed {
  std::string address;  // https://…/quorvel/latest.json; empty: this build has no feed
  std::string download_page;
  std::filesystem::path curl = "/usr/bin/curl";
};

// This build's feed, from its build settings.
Feed feed();
// The feed's target of this build: "aarch64-apple-darwin" on macOS, else
// "x86_64-unknown-linux-gnu".
std::string_view target();
// The host of an https address ("" when there is none).
std::string host_of(std::string_view address);

// Whether `candidate` is a strictly greater version than `current`: leading "v"s dropped, the
// text before the first "-" split at "." into unsigned numbers; false when either cannot be read.
bool newer(std::string_view candidate, std::string_view current);

// The release in a feed's body; `download_page` stands in for a missing or non-https address.
// Fails with "Unexpected update information: …".
Result<Release> read_release(std::string_view body, std::string_view download_page);

// Fetches the feed with curl: the release, none when the feed answers 404 (nothing published),
// or why not ("Could not run curl to check for updates: …", "Couldn’t reach {host}. Check your
// internet connection and try again.", "Unexpected update information: …"). Blocks; any thread.
Result<std::optional<Release>> latest_release(const Feed& feed);

}  // namespace quorvel::updater
