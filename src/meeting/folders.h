#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "meeting/notes_file.h"

// The meetings folder: one folder per meeting holding its `notes.md`, the archive `Archived`
// beside them. Nothing here overwrites a folder: every move checks its target first, and only
// `trash` removes a meeting, through the system's Trash. Any thread; the listing and `trash`
// block, so the window runs them off the main thread.
namespace quorvel::meeting {

// One meeting in the list.
struct Saved {
  // From the notes' "- Started:" line, else the file time of its `notes.md`.
  LocalTime time;
  std::string name;
  std::filesystem::path path;
  // The first lines of the user's notes as plain text, possibly empty.
  std::string preview;
  // Minutes, from the "- Length:" line.
  std::optional<std::uint64_t> length;
  bool archived = false;
  bool enhanced = false;
  // The creation time of its `notes.md` (else its modification time), which orders equal times.
  std::chrono::system_clock::time_point file_time;

  bool operator==(const Saved&) const = default;
};

// A new, empty meeting folder named after the start, "2025-03-05 09.30 Meeting", with " 2",
// " 3" ... when that is taken.
Result<std::filesystem::path> reserve(const std::filesystem::path& meetings_folder,
                                      const LocalTime& start);
// The same with a name the user typed, trimmed and checked first.
Result<std::filesystem::path> reserve_named(const std::filesystem::path& meetings_folder,
                                            std::string_view name);
// A name without slashes, colons, NUL or a leading dot, and not the archive's.
Result<> validate_name(std::string_view name);
// Gives the meeting a new name in the folder it is in; gives the new path.
Result<std::filesystem::path> rename(const std::filesystem::path& meeting, std::string_view name);
// Moves the meeting folder to `target`, which must not exist.
Result<std::filesystem::path> move_meeting(const std::filesystem::path& meeting,
                                           const std::filesystem::path& target);
// Into the `Archived` folder beside it, and back into the folder above the archive.
Result<std::filesystem::path> archive(const std::filesystem::path& meeting);
Result<std::filesystem::path> unarchive(const std::filesystem::path& meeting);
// Moves the meeting to the user's Trash with `gio trash`, found on `search_path` (the merged
// PATH when none is given).
Result<> trash(const std::filesystem::path& meeting,
               std::optional<std::string> search_path = std::nullopt);

// The meetings, newest first, then the archived ones, newest first.
std::vector<Saved> list(const std::filesystem::path& meetings_folder);
// The meetings found in one folder, newest first; unreadable entries are left out.
std::vector<Saved> saved_in(const std::filesystem::path& folder, bool archived);

// The meeting's `screenshots` folder holds anything.
bool has_screenshots(const std::filesystem::path& meeting);
// A jpg, jpeg or png file name, in any case.
bool is_picture(const std::filesystem::path& path);
// The screenshot's real path when it is a picture file inside the meeting's `screenshots`
// folder, links and ".." resolved; none otherwise.
std::optional<std::filesystem::path> openable_screenshot(const std::filesystem::path& screenshot,
                                                         const std::filesystem::path& meeting);
// The application's name for messages: the installed copy's folder name, else "Quorvel".
// `executable` stands in for the running one in tests.
std::string app_name(std::optional<std::filesystem::path> executable = std::nullopt);

}  // namespace quorvel::meeting
