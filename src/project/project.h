#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// The project folder as the workbench reads it: folder listings, texts for preview and editing,
// and its Git state. Plain blocking functions that keep no state; callers run them off the main
// thread. Any thread.
namespace quorvel::project {

// Git output and previews are cut here; reading stops one byte later.
inline constexpr std::size_t kOutputLimit = 524288;
inline constexpr std::uintmax_t kEditableLimit = 262144;
// Preview text read per `git_state` call to count the lines of untracked files.
inline constexpr std::size_t kUntrackedBudget = 4194304;

// One item of a folder listing.
struct Entry {
  std::filesystem::path path;
  std::string name;     // malformed UTF-8 replaced by U+FFFD
  bool is_dir = false;  // from the directory entry itself: a link to a folder is not one
  bool operator==(const Entry&) const = default;
};

enum class ChangeStatus : std::uint8_t {
  Modified = 0,
  Added = 1,
  Deleted = 2,
  Untracked = 3,
  Conflicted = 4,
};

// One changed path of the working tree.
struct Change {
  std::string path;  // relative to the project folder, as Git printed it
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  ChangeStatus status = ChangeStatus::Modified;
  bool operator==(const Change&) const = default;
};

// The Git view of a project folder. In the error state only `error` is set.
struct GitState {
  std::string branch;
  std::vector<Change> changes;
  std::optional<std::string> error;
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  bool operator==(const GitState&) const = default;
};

// An editable text and the modification time it was read at.
struct Editable {
  std::string text;
  std::filesystem::file_time_type modified;
};

// One level of `folder`, without ".git": folders first, then by lower-cased name.
Result<std::vector<Entry>> entries(const std::filesystem::path& folder);
// A regular file's text for read-only display, cut at 512 KiB with a note.
Result<std::string> preview(const std::filesystem::path& path);
// A text file of at most 256 KiB for the editor, strictly UTF-8.
Result<Editable> editable(const std::filesystem::path& path);

// The number of lines of a text: a final line feed starts no further line.
std::size_t line_count(std::string_view text);
// The full Unicode lower-case form of a UTF-8 text.
std::string lower_case(std::string_view text);

}  // namespace quorvel::project
