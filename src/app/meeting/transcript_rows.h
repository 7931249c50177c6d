#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "meeting/capture.h"
#include "meeting/notes_file.h"

namespace quorvel::app::meeting {

using quorvel::meeting::Source;

// One entry of a transcript as the pane shows it. It borrows its texts from the transcript or
// the parsed notes it was made from, so it lives no longer than they do.
struct Row {
  struct Speech {
    std::string time;
    std::optional<std::uint32_t> speaker;
    std::string_view text;
    Source source = Source::Me;
    bool final = false;
  };
  struct Screenshot {
    std::string time;
    std::string_view path;
  };
  struct Text {
    std::string_view text;
  };

  std::variant<Speech, Screenshot, Text> row;
};

// The live rows: each screenshot goes before the first line that starts after it (or at the
// same moment), the ones after the last line's start follow it in the order they arrived.
std::vector<Row> live_rows(std::span<const quorvel::meeting::Segment* const> segments,
                           std::span<const quorvel::meeting::Screenshot> screenshots);
// A saved transcript's rows in file order; its lines are final.
std::vector<Row> saved_rows(std::span<const quorvel::meeting::SavedRow> rows);

// The speaker chip's text: "Me", "Participant {n}" or "Them".
std::string voice_label(Source source, std::optional<std::uint32_t> speaker);

// One row ready to draw, owning what it shows, with the key the list keeps its widget by and a
// hash of everything it draws.
struct Entry {
  enum class Kind : std::uint8_t { Speech, Screenshot, Text };
  Kind kind = Kind::Text;
  std::string key;
  std::uint64_t hash = 0;
  // Speech: the speaker chip over the line when the voice changed, else none.
  std::optional<std::string> header;
  Source source = Source::Me;
  std::optional<std::uint32_t> speaker;
  bool final = true;
  std::string time;
  // The line, the picture's path or the paragraph.
  std::string text;
};

// The rows as drawn, in order: a speech row shows its header when the voice (source and speaker)
// differs from the speech row just before it, or a screenshot or paragraph came between.
std::vector<Entry> transcript_rows(std::vector<Row> rows);

// The drawn rows kept from one update to the next. The rows before the first one that differs
// from what was drawn keep their entries untouched, so a line growing or arriving near the end
// costs the rows from there on, not the whole transcript. Main thread only.
class TranscriptEntries final {
 public:
  struct Change {
    // The entries in front of it are as they were.
    std::size_t first = 0;
    // The entries that were there from `first` on.
    std::vector<Entry> dropped;
  };
  // Makes the entries those of `rows`.
  Change update(std::vector<Row> rows);
  void clear();
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry> take() { return std::move(entries_); }

 private:
  std::vector<Entry> entries_;
  // How many entries so far share each key's text before its count.
  std::unordered_map<std::string, std::size_t> seen_;
};

}  // namespace quorvel::app::meeting
