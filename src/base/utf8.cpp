/*
 * Decodes and encodes UTF-8 by hand and answers Unicode case and property questions from included
 * tables. Reading goes through next, which moves its position forward even on malformed input, so
 * a loop that runs while the position is below the text's size comes to an end. Case mapping and
 * property tests take one code point, find it by binary search and keep no state between calls.
 * The views that prefix, trim and words give point into the caller's text and last no longer than
 * it does.
 */
#include "base/utf8.h"

#include <algorithm>
#include <cstdint>

namespace quorvel::utf8 {

namespace {

// One offset for the code points first, first + step and so on up to last. The step must not be 0,
// since append_mapped takes a remainder by it.
struct UpperRun {
  char32_t first;
  char32_t last;
  std::uint8_t step;
  std::int32_t offset;
};

// A mapping to up to three characters; places left over hold 0, which append_mapped skips.
struct UpperSpecial {
  char32_t from;
  char32_t to[3];
};

#include "base/upper_case.inc"

struct LowerRun {
  char32_t first;
  char32_t last;
  std::uint8_t step;
  std::int32_t offset;
};

struct LowerSpecial {
  char32_t from;
  char32_t to[3];
};

#include "base/lower_case.inc"

// Both ends belong to the range. in_ranges needs the ranges sorted and not overlapping, because it
// tests a single candidate.
struct PropertyRange {
  char32_t first;
  char32_t last;
};

#include "base/properties.inc"

// Looks `c` up in the special mappings, then the runs; `c` itself when neither has it.
template <typename Run, std::size_t runs, typename Special, std::size_t specials>
void append_mapped(std::string& out, char32_t c, const Run (&run_table)[runs],
                   const Special (&special_table)[specials]) {
  // The special table goes first so that a mapping to several characters wins over a run that
  // covers the same code point.
  const auto special = std::ranges::lower_bound(special_table, c, {}, &Special::from);
  if (special != std::end(special_table) && special->from == c) {
    for (char32_t piece : special->to) {
      if (piece != 0)
        append(out, piece);
    }
    return;
  }
  // The last run that starts at or before `c`.
  const auto run = std::ranges::upper_bound(run_table, c, {}, &Run::first);
  if (run != std::begin(run_table)) {
    const Run& r = *std::prev(run);
    // With first 0x100 and step 2, 0x102 is mapped, while 0x103 leaves a remainder of 1 and is
    // appended unchanged.
    if (c <= r.last && (c - r.first) % r.step == 0) {
      // The offset can be negative, so the sum is made in signed 64 bits: 0x61 with offset -32
      // gives 0x41.
      append(out, static_cast<char32_t>(static_cast<std::int64_t>(c) + r.offset));
      return;
    }
  }
  append(out, c);
}

template <std::size_t n>
bool in_ranges(char32_t c, const PropertyRange (&ranges)[n]) {
  const auto range = std::ranges::upper_bound(ranges, c, {}, &PropertyRange::first);
  return range != std::begin(ranges) && c <= std::prev(range)->last;
}

}  // namespace

// The caller must make sure that `at` is below the text's size, since the lead byte is read
// without a test.
char32_t next(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  std::size_t extra = 0;
  char32_t value = 0;
  // The smallest value that needs this many bytes; a lower one is an overlong form, such as C0 80
  // for 0, and is refused below.
  char32_t minimum = 0;
  if ((lead & 0xe0) == 0xc0) {
    extra = 1, value = lead & 0x1f, minimum = 0x80;
  } else if ((lead & 0xf0) == 0xe0) {
    extra = 2, value = lead & 0x0f, minimum = 0x800;
  } else if ((lead & 0xf8) == 0xf0) {
    extra = 3, value = lead & 0x07, minimum = 0x10000;
  } else {
    ++at;
    return 0xfffd;
  }
  // The index of the last byte needed must lie inside the text: two bytes of a three-byte
  // character give 2 >= 2, so the lead counts as malformed.
  if (at + extra >= text.size()) {
    ++at;
    return 0xfffd;
  }
  for (std::size_t i = 1; i <= extra; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) {
      // Skips the lead alone, so that the byte which broke the sequence is read again as a start:
      // C3 41 gives U+FFFD and then A.
      ++at;
      return 0xfffd;
    }
    // For E2 82 AC the value goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (byte(at + i) & 0x3f);
  }
  if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
    ++at;
    return 0xfffd;
  }
  at += extra + 1;
  return value;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

std::size_t sequence_length(std::string_view text, std::size_t at) {
  const std::size_t start = at;
  // A malformed byte decodes alone as U+FFFD; the real U+FFFD takes three bytes.
  if (next(text, at) == 0xfffd && at - start != 3)
    return 0;
  return at - start;
}

bool valid(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = sequence_length(text, at);
    // Must return here: adding a length of 0 would keep the loop in place forever.
    if (length == 0)
      return false;
    at += length;
  }
  return true;
}

std::size_t length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count)
    next(text, at);
  return count;
}

std::string_view prefix(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < count && at < text.size(); ++i)
    next(text, at);
  return text.substr(0, at);
}

bool is_format(char32_t c) {
  return c == 0xAD || (c >= 0x600 && c <= 0x605) || c == 0x61C || c == 0x6DD || c == 0x70F ||
         c == 0x8E2 || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
         c == 0x110BD || c == 0x110CD || (c >= 0x13430 && c <= 0x1343F) ||
         (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) || c == 0xE0001 ||
         (c >= 0xE0020 && c <= 0xE007F);
}

bool is_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

std::string_view trim_start(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t at = start;
    if (!is_whitespace(next(text, at)))
      break;
    start = at;
  }
  return text.substr(start);
}

std::string_view trim(std::string_view text) {
  const std::size_t start = text.size() - trim_start(text).size();
  // Decoding works forwards only, so `end` is moved past each character that is not white space.
  // For " a b " start is 1 and end stops at 4, which leaves "a b".
  std::size_t end = start;
  for (std::size_t at = start; at < text.size();) {
    if (!is_whitespace(next(text, at)))
      end = at;
  }
  return text.substr(start, end - start);
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t here = at;
    if (is_whitespace(next(text, at))) {
      // False between two neighbouring white space characters, which keeps empty pieces out.
      if (here > start)
        out.push_back(text.substr(start, here - start));
      start = at;
    }
  }
  if (start < text.size())
    out.push_back(text.substr(start));
  return out;
}

void append_upper(std::string& out, char32_t c) {
  append_mapped(out, c, kUpperRuns, kUpperSpecial);
}

void append_lower(std::string& out, char32_t c) {
  append_mapped(out, c, kLowerRuns, kLowerSpecial);
}

bool is_uppercase(char32_t c) {
  return in_ranges(c, kUppercase);
}

bool is_alphabetic(char32_t c) {
  return in_ranges(c, kAlphabetic);
}

bool is_numeric(char32_t c) {
  return in_ranges(c, kNumeric);
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();)
    append(out, next(bytes, at));
  return out;
}

}  // namespace quorvel::utf8
