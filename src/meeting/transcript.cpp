/*
 * Keeps a meeting's transcript in display order and rewrites misheard words. Pieces enter through
 * `add`, which holds one provisional piece per source until a final one replaces it or `settle`
 * promotes it; `rows` merges both kinds by start time. Separately, `corrections_file` makes sure
 * the corrections file exists, `CorrectionsFile::current` parses it when its modification time
 * changes, and `Corrections::apply` runs the parsed list over a text. Nothing here joins the two
 * halves: the caller applies the corrections.
 */
#include "meeting/transcript.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "base/utf8.h"
#include "meeting/files.h"

namespace quorvel::meeting {

namespace {

namespace fs = std::filesystem;

// The index into `pending_`. Me at 0 is what puts "me" ahead of "them" in `rows` and `settle`.
std::size_t slot(Source source) {
  return source == Source::Me ? 0 : 1;
}

// IEEE 754 total order: negative zero before positive zero, not-a-number values at the ends.
std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  // Negative doubles grow in magnitude as their bits grow, so every bit but the sign is flipped:
  // -2.0 then sorts below -1.0, and negative zero becomes -1, just under positive zero's 0.
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

bool is_word(char32_t c) {
  if (c < 0x80)
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return utf8::is_alphabetic(c) || utf8::is_numeric(c);
}

// One character of a correction's `heard`, with its full lowercase mapping for the
// case-insensitive comparison.
struct Wanted {
  char32_t c;
  std::string lower;
};

bool same_ignoring_case(const Wanted& wanted, char32_t c, std::string& scratch) {
  if (wanted.c == c)
    return true;
  if (c < 0x80 && wanted.c < 0x80) {
    const auto fold = [](char32_t x) { return x >= 'A' && x <= 'Z' ? x + 32 : x; };
    return fold(c) == fold(wanted.c);
  }
  // Outside ASCII the whole lowercase mappings are compared, as one character may lower to
  // several. `scratch` belongs to the caller so that its buffer is reused.
  scratch.clear();
  utf8::append_lower(scratch, c);
  return scratch == wanted.lower;
}

bool ascii_word(unsigned char b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
}

char fold(char b) {
  return b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : b;
}

// Scans `text` once, copying what lies between matches. `heard` must not be empty, as its first
// character is read unconditionally. With AA -> AI, "AA AAA" becomes "AI AAA": the match at byte 3
// fails because another letter follows it.
std::string apply_one(std::string_view text, const Correction& correction) {
  std::vector<Wanted> heard;
  bool exact = false;
  for (std::size_t at = 0; at < correction.heard.size();) {
    Wanted wanted{utf8::next(correction.heard, at), {}};
    // One uppercase character anywhere in `heard` makes the whole comparison exact.
    exact = exact || utf8::is_uppercase(wanted.c);
    utf8::append_lower(wanted.lower, wanted.c);
    heard.push_back(std::move(wanted));
  }
  // An ASCII first letter rejects most positions on one byte (only ASCII ones: the Kelvin sign
  // lowers to k).
  const char32_t first = heard.front().c;
  const bool ascii_first = first < 0x80;
  const char first_byte = exact ? static_cast<char>(first) : fold(static_cast<char>(first));

  // Where `heard` matches at `at`: the end of the match and its last character.
  std::string scratch;
  const auto match = [&](std::size_t at, std::size_t& end, char32_t& last) {
    const char byte = text[at];
    if (ascii_first && static_cast<unsigned char>(byte) < 0x80 &&
        (exact ? byte : fold(byte)) != first_byte)
      return false;
    // `end` moves even when the match fails, so the caller uses it only on success.
    end = at;
    for (const Wanted& wanted : heard) {
      if (end >= text.size())
        return false;
      last = utf8::next(text, end);
      if (exact ? last != wanted.c : !same_ignoring_case(wanted, last, scratch))
        return false;
    }
    // The character after the match must not be a word character, even when `heard` itself ends in
    // punctuation.
    if (end < text.size()) {
      std::size_t after = end;
      if (is_word(utf8::next(text, after)))
        return false;
    }
    return true;
  };

  std::string out;
  std::size_t copied = 0;
  bool after_word = false;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = 0;
    char32_t last = 0;
    // The other half of the whole-word rule: no match may begin right after a word character.
    if (!after_word && match(at, end, last)) {
      if (out.empty())
        out.reserve(text.size() + correction.meant.size());
      out.append(text.substr(copied, at - copied));
      out += correction.meant;
      // Scanning resumes behind the match in the original text, so `meant` is never searched by
      // the same correction.
      copied = at = end;
      after_word = is_word(last);
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      after_word = ascii_word(byte);
      ++at;
    } else {
      after_word = is_word(utf8::next(text, at));
    }
  }
  // A match ends past byte 0, so zero here means nothing was replaced.
  if (copied == 0)
    return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace

// A final piece clears its source's provisional one even when its text is empty; an empty
// provisional piece clears it too.
void Transcript::add(Segment segment) {
  auto& pending = pending_[slot(segment.source)];
  if (segment.final) {
    pending.reset();
    if (!segment.text.empty())
      finals_.push_back(std::move(segment));
    return;
  }
  if (segment.text.empty()) {
    pending.reset();
    return;
  }
  // The reported start is kept apart from the shown one to recognise the same piece growing. Start
  // 10, end 14 is shown at 13; a later update with start 10, end 16 stays at 13.
  const double raw_start = segment.start;
  if (pending && pending->raw_start == raw_start)
    segment.start = pending->segment.start;
  else
    segment.start = std::max(raw_start, segment.end - 1.0);
  pending = Pending{raw_start, std::move(segment)};
}

// The pointers lead into this object, so they hold only until the next `add` or `settle`.
std::vector<const Segment*> Transcript::rows() const {
  std::vector<const Segment*> rows;
  rows.reserve(finals_.size() + 2);
  for (const auto& segment : finals_)
    rows.push_back(&segment);
  for (const auto& pending : pending_) {
    if (pending)
      rows.push_back(&pending->segment);
  }
  // A plain `<` on doubles gives no valid sort order once a not-a-number value turns up; the
  // integer key does.
  std::ranges::stable_sort(rows, {}, [](const Segment* s) { return total_order_key(s->start); });
  return rows;
}

void Transcript::settle() {
  for (auto& pending : pending_) {
    if (!pending)
      continue;
    pending->segment.final = true;
    finals_.push_back(std::move(pending->segment));
    // Moving the segment out leaves the optional filled, so without the reset `rows` would show a
    // hollow piece.
    pending.reset();
  }
}

// Corrections chain: with a -> b followed by b -> c, "a" ends up as "c".
std::string Corrections::apply(std::string_view text) const {
  std::string out(text);
  for (const auto& correction : list) {
    if (!correction.heard.empty())
      out = apply_one(out, correction);
  }
  return out;
}

Corrections parse_corrections(std::string_view text) {
  constexpr std::string_view arrow = "\u2192";
  Corrections corrections;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    line = utf8::trim(line);
    if (line.starts_with('#'))
      continue;
    // The first "->" splits the line, and the arrow character counts only when there is none. "a
    // -> b -> c" is heard "a", meant "b -> c".
    std::size_t separator = line.find("->");
    std::size_t width = 2;
    if (separator == std::string_view::npos) {
      separator = line.find(arrow);
      width = arrow.size();
    }
    if (separator == std::string_view::npos)
      continue;
    const auto heard = utf8::trim(line.substr(0, separator));
    if (heard.empty())
      continue;
    // An empty `meant` is kept, so "um ->" deletes the word.
    corrections.list.push_back(
        {std::string(heard), std::string(utf8::trim(line.substr(separator + width)))});
  }
  return corrections;
}

// A missing file, or one whose time can't be read, counts as having no time. The returned
// reference is to the member, which a later call may refill.
const Corrections& CorrectionsFile::current() {
  std::error_code error;
  std::optional<fs::file_time_type> modified;
  if (fs::exists(path_, error)) {
    const auto time = fs::last_write_time(path_, error);
    if (!error)
      modified = time;
  }
  if (modified == modified_)
    return corrections_;
  modified_ = modified;
  std::ifstream in(path_, std::ios::binary);
  std::ostringstream text;
  // Streaming an empty file sets the fail bit, so it takes the other branch, with the same empty
  // result.
  if (in && (text << in.rdbuf()))
    corrections_ = parse_corrections(text.view());
  else
    corrections_ = {};
  return corrections_;
}

Result<fs::path> corrections_file(const fs::path& meetings_folder) {
#ifdef __APPLE__
  constexpr std::string_view where = "this Mac";
#else
  constexpr std::string_view where = "this computer";
#endif
  // Every line starts with "#", so a freshly created file yields no corrections, examples
  // included.
  const std::string header = fmt::format(
      "# Words meeting transcripts keep getting wrong, one per line: what was heard -> what was "
      "meant.\n"
      "# Quorvel replaces them in each new transcript, as plain find and replace on {}.\n"
      "# Whole words or phrases only. A correction in lowercase matches any case; one with a "
      "capital matches exactly.\n"
      "#\n"
      "# AA -> AI\n"
      "# law language model -> large language model\n",
      where);
  if (auto made = create_folder(meetings_folder); !made)
    return std::unexpected(std::move(made.error()));
  fs::path file = meetings_folder / "corrections.txt";
  std::error_code error;
  // `symlink_status` doesn't follow links, so a link whose target is gone still counts as an
  // existing file.
  if (fs::exists(fs::symlink_status(file, error)))
    return file;
  const std::string name = file.string();
  auto written = write_new(file, header, fmt::format("Couldn't create {}", name),
                           fmt::format("Couldn't write {}", name));
  // Another writer may have made it in between; it is theirs to keep.
  if (!written && !fs::exists(fs::symlink_status(file, error)))
    return std::unexpected(std::move(written.error()));
  return file;
}

}  // namespace quorvel::meeting
