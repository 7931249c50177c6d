#include "app/meeting/transcript_rows.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace quorvel::app::meeting {

namespace {

std::uint64_t mix(std::uint64_t hash, std::string_view bytes) {
  // FNV-1a: stable across runs, which the keys' hashes do not need but tests like.
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

Row screenshot_row(const quorvel::meeting::Screenshot& shot) {
  return Row{Row::Screenshot{quorvel::meeting::timestamp(shot.at), shot.screenshot}};
}

}  // namespace

std::vector<Row> live_rows(std::span<const quorvel::meeting::Segment* const> segments,
                           std::span<const quorvel::meeting::Screenshot> screenshots) {
  std::vector<Row> rows;
  rows.reserve(segments.size() + screenshots.size());
  std::size_t next = 0;
  for (const quorvel::meeting::Segment* segment : segments) {
    // A NaN time never compares at most a start, so such a picture waits for the end.
    while (next < screenshots.size() && screenshots[next].at <= segment->start)
      rows.push_back(screenshot_row(screenshots[next++]));
    rows.push_back(Row{Row::Speech{quorvel::meeting::timestamp(segment->start), segment->speaker,
                                   segment->text, segment->source, segment->final}});
  }
  for (; next < screenshots.size(); ++next)
    rows.push_back(screenshot_row(screenshots[next]));
  return rows;
}

std::vector<Row> saved_rows(std::span<const quorvel::meeting::SavedRow> rows) {
  std::vector<Row> out;
  out.reserve(rows.size());
  for (const auto& saved : rows) {
    if (const auto* speech = std::get_if<quorvel::meeting::SavedRow::Speech>(&saved.row))
      out.push_back(
          Row{Row::Speech{speech->time, speech->speaker, speech->text, speech->source, true}});
    else if (const auto* shot = std::get_if<quorvel::meeting::SavedRow::Screenshot>(&saved.row))
      out.push_back(Row{Row::Screenshot{shot->time, shot->path.native()}});
    else
      out.push_back(Row{Row::Text{std::get<quorvel::meeting::SavedRow::Text>(saved.row).text}});
  }
  return out;
}

std::string voice_label(Source source, std::optional<std::uint32_t> speaker) {
  if (source == Source::Me)
    return "Me";
  return speaker ? fmt::format("Participant {}", *speaker) : std::string("Them");
}

namespace {

// The entry drawn before shows this row as it is: only the header could differ, and that
// follows from the rows before, which are the same too.
bool drawn_as(const Entry& entry, const Row& row) {
  if (const auto* speech = std::get_if<Row::Speech>(&row.row))
    return entry.kind == Entry::Kind::Speech && entry.source == speech->source &&
           entry.speaker == speech->speaker && entry.final == speech->final &&
           entry.time == speech->time && entry.text == speech->text;
  if (const auto* shot = std::get_if<Row::Screenshot>(&row.row))
    return entry.kind == Entry::Kind::Screenshot && entry.time == shot->time &&
           entry.text == shot->path;
  return entry.kind == Entry::Kind::Text && entry.text == std::get<Row::Text>(row.row).text;
}

std::string_view key_base(const Entry& entry) {
  return std::string_view(entry.key).substr(0, entry.key.rfind('#'));
}

}  // namespace

std::vector<Entry> transcript_rows(std::vector<Row> rows) {
  TranscriptEntries entries;
  entries.update(std::move(rows));
  return entries.take();
}

void TranscriptEntries::clear() {
  entries_.clear();
  seen_.clear();
}

TranscriptEntries::Change TranscriptEntries::update(std::vector<Row> rows) {
  std::size_t first = 0;
  const std::size_t kept = std::min(rows.size(), entries_.size());
  while (first < kept && drawn_as(entries_[first], rows[first]))
    ++first;
  // The entries from `first` on go; the counts of their keys with them, which are the highest
  // counts of each key, since counts grow in row order.
  for (std::size_t i = first; i < entries_.size(); ++i) {
    const auto found = seen_.find(std::string(key_base(entries_[i])));
    if (found != seen_.end() && --found->second == 0)
      seen_.erase(found);
  }
  Change change{first,
                {std::make_move_iterator(entries_.begin() + static_cast<std::ptrdiff_t>(first)),
                 std::make_move_iterator(entries_.end())}};
  entries_.resize(first);
  entries_.reserve(rows.size());

  // The voice of the speech row just before, when the row before was speech.
  bool after_speech = false;
  Source previous_source = Source::Me;
  std::optional<std::uint32_t> previous_speaker;
  if (first > 0 && entries_[first - 1].kind == Entry::Kind::Speech) {
    after_speech = true;
    previous_source = entries_[first - 1].source;
    previous_speaker = entries_[first - 1].speaker;
  }
  // Rows have no ids of their own: a row's kind, voice and time label, counted where several
  // share them, name it. A provisional line keeps its start while it grows, so it keeps its key.
  for (std::size_t at = first; at < rows.size(); ++at) {
    Row& row = rows[at];
    Entry entry;
    std::string base;
    if (auto* speech = std::get_if<Row::Speech>(&row.row)) {
      entry.kind = Entry::Kind::Speech;
      if (!after_speech || previous_source != speech->source || previous_speaker != speech->speaker)
        entry.header = voice_label(speech->source, speech->speaker);
      after_speech = true;
      previous_source = speech->source;
      previous_speaker = speech->speaker;
      entry.source = speech->source;
      entry.speaker = speech->speaker;
      entry.final = speech->final;
      entry.time = std::move(speech->time);
      entry.text = speech->text;
      base = fmt::format("{}{} {}", speech->source == Source::Me ? 'm' : 't',
                         speech->speaker ? std::to_string(*speech->speaker) : std::string(),
                         entry.time);
    } else if (auto* shot = std::get_if<Row::Screenshot>(&row.row)) {
      entry.kind = Entry::Kind::Screenshot;
      after_speech = false;
      entry.time = std::move(shot->time);
      entry.text = shot->path;
      base = fmt::format("s {}", entry.text);
    } else {
      entry.kind = Entry::Kind::Text;
      after_speech = false;
      entry.text = std::get<Row::Text>(row.row).text;
      base = "x";
    }
    const std::size_t n = seen_[base]++;
    entry.key = fmt::format("{}#{}", base, n);
    std::uint64_t hash = mix(14695981039346656037ull, entry.text);
    hash = mix(hash, entry.time);
    hash = mix(hash, entry.header ? *entry.header : std::string_view("\x01", 1));
    hash = mix(hash, entry.final ? "f" : "p");
    entry.hash = hash;
    entries_.push_back(std::move(entry));
  }
  return change;
}

}  // namespace quorvel::app::meeting
