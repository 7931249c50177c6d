/*
 * Makes the skills available, installing the bundle only when neither the home folder nor an
 * earlier install provides them. ensure takes a lock, works in a temporary folder under the
 * install root, and lets fetch obtain, verify, unpack and validate an archive before swap renames
 * the result into place. Each step returns its error at once, so an archive is unpacked only after
 * its digest matched. A failed download can still be made good by the shipped archive, which
 * passes through the same checks.
 */
#include "orchestration/install.h"

#include <fmt/format.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/folders.h"
#include "base/staging.h"
#include "base/utf8.h"
#include "core/install.h"
#include "orchestration/skills.h"

#ifndef QUORVEL_FENNOW_HOST
#define QUORVEL_FENNOW_HOST ""
#endif

namespace quorvel::orchestration::install {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kArchiveName = "fennow.tar.gz";
// Far above the bundle's size; anything larger is refused before it is copied or read, since
// hashing gigabytes would hold up everything that waits for the setup, quitting among them.
constexpr std::uintmax_t kLargestArchive = 16u << 20;

// The limit is inclusive: 16 << 20 is 16777216 bytes, and a file of exactly that size passes. A
// missing file fails here as unreadable.
Result<> check_size(const fs::path& archive) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(archive, ec);
  if (ec)
    return fail(Error::from_code(ec, "Could not read the Fennow bundle"));
  if (size > kLargestArchive)
    return fail(
        fmt::format("Fennow download is larger than {} MiB; nothing was installed. Retry setup.",
                    kLargestArchive >> 20));
  return {};
}

fs::path install_folder(const fs::path& data) {
  return data / "skills" / "fennow";
}

// An empty file is a success with an empty string; validate_bundle is what rejects it.
Result<std::string> read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return fail(Error::from_errno(errno));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad())
    return fail(Error::from_errno(errno));
  return content.str();
}

// Agent skill folders of the home folder that already hold all ten skills need no bundle.
bool home_has_all(const std::optional<fs::path>& home) {
  // Without a known home folder the answer is no, which sends ensure on to install the bundle.
  if (!home)
    return false;
  std::vector<fs::path> roots;
  for (const std::string_view folder :
       {".agents/skills", ".claude/skills", ".codex/skills", ".cursor/skills"})
    roots.push_back(*home / folder);
  for (const auto& skill : SKILLS)
    if (!skill_from_roots(skill.id, roots))
      return false;
  return true;
}

// Needs source.host to be set. curl writes straight to `archive`, which fetch has cleared
// beforehand.
Result<> download(const Source& source, const fs::path& archive) {
  const std::string address = fmt::format("{}/Palomir/fennow/tar.gz/{}", *source.host, kCommit);
  // "--fail" turns an HTTP error into a nonzero exit instead of a saved error page, and the two
  // protocol options hold redirects to HTTPS as well. The time limits bound how long a caller of
  // ensure waits on the network.
  const core::Command curl{
      source.curl,
      {"--fail", "--silent", "--show-error", "--location", "--proto", "=https", "--proto-redir",
       "=https", "--connect-timeout", "15", "--max-time", "120", "--max-filesize",
       std::to_string(kLargestArchive), "--output", archive.string(), address},
      {}};
  auto ran = core::install::run(curl);
  if (!ran)
    return fail(ran.error().context("Could not start the Fennow download"));
  if (ran->status != 0)
    return fail("Could not download Fennow. Check your internet connection and retry.");
  return {};
}

Result<> verify(const Source& source, const fs::path& archive) {
  // The size comes first so that an oversized file is never hashed.
  if (auto size = check_size(archive); !size)
    return size;
  auto digest = base::sha256_file(archive);
  if (!digest)
    return fail(digest.error());
  if (*digest != source.digest)
    return fail("Fennow download failed verification; nothing was installed. Retry setup.");
  return {};
}

