/*
 * Turns a meeting into the text of its notes.md and that text back into rows for display.
 * markdown() lays out header, notes and transcript as paragraphs with a blank line between them;
 * save() writes the result; read_saved() finds the transcript heading, splits on blank lines and
 * tries speech(), then screenshot(), on each piece. Writer and readers share no constants, so a
 * changed label, prefix or heading has to be changed on both sides, and in the header reader of
 * the meeting list too.
 */
#include "meeting/notes_file.h"

#include <time.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/utf8.h"
#include "meeting/files.h"
#include "meeting/folders.h"
#include "meeting/transcript.h"

namespace quorvel::meeting {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string speaker_label(Source source, std::optional<std::uint32_t> speaker) {
  if (source == Source::Me)
    return "Me";
  if (speaker)
    return fmt::format("Participant {}", *speaker);
  return "Them";
}

// The picture's path as the notes name it: relative when it lies inside the meeting folder.
std::string shown_path(const std::string& screenshot, const fs::path& folder) {
  // Works on the text of the paths alone, without the disk. In /m/a, /m/a/screenshots/x.png
  // becomes screenshots/x.png, while /m/b/x.png would start with ".." and is kept as given.
  const fs::path path = fs::path(screenshot).lexically_normal();
  const fs::path relative = path.lexically_relative(folder.lexically_normal());
  if (!relative.empty() && *relative.begin() != ".." && relative != ".")
    return relative.string();
  return screenshot;
}

std::string_view trim_end(std::string_view text) {
  const auto end = text.find_last_not_of(" \t\n\r\f\v");
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

// Cuts the piece from the front: "**[00:05] Participant 2:** Hello" gives the time 00:05, source
// Them, speaker 2 and the text Hello. A piece that departs from this form gives none, so that
// read_saved can keep it as text.
std::optional<SavedRow> speech(std::string_view piece) {
  if (!piece.starts_with("**["))
    return std::nullopt;
  piece.remove_prefix(3);
  const auto close = piece.find("] ");
  if (close == std::string_view::npos)
    return std::nullopt;
  SavedRow::Speech row;
  row.time = piece.substr(0, close);
  piece.remove_prefix(close + 2);
  const auto label_end = piece.find(":**");
  if (label_end == std::string_view::npos)
    return std::nullopt;
  const auto label = piece.substr(0, label_end);
  if (label == "Me") {
    row.source = Source::Me;
  } else if (label == "Them") {
    row.source = Source::Them;
  } else if (label.starts_with("Participant ")) {
    row.speaker = digits_value<std::uint32_t>(label.substr(12));
    if (!row.speaker)
      return std::nullopt;
    row.source = Source::Them;
  } else {
    return std::nullopt;
  }
  row.text = utf8::trim(piece.substr(label_end + 3));
  return SavedRow{std::move(row)};
}

std::optional<SavedRow> screenshot(std::string_view piece, const fs::path& folder) {
  constexpr std::string_view prefix = "![Screen at ";
  // The prefix ends in a space and the piece in ")", so a match has at least 13 characters and the
  // length below can't wrap.
  if (piece.size() <= 11 || !piece.starts_with(prefix) || !piece.ends_with(')'))
    return std::nullopt;
  const std::string_view rest = piece.substr(prefix.size(), piece.size() - prefix.size() - 1);
  const auto middle = rest.find("](");
  if (middle == std::string_view::npos)
    return std::nullopt;
  std::string_view target = rest.substr(middle + 2);
  if (target.empty())
    return std::nullopt;
  // markdown() puts the target in angle brackets, which let a Markdown link hold spaces; a link
  // without them is read as well.
  if (target.size() >= 2 && target.front() == '<' && target.back() == '>')
    target = target.substr(1, target.size() - 2);
  const auto slash = target.find('/');
  if (slash == std::string_view::npos)
    return std::nullopt;
  const auto first = target.substr(0, slash);
  const auto name = target.substr(slash + 1);
  // Just one name may follow "screenshots/": "screenshots/../x.png" has a second slash and is
  // refused.
  if (first != "screenshots" || name.empty() || name == "." || name == ".." ||
      name.find('/') != std::string_view::npos || !is_picture(fs::path(name)))
    return std::nullopt;
  return SavedRow{SavedRow::Screenshot{std::string(rest.substr(0, middle)), folder / target}};
}

}  // namespace

LocalTime local_time(std::chrono::system_clock::time_point moment) {
  const time_t seconds = std::chrono::system_clock::to_time_t(moment);
  struct tm parts {};
  localtime_r(&seconds, &parts);
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
          parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

std::string long_date(const LocalTime& time) {
  // The clamp keeps the index inside the table for a month out of range: 0 gives Jan, 13 gives
  // Dec.
  const auto month = kMonths[std::clamp(time.month, 1, 12) - 1];
  return fmt::format("{} {} {:04}, {:02}:{:02}", time.day, month, time.year, time.hour,
                     time.minute);
}

std::string short_date(const LocalTime& time) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", time.year, time.month, time.day, time.hour,
                     time.minute);
}

