/*
 * Asks the update feed for the newest release and compares version numbers. latest_release fetches
 * the feed with curl and passes the body to read_release, which picks the entries for this
 * platform by the name target returns. Only the version is required; other missing or malformed
 * fields are left out or replaced, so a partly filled feed still yields a release. newer is
 * separate and decides whether a release is worth offering.
 */
#include "updater/release.h"

#include <array>
#include <charconv>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "core/install.h"

namespace quorvel::updater {

namespace {

// Splits a version into numbers: v1.10.2-beta gives 1, 10, 2, as all from the first "-" on is
// dropped. An empty or non-numeric piece, as in 1..2 or 1.x, gives none.
std::optional<std::vector<std::uint64_t>> numbers(std::string_view text) {
  while (text.starts_with('v'))
    text.remove_prefix(1);
  text = text.substr(0, text.find('-'));
  std::vector<std::uint64_t> out;
  while (true) {
    const auto dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    // from_chars does not accept a plus sign, so a single one is removed first.
    if (piece.starts_with('+'))
      piece.remove_prefix(1);
    if (piece.empty())
      return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // Catches numbers too large for 64 bits through the error, and trailing text such as 3rc1
    // through the end pointer.
    if (error != std::errc() || end != piece.data() + piece.size())
      return std::nullopt;
    out.push_back(value);
    if (dot == std::string_view::npos)
      return out;
    text.remove_prefix(dot + 1);
  }
}

// "2026-01-05" as "5 Jan 2026"; empty for anything else.
std::string display_date(std::string_view text) {
  constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto digits = [&](std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size())
      return false;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + count, value);
    return error == std::errc() && end == text.data() + at + count;
  };
  int year = 0, month = 0, day = 0;
  // The length is tested first, which makes the reads at positions 4 and 7 valid.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !digits(0, 4, year) ||
      !digits(5, 2, month) || !digits(8, 2, day) || month < 1 || month > 12 || day < 1)
    return {};
  constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // February gets its extra day in leap years only: 2024-02-29 is shown and 2026-02-29 gives an
  // empty text.
  if (day > kDays[static_cast<std::size_t>(month - 1)] + (month == 2 && leap ? 1 : 0))
    return {};
  return fmt::format("{} {} {}", day, kMonths[static_cast<std::size_t>(month - 1)], year);
}

bool hex64(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

Feed feed() {
  return {QUORVEL_UPDATE_FEED, QUORVEL_DOWNLOAD_PAGE, "/usr/bin/curl"};
}

std::string_view target() {
#ifdef __APPLE__
  return "aarch64-apple-darwin";
#else
  return "x86_64-unknown-linux-gnu";
#endif
}

// Peels off scheme, path, user part and port in that order. The path has to go before the search
// for "@", or one inside the path would be taken for the end of a user part.
std::string host_of(std::string_view address) {
  const auto scheme = address.find("://");
  if (scheme == std::string_view::npos)
    return {};
  address.remove_prefix(scheme + 3);
  address = address.substr(0, address.find_first_of("/?#"));
  if (const auto at = address.rfind('@'); at != std::string_view::npos)
    address.remove_prefix(at + 1);
  // An IPv6 host in brackets contains colons itself, so it is kept whole, along with a port that
  // follows it.
  if (!address.starts_with('['))
    address = address.substr(0, address.find(':'));
  return std::string(address);
}

bool newer(std::string_view candidate, std::string_view current) {
  const auto a = numbers(candidate);
  const auto b = numbers(current);
  if (!a || !b)
    return false;
  // Compares number by number, so 1.10 is newer than 1.9. When one version is the start of the
  // other the longer is newer: 1.2.0 beats 1.2. Suffixes don't count, so 1.3.0-beta and 1.3.0 are
  // equal.
  return std::lexicographical_compare(b->begin(), b->end(), a->begin(), a->end());
}

Result<Release> read_release(std::string_view body, std::string_view download_page) {
  nlohmann::json feed;
  try {
    feed = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& error) {
    return fail(Error(fmt::format("Unexpected update information: {}", error.what())));
  }
  // Returns a pointer into the parsed JSON, valid only while feed lives unchanged; the callers
  // below copy the text. A missing key, a value that isn't text and a parent that isn't an object
  // all give null.
  const auto string_at = [&](const nlohmann::json& object,
                             std::string_view key) -> const std::string* {
    if (!object.is_object())
      return nullptr;
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>()
                                                       : nullptr;
  };
  const std::string* version = string_at(feed, "version");
  if (!version)
    return fail(Error("Unexpected update information: no version."));
  Release release;
  release.version = *version;
  if (const std::string* published = string_at(feed, "published"))
    release.published = display_date(*published);
  const std::string key(target());
  // contains is asked first because indexing an object that lacks the key would insert an empty
  // entry into it.
  const std::string* download =
      feed.is_object() && feed.contains("downloads") ? string_at(feed["downloads"], key) : nullptr;
  // Without an HTTPS download for this platform the field holds the download page instead.
  release.download = download && download->size() > 7 && download->starts_with("https://")
                         ? *download
                         : std::string(download_page);
  const std::string* digest =
      feed.is_object() && feed.contains("sha256") ? string_at(feed["sha256"], key) : nullptr;
  // A digest of the wrong length or with other characters is left out and does not fail the
  // release.
  if (digest && hex64(*digest))
    release.sha256 = *digest;
  if (const std::string* notes = string_at(feed, "notes"))
    release.notes = *notes;
  return release;
}

Result<std::optional<Release>> latest_release(const Feed& feed) {
  if (feed.address.empty())
    return fail(Error("Could not run curl to check for updates: this build has no update feed."));
  auto finished = core::install::run(
      {feed.curl,
       {"--fail", "--silent", "--show-error", "--location", "--proto", "=https", "--proto-redir",
        "=https", "--connect-timeout", "15", "--max-time", "30", feed.address},
       {}});
  if (!finished)
    return fail(std::move(finished.error()).context("Could not run curl to check for updates"));
  if (finished->status != 0) {
    // --fail turns an HTTP error into a failing exit, and --show-error names its code. A 404
    // counts as nothing published yet, a success without a release, unlike other failures.
    if (utf8::lossy(finished->err).find("error: 404") != std::string::npos)
      return std::optional<Release>();
    return fail(
        Error(fmt::format("Couldn\u2019t reach {}. Check your internet connection and try again.",
                          host_of(feed.address))));
  }
  auto release = read_release(finished->out, feed.download_page);
  if (!release)
    return fail(release.error());
  return std::optional(std::move(*release));
}

}  // namespace quorvel::updater
