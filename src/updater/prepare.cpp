/*
 * Takes a release from its download address to a verified copy in the staging folder. prepare
 * clears that folder, runs curl, compares the archive with the feed's digest, has check_members
 * inspect the listing before tar unpacks it, copies the single top folder to a fixed name and
 * passes that copy to verify. verify ties the copy to the running one: the signature covers
 * MANIFEST, MANIFEST covers the files, and the key id, identifier and version must match. A
 * failing step ends the run with its message, so later steps rely on the earlier ones having
 * passed.
 */
#include "updater/prepare.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <nlohmann/json.hpp>

#include "base/folders.h"
#include "base/staging.h"
#include "base/stop.h"
#include "base/utf8.h"
#include "core/install.h"
#include "lookup/run.h"

namespace quorvel::updater {

namespace fs = std::filesystem;

namespace {

// Runs a tool to its end: the message with the system error when it cannot start, the message
// and its trimmed error output when it fails.
Result<std::string> run(const core::Command& command, std::string_view message) {
  auto finished = core::install::run(command);
  if (!finished)
    return fail(std::move(finished.error()).context(std::string(message)));
  if (finished->status != 0)
    return fail(Error(fmt::format("{} {}", message, utf8::trim(utf8::lossy(finished->err)))));
  return std::move(finished->out);
}

std::string pinned(const Tools& tools) {
  return tools.key.empty() ? std::string(QUORVEL_UPDATE_KEY) : tools.key;
}

// Every member inside one top folder, and none a link or a device.
Result<fs::path> check_members(const Tools& tools, const fs::path& archive) {
  constexpr std::string_view kOpen = "Couldn\u2019t open the downloaded archive.";
  // Escape quoting keeps a name with a line break on one line, so the plain and the verbose
  // listing stay in step line by line.
  auto names = run({tools.tar, {"-tzf", archive.string(), "--quoting-style=escape"}, {}}, kOpen);
  if (!names)
    return fail(names.error());
  auto kinds = run({tools.tar, {"-tvzf", archive.string(), "--quoting-style=escape"}, {}}, kOpen);
  if (!kinds)
    return fail(kinds.error());
  std::istringstream name_lines(*names), kind_lines(*kinds);
  std::string name, kind, top;
  while (std::getline(name_lines, name)) {
    // The verbose listing must have a line for each name; running short means the two cannot be
    // paired, and the archive is refused.
    if (!std::getline(kind_lines, kind) || kind.empty())
      return fail(Error(std::string(kOpen)));
    // The first path part of the first member sets the top folder: Quorvel/bin/quorvel makes it
    // Quorvel, and a later Other/file is refused.
    const std::string first = (*fs::path(name).begin()).string();
    if (top.empty())
      top = first;
    // An absolute name has "/" as its first part, which would match itself as the top folder, so a
    // leading slash is ruled out separately.
    bool inside = first == top && !name.starts_with('/');
    // Quorvel/../x starts with the right folder and still leaves it, so a ".." anywhere in the
    // name is refused.
    for (const auto& part : fs::path(name))
      inside &= part != "..";
    // The verbose line opens with the member's type: "-" is a file and "d" a folder. Links are
    // refused because unpacking through one could write outside the target folder.
    if ((kind[0] != '-' && kind[0] != 'd') || !inside)
      return fail(Error(fmt::format("{} It holds an unsafe entry: {}", kOpen, name)));
  }
  if (top.empty())
    return fail(Error("The archive has no app."));
  return fs::path(top);
}

Result<> verify_signature(const std::string& manifest, const std::string& signature,
                          std::string_view key) {
  // The buffer reads straight from key without copying it, so key must stay alive until the PEM
  // has been parsed.
  BIO* bio = BIO_new_mem_buf(key.data(), static_cast<int>(key.size()));
  EVP_PKEY* public_key = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (!public_key)
    return fail(Error("The update's signature is invalid. The pinned key cannot be read."));
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // No digest is named, which leaves the choice to the key type; Ed25519 requires this and takes
  // the message in one call. Success is exactly 1, since OpenSSL also reports failures as 0 or
  // negative numbers.
  const bool good =
      context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, public_key) == 1 &&
      EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(manifest.data()),
                       manifest.size()) == 1;
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(public_key);
  if (!good)
    return fail(
        Error("The update's signature is invalid. MANIFEST is not signed with this "
              "copy's key."));
  return {};
}