// Refuses an archive with a member outside its top folder or a link of any kind, before any
// of it is written.
Result<> check_members(const Source& source, const fs::path& archive) {
  // Names and kinds come from two listings of the same archive, in the same order.
  core::Command names = command(source), kinds = command(source);
  // Escaped quoting prints a line break in a member's name as "\n", so each member takes one line
  // and the two listings can be read in step.
  names.arguments = {"-tf", archive.string(), "--quoting-style=escape"};
  kinds.arguments = {"-tvf", archive.string(), "--quoting-style=escape"};
  auto named = core::install::run(names);
  if (!named)
    return fail(named.error().context("Could not unpack Fennow"));
  auto kinded = core::install::run(kinds);
  if (!kinded)
    return fail(kinded.error().context("Could not unpack Fennow"));
  if (named->status != 0 || kinded->status != 0)
    return fail("Could not unpack Fennow. Retry setup.");
  const std::string top = fmt::format("fennow-{}", kCommit);
  std::istringstream name_lines(named->out), kind_lines(kinded->out);
  std::string name, kind;
  while (std::getline(name_lines, name)) {
    // A name without its matching kind line cannot be judged, so the whole archive is refused.
    if (!std::getline(kind_lines, kind) || kind.empty())
      return fail("Could not unpack Fennow. Retry setup.");
    // The first character of a verbose line gives the kind: "-" is a regular file and "d" a
    // folder. Links show "l" or "h" and are refused.
    const bool plain = kind[0] == '-' || kind[0] == 'd';
    // The slash is part of the prefix, so a sibling folder whose name merely begins with the top
    // folder's name does not count as inside.
    bool inside = name == top || name == top + "/" || name.starts_with(top + "/");
    // Compared part by part: "top/../x" is refused, while a file named "a..b" is not.
    for (const auto& part : fs::path(name))
      if (part == "..")
        inside = false;
    if (!plain || !inside || name.starts_with('/'))
      return fail(fmt::format("Fennow download holds an unsafe entry: {}", name));
  }
  return {};
}

Result<> unpack(const Source& source, const fs::path& archive, const fs::path& into) {
  if (auto safe = check_members(source, archive); !safe)
    return safe;
  core::Command tar = command(source);
  // Extracted files belong to the user running this and follow the umask, whatever owner and mode
  // the archive records.
  tar.arguments = {"-xf",         archive.string(),  "-C",
                   into.string(), "--no-same-owner", "--no-same-permissions"};
  auto ran = core::install::run(tar);
  if (!ran)
    return fail(ran.error().context("Could not unpack Fennow"));
  if (ran->status != 0)
    return fail("Could not unpack Fennow. Retry setup.");
  return {};
}

// Gets, checks and unpacks one archive into the temporary folder.
Result<> fetch(const Source& source, const fs::path& temporary, bool from_host) {
  const fs::path archive = temporary / kArchiveName;
  std::error_code ec;
  // The second attempt reuses this folder, and copy_file fails when its target exists, so a
  // leftover archive has to go first.
  fs::remove(archive, ec);
  if (from_host) {
    if (auto got = download(source, archive); !got)
      return got;
  } else {
    // Needs source.shipped to be set. Checking here avoids copying a huge file; verify checks the
    // copy again.
    if (auto size = check_size(*source.shipped); !size)
      return size;
    fs::copy_file(*source.shipped, archive, ec);
    if (ec)
      return fail(Error::from_code(ec, "Could not read the Fennow bundle"));
  }
  if (auto checked = verify(source, archive); !checked)
    return checked;
  if (auto unpacked = unpack(source, archive, temporary); !unpacked)
    return unpacked;
  return validate_bundle(temporary / fmt::format("fennow-{}", kCommit));
}

// Puts the unpacked bundle in place of the installed one. The old copy is moved into the temporary
// folder, so it is removed along with that folder after a success and can be moved back after a
// failure.
Result<> swap(const fs::path& unpacked, const fs::path& installed, base::RemoveAfter& temporary) {
  std::error_code ec;
  const fs::path previous = temporary.folder / "previous";
  // The link itself is examined, not its target, so a dangling link also counts as a copy to move
  // aside.
  const bool had_copy = fs::symlink_status(installed, ec).type() != fs::file_type::not_found;
  if (had_copy) {
    fs::rename(installed, previous, ec);
    if (ec)
      return fail(Error::from_code(ec));
  }
  fs::rename(unpacked, installed, ec);
  if (!ec)
    return {};
  const Error first = Error::from_code(ec);
  if (!had_copy)
    return fail(first);
  // A separate code keeps the reason of the first failure, which is the one reported.
  std::error_code back;
  fs::rename(previous, installed, back);
  if (!back)
    return fail(first);
  // The old copy now exists only inside the temporary folder, so that folder must outlive this
  // call.
  temporary.keep = true;
  return fail(fmt::format("Could not finish Fennow setup: {}. The previous copy is preserved in {}",
                          first.text(), temporary.folder.string()));
}

}  // namespace

