/*
 * Turns what a user pastes or drops into stored image files, and turns file paths into text for a
 * shell command or an agent prompt. For an import, a pasted image's bytes first go into a private
 * temporary file, while dropped paths are used where they are; from there both kinds take the same
 * route through the caller's `store`, which writes each one under a fresh name in the target
 * folder. The remaining functions work on paths and text alone and touch no files. No state is
 * shared between calls except one random generator per thread.
 */
#include "attachments/attachments.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>
#include <system_error>

#include <fmt/format.h>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "base/utf8.h"

namespace quorvel::attachments {

namespace fs = std::filesystem;

namespace {

std::string fresh_uuid() {
  thread_local boost::uuids::random_generator generate;
  return boost::uuids::to_string(generate());
}

// Removes the file when it goes out of scope.
struct TemporaryFile {
  // Empty means there is nothing to remove, which is how an import of dropped paths leaves the
  // user's own files alone.
  fs::path path;
  ~TemporaryFile() {
    std::error_code ignored;
    if (!path.empty())
      fs::remove(path, ignored);
  }
};

// Creates the file, readable by its owner only, and writes the bytes into it.
Result<> write_private(const fs::path& path, std::string_view bytes) {
  // O_EXCL makes the open fail if anything, even a symbolic link, already has this name, so the
  // bytes never land in a file someone else made.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    return fail(Error::from_code(std::error_code(errno, std::generic_category()))
                    .context(fmt::format("Could not write {}", path.string())));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    // A write of zero bytes counts as a failure too, since the loop would make no progress on it.
    if (n <= 0) {
      // Saved first, because the close and the removal below may overwrite errno.
      const int cause = errno;
      ::close(fd);
      std::error_code ignored;
      fs::remove(path, ignored);
      return fail(Error::from_code(std::error_code(cause, std::generic_category()))
                      .context(fmt::format("Could not write {}", path.string())));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return {};
}

}  // namespace

bool is_image(const fs::path& path) {
  std::string extension = utf8::lossy(path.extension().native());
  if (extension.empty())
    return false;
  // Drops the leading dot: "photo.JPG" gives ".JPG", then "JPG", then "jpg". A bare ".png" has no
  // extension by the library's rules and was turned down above.
  extension.erase(0, 1);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == "png" || extension == "jpg" || extension == "jpeg" || extension == "gif" ||
         extension == "webp";
}

Result<std::string> quoted_paths(const std::vector<fs::path>& paths) {
  std::string out;
  for (const fs::path& path : paths) {
    const std::string& text = path.native();
    if (!utf8::valid(text))
      return fail("This file name is not valid Unicode.");
    std::string quoted = "'";
    for (std::size_t at = 0; at < text.size();) {
      // `next` moves `at` past one whole character, so [start, at) is that character's bytes and a
      // multi-byte one is copied unsplit.
      const std::size_t start = at;
      if (utf8::is_control(utf8::next(text, at)))
        return fail("File names containing control characters cannot be inserted into a command.");
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one is
      // added and a new quote opened: it's becomes 'it'\''s'.
      if (text[start] == '\'')
        quoted += "'\\''";
      else
        quoted.append(text, start, at - start);
    }
    quoted += '\'';
    if (!out.empty())
      out += ' ';
    out += quoted;
  }
  return out;
}

Result<std::vector<fs::path>> import(const ClipboardEntry& entry, const fs::path& folder,
                                     const StoreImage& store) {
  // Declared outside the switch so that the pasted file outlives the `store` calls that read it,
  // and is removed on every return after that, failed or not.
  TemporaryFile pasted;
  std::vector<fs::path> sources;
  switch (entry.kind) {
    case ClipboardEntry::Kind::Text:
      return fail("The clipboard does not contain an image.");
    case ClipboardEntry::Kind::Image: {
      if (entry.bytes.size() > kMaxPasteBytes)
        return fail("The pasted image exceeds 32 MB.");
      std::error_code error;
      const fs::path temporary = fs::temp_directory_path(error);
      if (error)
        return fail(error.message());
      pasted.path = temporary / ("quorvel-paste-" + fresh_uuid());
      if (auto written = write_private(pasted.path, entry.bytes); !written) {
        // `write_private` has already removed what it created; if it failed because the name was
        // taken, that file is not ours to delete.
        pasted.path.clear();
        return std::unexpected(std::move(written.error()));
      }
      sources.push_back(pasted.path);
      break;
    }
    case ClipboardEntry::Kind::Paths:
      sources = entry.paths;
      break;
  }
  if (!sources.empty()) {
    // The data folder's own folders are owner-only.
    std::error_code error;
    // True only when the folder was made just now, so the permissions of an existing folder are
    // left as they are.
    if (fs::create_directories(folder, error))
      fs::permissions(folder, fs::perms::owner_all, error);
    if (error)
      return fail(fmt::format("Could not create {}: {}", folder.string(), error.message()));
  }
  std::vector<fs::path> stored;
  for (const fs::path& source : sources) {
    fs::path target = folder / ("image-" + fresh_uuid() + ".png");
    if (auto done = store(source, target, kMaxImageSide); !done)
      return std::unexpected(std::move(done.error()));
    stored.push_back(std::move(target));
  }
  return stored;
}

std::string prompt(std::string_view text, const std::vector<fs::path>& images) {
  std::string out(text);
  // Without images the text goes out unchanged, with no heading.
  if (images.empty())
    return out;
  out += "\n\nAttached images (open these files to view them):\n";
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (i != 0)
      out += '\n';
    out += utf8::lossy(images[i].native());
  }
  return out;
}

}  // namespace quorvel::attachments