Result<std::string> read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return fail(Error::from_errno(errno, file.string()));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

Result<fs::path> folder() {
  auto caches = folders::cache_home();
  if (!caches)
    return fail(Error("Could not locate the caches folder"));
  return *caches / "Quorvel" / "Updates";
}

// An Info.json that is absent is read as an empty object, so a missing file, broken JSON, a
// missing key and a value that isn't text all end in the same message.
Result<std::string> plist_value(const fs::path& copy, std::string_view key) {
  const auto text = read_all(copy / "Info.json");
  try {
    const auto info = nlohmann::json::parse(text ? *text : std::string("{}"));
    const auto found = info.find(key);
    if (found != info.end() && found->is_string())
      return found->get<std::string>();
  } catch (const nlohmann::json::exception&) {
  }
  return fail(Error(fmt::format("The app has no {}.", key)));
}

Result<> verify(const fs::path& copy, const Installed& installed, std::string_view version,
                std::string_view key) {
  constexpr std::string_view kInvalid = "The update's signature is invalid.";
  auto manifest = read_all(copy / "MANIFEST");
  auto signature = read_all(copy / "MANIFEST.sig");
  if (!manifest || !signature)
    return fail(Error(fmt::format("{} It has no signed manifest.", kInvalid)));
  // The signature comes first because nothing MANIFEST says counts until it is known to come from
  // the key's holder.
  if (auto signed_ = verify_signature(*manifest, *signature, key); !signed_)
    return signed_;
  // The key id, then "<sha256>  <path>" for every file of the copy.
  std::istringstream lines(*manifest);
  std::string team, line;
  std::getline(lines, team);
  std::map<std::string, std::string> listed;
  while (std::getline(lines, line)) {
    // 64 digest characters, two spaces and at least one character of path make 67; the path starts
    // at position 66.
    if (line.size() < 67 || line.substr(64, 2) != "  ")
      return fail(Error(fmt::format("{} MANIFEST has a line it cannot read.", kInvalid)));
    // emplace keeps the first digest when a path is listed twice.
    listed.emplace(line.substr(66), line.substr(0, 64));
  }
  std::error_code ec;
  std::set<std::string> seen;
  for (auto it = fs::recursive_directory_iterator(copy, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const std::string relative = fs::relative(it->path(), copy).generic_string();
    if (it->is_directory(ec))
      continue;
    // These two can't be listed: MANIFEST would have to contain its own digest, and the signature
    // is made over the finished MANIFEST.
    if (relative == "MANIFEST" || relative == "MANIFEST.sig")
      continue;
    const auto entry = listed.find(relative);
    if (entry == listed.end() || !it->is_regular_file(ec))
      return fail(Error(fmt::format("{} {} is not listed.", kInvalid, relative)));
    auto digest = base::sha256_file(it->path());
    if (!digest || *digest != entry->second)
      return fail(Error(fmt::format("{} {} was changed.", kInvalid, relative)));
    seen.insert(relative);
  }
  // seen holds only paths found in listed, so equal sizes mean that no listed file is absent.
  if (seen.size() != listed.size())
    return fail(Error(fmt::format("{} A listed file is missing.", kInvalid)));
  // The first line of MANIFEST has to be the id that key_id gave for the running copy's key.
  if (utf8::trim(team) != installed.team)
    return fail(Error("The update isn't signed by Quorvel's developer."));
  auto identifier = plist_value(copy, "identifier");
  if (!identifier)
    return fail(identifier.error());
  // The running copy's own Info.json is the measure, so a signed release of a different product is
  // not installed over it.
  auto own = plist_value(installed.bundle, "identifier");
  if (!own)
    return fail(own.error());
  if (*identifier != *own)
    return fail(Error("The update is a different app."));
  auto copy_version = plist_value(copy, "version");
  if (!copy_version)
    return fail(copy_version.error());
  std::string wanted(version);
  // Release names may carry a leading v: v1.4.0 becomes 1.4.0. The comparison is of text, so 1.4
  // does not pass for 1.4.0.
  wanted.erase(0, wanted.find_first_not_of('v'));
  if (*copy_version != wanted)
    return fail(Error(fmt::format("The update isn't Quorvel {}.", version)));
  return {};
}

Result<Staged> prepare(std::string_view download, const std::optional<std::string>& digest,
                       std::string_view version, const Installed& installed,
                       const fs::path& staging, const Tools& tools) {
  // This checks the first address; curl's --proto and --proto-redir hold the transfer and its
  // redirects to HTTPS as well.
  if (!download.starts_with("https://"))
    return fail(Error("Updates download only over HTTPS."));
  std::error_code ec;
  // Starting from an empty folder keeps files of an earlier attempt from mixing with this one,
  // where verify would refuse them as unlisted.
  fs::remove_all(staging, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return fail(Error::from_code(ec).context("Could not clear the previous update"));
  fs::create_directories(staging, ec);
  if (ec)
    return fail(Error::from_code(ec));
  const fs::path archive = staging / "Quorvel.tar.gz";
  // curl's error text goes to its standard output (the archive goes to its file), so that the
  // run that quitting can end still says why a download failed.
  lookup::Launch curl{tools.curl,
                      {"--fail", "--silent", "--show-error", "--location", "--proto", "=https",
                       "--proto-redir", "=https", "--connect-timeout", "15", "--max-time", "1800",
                       "--stderr", "-", "--output", archive.string(), std::string(download)},
                      {},
                      {},
                      64 * 1024};
  // Stands in when the caller gave no stop, so the download runs until curl ends by itself.
  const Stop never;
  auto got = lookup::run_until(curl, tools.stop ? *tools.stop : never);
  if (!got)
    return fail(std::move(got.error()).context("Couldn\u2019t download the update."));
  if (got->status != 0)
    return fail(Error(
        fmt::format("Couldn\u2019t download the update. {}", utf8::trim(utf8::lossy(got->out)))));
  // The digest is optional and finds a damaged download before it is unpacked; the signature check
  // in verify runs either way.
  if (digest) {
    auto computed = base::sha256_file(archive);
    if (!computed)
      return fail(computed.error());
    // The feed may write the digest in capitals or with spaces around it, and the comparison below
    // is of plain text.
    std::string expected(utf8::trim(*digest));
    std::transform(expected.begin(), expected.end(), expected.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (*computed != expected)
      return fail(Error("The download is damaged. Quorvel will try again later."));
  }
  const fs::path mount = staging / "mount";
  fs::create_directories(mount, ec);
  if (ec)
    return fail(Error::from_code(ec));
  // This has to come before unpacking, since tar would otherwise already have written the members
  // it refuses.
  auto top = check_members(tools, archive);
  if (!top)
    return fail(top.error());
  // With --no-same-owner the files belong to the user running the update, not to the owner
  // recorded in the archive.
  if (auto unpacked =
          run({tools.tar, {"-xzf", archive.string(), "-C", mount.string(), "--no-same-owner"}, {}},
              "Couldn\u2019t open the downloaded archive.");
      !unpacked)
    return fail(unpacked.error());
  const fs::path staged = staging / "Quorvel";
  fs::copy(mount / *top, staged, fs::copy_options::recursive, ec);
  // Kept aside because the two removals below reuse ec and would overwrite the result of the copy.
  const std::error_code copied = ec;
  fs::remove_all(mount, ec);
  fs::remove(archive, ec);
  if (copied)
    return fail(Error::from_code(copied).context("Couldn\u2019t copy the update."));
  // Checks the staged copy, the one that will be swapped in, so damage done while copying is
  // caught too.
  if (auto checked = verify(staged, installed, version, pinned(tools)); !checked)
    return fail(checked.error());
  std::string plain(version);
  plain.erase(0, plain.find_first_not_of('v'));
  // The running bundle becomes app, the place install_after_exit moves the staged copy into.
  return Staged{plain, staged, installed.bundle};
}

}  // namespace quorvel::updater
