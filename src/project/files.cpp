/*
 * Lists folders and reads files for display or editing. preview() is lenient: it reads a bounded
 * amount and replaces invalid UTF-8. editable() is strict: it refuses what it cannot return byte
 * for byte as text. Both get the file's type from regular_status() before they open it, and both
 * treat a NUL byte as the sign of a binary file.
 */
#include "project/project.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/utf8.h"

namespace quorvel::project {

namespace {

namespace fs = std::filesystem;

// Reads at most `limit` bytes of an open file.
Result<std::string> read_at_most(const fs::path& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return fail(Error::from_errno(errno));
  std::string bytes(limit, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(limit));
  // Reaching the end before `limit` bytes sets the fail and end bits, which is normal for a short
  // file. Only the bad bit means an error, and gcount() gives the real length.
  if (in.bad())
    return fail(Error::from_errno(errno));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

Result<std::string> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return fail(Error::from_errno(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    return fail(Error::from_errno(errno));
  return bytes;
}

Result<fs::file_status> regular_status(const fs::path& path) {
  std::error_code error;
  // Follows symbolic links, so a link to a regular file counts as one. The type is not checked
  // here; callers must do that.
  const fs::file_status status = fs::status(path, error);
  if (error)
    return fail(Error::from_code(error));
  return status;
}

}  // namespace

std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    // ASCII letters are lowered directly ('A' is 65, 'a' is 97); other characters are decoded
    // whole, and next() moves `at` past them.
    if (byte < 0x80) {
      out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
      ++at;
      continue;
    }
    utf8::append_lower(out, utf8::next(text, at));
  }
  return out;
}

std::size_t line_count(std::string_view text) {
  if (text.empty())
    return 0;
  const auto feeds = static_cast<std::size_t>(std::ranges::count(text, '\n'));
  // A last line without a line feed still counts: "a\nb" and "a\nb\n" both give 2.
  return text.back() == '\n' ? feeds : feeds + 1;
}

Result<std::vector<Entry>> entries(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error)
    return fail(Error::from_code(error));
  std::vector<std::pair<std::string, Entry>> keyed;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error)
      return fail(Error::from_code(error));
    const fs::directory_entry& item = *it;
    std::string name = utf8::lossy(item.path().filename().string());
    if (name == ".git")
      continue;
    // Looks at the entry itself, so a symbolic link to a folder is not listed as a folder.
    const fs::file_status own = item.symlink_status(error);
    if (error)
      return fail(Error::from_code(error));
    // The sort key is made once per entry, and before `name` is moved away below.
    std::string key = lower_case(name);
    keyed.emplace_back(std::move(key),
                       Entry{item.path(), std::move(name), own.type() == fs::file_type::directory});
  }
  // A failed increment turns the iterator into the end iterator and leaves the loop, so its error
  // has to be checked here or a partial listing would pass as complete.
  if (error)
    return fail(Error::from_code(error));
  // Folders come first, then names without regard to case. Names with equal keys, such as "README"
  // and "readme", keep the order the directory gave them.
  std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) {
    if (a.second.is_dir != b.second.is_dir)
      return a.second.is_dir;
    return a.first < b.first;
  });
  std::vector<Entry> listed;
  listed.reserve(keyed.size());
  for (auto& [key, entry] : keyed)
    listed.push_back(std::move(entry));
  return listed;
}

Result<std::string> preview(const fs::path& path) {
  const Result<fs::file_status> status = regular_status(path);
  if (!status)
    return fail(status.error());
  // Checked before opening, since opening a named pipe could block until a writer appears.
  if (status->type() != fs::file_type::regular)
    return fail("This is not a regular file.");
  // The one extra byte tells a file of exactly the limit, shown whole, from a longer one, which is
  // cut.
  Result<std::string> bytes = read_at_most(path, kOutputLimit + 1);
  if (!bytes)
    return bytes;
  const bool cut = bytes->size() > kOutputLimit;
  const std::string_view kept = std::string_view(*bytes).substr(0, kOutputLimit);
  if (kept.find('\0') != std::string_view::npos)
    return fail("Binary file - open it in your default app.");
  std::string text = utf8::lossy(kept);
  if (cut)
    text += "\n\n[Preview limited to 512 KB]";
  return text;
}

Result<Editable> editable(const fs::path& path) {
  const Result<fs::file_status> status = regular_status(path);
  if (!status)
    return fail(status.error());
  std::error_code error;
  const std::uintmax_t size =
      status->type() == fs::file_type::regular ? fs::file_size(path, error) : 0;
  if (error)
    return fail(Error::from_code(error));
  if (status->type() != fs::file_type::regular || size > kEditableLimit)
    return fail("This file is too large to edit here.");
  // Taken before the contents are read, so a write during or after the read can show up as a time
  // newer than the one returned.
  const fs::file_time_type modified = fs::last_write_time(path, error);
  if (error)
    return fail(Error::from_code(error));
  Result<std::string> bytes = read_all(path);
  if (!bytes)
    return fail(bytes.error());
  if (bytes->find('\0') != std::string::npos)
    return fail("Binary file");
  for (std::size_t at = 0; at < bytes->size();) {
    // A length of 0 marks an invalid sequence; returning at once also matters because `at` would
    // otherwise never advance.
    const std::size_t length = utf8::sequence_length(*bytes, at);
    if (length == 0)
      return fail(fmt::format("invalid UTF-8 sequence at byte {}", at));
    at += length;
  }
  return Editable{std::move(*bytes), modified};
}

}  // namespace quorvel::project
