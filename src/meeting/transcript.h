#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "meeting/capture.h"

namespace quorvel::meeting {

// The live transcript of a meeting: the final pieces in arrival order and, per source, the one
// provisional piece on screen. Main thread only.
class Transcript final {
 public:
  // Adds a final piece, or replaces the source's provisional piece. A provisional piece is
  // shown starting at most a second before its end, so it sorts near the present, and keeps
  // that start while it grows.
  void add(Segment segment);
  // Every final and provisional piece, ordered by start; equal starts keep the order finals,
  // then the provisional "me" piece, then "them".
  std::vector<const Segment*> rows() const;
  // Makes both provisional pieces final, "me" first, with the starts they are shown with.
  void settle();

 private:
  struct Pending {
    double raw_start = 0;
    Segment segment;
  };

  std::vector<Segment> finals_;
  std::array<std::optional<Pending>, 2> pending_;
};

// One "heard -> meant" line of the corrections file.
struct Correction {
  std::string heard;
  std::string meant;

  bool operator==(const Correction&) const = default;
};

// The user's corrections, applied in order, each to the output of the one before. Any thread.
struct Corrections {
  std::vector<Correction> list;

  // Replaces whole words or phrases: a `heard` without an uppercase character matches any case,
  // one with a capital matches exactly; `meant` goes in as written.
  std::string apply(std::string_view text) const;
};

// The corrections file, read again whenever its modification time changes, so edits take effect
// on the next piece. Main thread only.
class CorrectionsFile final {
 public:
  explicit CorrectionsFile(std::filesystem::path path) : path_(std::move(path)) {}

  // The corrections, rereading the file first when it changed; empty when it is missing.
  const Corrections& current();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  Corrections corrections_;
  std::optional<std::filesystem::file_time_type> modified_;
};

// The corrections in a corrections file's text: one "heard -> meant" (or "heard → meant") a line,
// "#" lines and lines without a separator or heard text skipped.
Corrections parse_corrections(std::string_view text);

// `corrections.txt` in the meetings folder, created with its explaining header when missing; an
// existing file is left alone. Fails with "Couldn't create {}" or "Couldn't write {}".
Result<std::filesystem::path> corrections_file(const std::filesystem::path& meetings_folder);

}  // namespace quorvel::meeting