std::string timestamp(double seconds) {
  // Beyond this a time is nonsense anyway, and the conversion below would be undefined.
  constexpr double kLimit = 1e15;
  // NaN is dealt with first, because clamp would hand it on. 3599.9 becomes 3599 and shows as
  // 59:59; 3725 shows as 1:02:05.
  const auto whole =
      static_cast<std::uint64_t>(std::isnan(seconds) ? 0 : std::clamp(seconds, 0.0, kLimit));
  if (whole < 3600)
    return fmt::format("{:02}:{:02}", whole / 60, whole % 60);
  return fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
}

std::string markdown(const LocalTime& start, std::uint64_t length, std::string_view notes,
                     const Transcript& transcript, const std::vector<Screenshot>& screenshots,
                     const fs::path& folder) {
  // Rounds up, and to at least one minute: 61 seconds give 2, 0 gives 1. Testing the remainder
  // instead of adding 59 avoids an overflow near the largest length.
  const std::uint64_t minutes = std::max<std::uint64_t>(length / 60 + (length % 60 != 0), 1);
  const auto rows = transcript.rows();
  const bool speakers =
      std::ranges::any_of(rows, [](const Segment* s) { return s->speaker.has_value(); });
#ifdef __APPLE__
  constexpr std::string_view where = "this Mac";
#else
  constexpr std::string_view where = "this computer";
#endif
  std::string out = fmt::format(
      "# Meeting, {}\n\n- Started: {}\n- Length: {} min\n- Transcribed on {}. **Me** is the "
      "microphone; **Them** is the computer's audio.{}\n\n## My notes\n\n",
      long_date(start), short_date(start), minutes, where,
      speakers ? " **Participant 1**, **Participant 2** and so on are the voices told apart in "
                 "it, by sound alone."
               : "");
  const auto trimmed = utf8::trim(notes);
  out += trimmed.empty() ? "_No notes._" : trimmed;
  out += "\n\n## Transcript\n\n";
  std::size_t shown = 0;
  const auto write_screenshot = [&](const Screenshot& shot) {
    out += fmt::format("![Screen at {}](<{}>)\n\n", timestamp(shot.at),
                       shown_path(shot.screenshot, folder));
  };
  for (const Segment* row : rows) {
    // The screenshots must come in time order, since the loop stops at the first one later than
    // the row; one at the row's exact start goes before it. The negated test lets a NaN time
    // through, which would otherwise hold back those behind it.
    while (shown < screenshots.size() && !(screenshots[shown].at > row->start))
      write_screenshot(screenshots[shown++]);
    out += fmt::format("**[{}] {}:** {}\n\n", timestamp(row->start),
                       speaker_label(row->source, row->speaker), row->text);
  }
  if (rows.empty())
    out += "_Nothing was transcribed._\n\n";
  while (shown < screenshots.size())
    write_screenshot(screenshots[shown++]);
  out.resize(trim_end(out).size());
  out += '\n';
  return out;
}

Result<fs::path> save(const fs::path& folder, std::string_view text) {
  if (auto made = create_folder(folder); !made)
    return std::unexpected(std::move(made.error()));
  fs::path file = folder / "notes.md";
  const std::string failure = fmt::format("Couldn't write {}", file.string());
  if (auto written = write_new(file, text, failure, failure); !written)
    return std::unexpected(std::move(written.error()));
  return file;
}

SavedMeeting read_saved(std::string_view text, const fs::path& folder) {
  SavedMeeting saved;
  std::string_view transcript;
  // The newlines on both sides make the heading match as a whole line; 15 is its length with them.
  // At the very start of the text there is no newline before it, hence the second case with 14.
  if (const auto heading = text.find("\n## Transcript\n"); heading != std::string_view::npos) {
    saved.notes = trim_end(text.substr(0, heading));
    transcript = text.substr(heading + 15);
  } else if (text.starts_with("## Transcript\n")) {
    transcript = text.substr(14);
  } else {
    saved.notes = text;
    return saved;
  }
  while (!transcript.empty()) {
    const auto gap = transcript.find("\n\n");
    const auto piece = utf8::trim(transcript.substr(0, gap));
    // With no further gap the rest was the last piece, and the empty view ends the loop.
    transcript = gap == std::string_view::npos ? std::string_view{} : transcript.substr(gap + 2);
    if (piece.empty())
      continue;
    if (auto row = speech(piece))
      saved.rows.push_back(std::move(*row));
    else if (auto shot = screenshot(piece, folder))
      saved.rows.push_back(std::move(*shot));
    else
      saved.rows.push_back(SavedRow{SavedRow::Text{std::string(piece)}});
  }
  return saved;
}

}  // namespace quorvel::meeting