Source source() {
  Source built;
  if (const std::string_view host = QUORVEL_FENNOW_HOST; !host.empty())
    built.host = host;
  if (const auto own = folders::executable_folder())
    built.shipped = *own / kArchiveName;
  built.home = folders::home();
  if (auto data = folders::quorvel_data())
    built.data = *data;
  return built;
}

Result<fs::path> folder() {
  auto data = folders::quorvel_data();
  if (!data)
    return fail("Could not locate the application data folder");
  return install_folder(*data);
}

// Only builds the path; the copy may not be installed yet.
Result<fs::path> skills_folder() {
  auto root = folder();
  if (!root)
    return root;
  return *root / kCommit / "skills";
}

// Checks presence, not content: the license must be a regular file and each SKILL.md must hold
// more than white space. ensure uses it both on a fresh download and to decide whether an
// installed copy can stay.
Result<> validate_bundle(const fs::path& bundle) {
  std::error_code ec;
  if (!fs::is_regular_file(bundle / "LICENSE", ec))
    return fail("Fennow's license is missing");
  for (const auto& skill : SKILLS) {
    auto text = read_text(bundle / "skills" / skill.id / "SKILL.md");
    if (!text)
      return fail(text.error().context(
          fmt::format("Fennow skill {} is missing from the download", skill.id)));
    if (utf8::trim(*text).empty())
      return fail(fmt::format("Fennow skill {} is empty", skill.id));
  }
  return {};
}

core::Command command(const Source& source) {
  return core::Command{source.tar, {}, {}};
}

Result<> ensure() {
  return ensure(source());
}

Result<> ensure(const Source& source) {
  if (!source.data)
    return fail("Could not locate the application data folder");
  const fs::path root = install_folder(*source.data);
  // Comes before anything is created, so a user who already has the skills gets no install folder.
  if (home_has_all(source.home))
    return {};

  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec)
    return fail(Error::from_code(ec, fmt::format("Could not create {}", root.string())));
  // Owner-only: the agents read these skills as instructions.
  fs::permissions(root, fs::perms::owner_all, ec);
  auto lock = base::FileLock::take(root / "install.lock");
  if (!lock)
    return fail(lock.error());

  const fs::path installed = root / kCommit;
  // Checked under the lock, so a copy that another run has just finished is used as it is. One
  // that fails validation is not an error; it gets replaced below.
  if (validate_bundle(installed))
    return {};

  // mkdtemp writes the final name into this string. The folder lies under `root` so that swap can
  // rename within one file system.
  std::string pattern = (root / ".install-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return fail(
        Error::from_errno(errno, fmt::format("Could not create a folder in {}", root.string())));
  // Declared after the lock and therefore destroyed before it, so cleanup happens while the lock
  // is still held.
  base::RemoveAfter temporary{pattern};

  // This stands as the answer when there is neither a host nor a shipped archive.
  Result<> fetched = fail("Could not download Fennow. Check your internet connection and retry.");
  if (source.host)
    fetched = fetch(source, temporary.folder, true);
  // The copy shipped with the application stands in when there is no host or the download fails.
  if (!fetched && source.shipped && fs::is_regular_file(*source.shipped, ec)) {
    const fs::path top = temporary.folder / fmt::format("fennow-{}", kCommit);
    // A download that failed late may have left unpacked files here, which would mix with those of
    // the shipped archive.
    fs::remove_all(top, ec);
    // When both attempts fail, the download's error is kept; the shipped archive's error is
    // reported only if no host was configured.
    if (auto shipped = fetch(source, temporary.folder, false); shipped || !source.host)
      fetched = shipped;
  }
  if (!fetched)
    return fetched;
  return swap(temporary.folder / fmt::format("fennow-{}", kCommit), installed, temporary);
}

}  // namespace quorvel::orchestration::install
