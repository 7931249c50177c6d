#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "meeting/capture.h"

namespace quorvel::meeting {

class Transcript;

// A local date and time as the wall clock shows it.
struct LocalTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;

  auto operator<=>(const LocalTime&) const = default;
};

// The moment in this machine's time zone. Any thread.
LocalTime local_time(std::chrono::system_clock::time_point moment);

// "5 Mar 2025, 09:30", with English month names whatever the locale says.
std::string long_date(const LocalTime& time);
// "2025-03-05 09:30".
std::string short_date(const LocalTime& time);

// Whole seconds of max(seconds, 0): "mm:ss" under an hour, "h:mm:ss" from one hour on.
std::string timestamp(double seconds);

// The text of a meeting's `notes.md`: the header, the user's notes, then the settled transcript
// with each screenshot placed before the first row that starts after it. `length` is in seconds.
std::string markdown(const LocalTime& start, std::uint64_t length, std::string_view notes,
                     const Transcript& transcript, const std::vector<Screenshot>& screenshots,
                     const std::filesystem::path& folder);

// Writes `text` as the folder's new `notes.md`, which must not exist yet; fails with "Couldn't
// create {folder}" or "Couldn't write {file}".
Result<std::filesystem::path> save(const std::filesystem::path& folder, std::string_view text);

// One entry of a saved transcript.
struct SavedRow {
  struct Speech {
    std::string time;
    Source source = Source::Me;
    std::optional<std::uint32_t> speaker;
    std::string text;
    bool operator==(const Speech&) const = default;
  };
  struct Screenshot {
    std::string time;
    std::filesystem::path path;
    bool operator==(const Screenshot&) const = default;
  };
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };

  std::variant<Speech, Screenshot, Text> row;
  bool operator==(const SavedRow&) const = default;
};

// A saved `notes.md` split for display: the header and notes, and the transcript's entries.
struct SavedMeeting {
  std::string notes;
  std::vector<SavedRow> rows;
};

// Reads a `notes.md` back, tolerating edits: anything it does not recognise is a text row, and a
// picture outside the meeting's screenshots folder is never taken as one.
SavedMeeting read_saved(std::string_view text, const std::filesystem::path& folder);

}  // namespace quorvel::meeting
