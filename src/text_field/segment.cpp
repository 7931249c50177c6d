/*
 * Finds character boundaries in UTF-8 text and splits it into simple words without Unicode tables.
 * The segmenter treats one scalar value as one character, and its backward step relies on the same
 * boundary search that other code uses to bring offsets onto a character start.
 */
#include "text_field/segment.h"

#include "base/utf8.h"

namespace quorvel::text_field {

namespace {

bool continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

bool word_scalar(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= 0x80 && !utf8::is_whitespace(c));
}

}  // namespace

std::size_t floor_boundary(std::string_view text, std::size_t at) {
  if (at >= text.size())
    return text.size();
  while (at > 0 && continuation(text[at]))
    --at;
  return at;
}

std::size_t ScalarSegmenter::previous_grapheme(std::string_view text, std::size_t at) const {
  if (at == 0)
    return 0;
  return floor_boundary(text, at - 1);
}

std::size_t ScalarSegmenter::next_grapheme(std::string_view text, std::size_t at) const {
  if (at >= text.size())
    return text.size();
  std::size_t next = at;
  utf8::next(text, next);
  return next;
}

// A word opens at the first word scalar and closes at the next other one, or at the end of the
// text. "a, bé" gives 0..1 and 3..6, as é takes two bytes.
std::vector<Range> ScalarSegmenter::words(std::string_view text) const {
  std::vector<Range> out;
  std::size_t at = 0;
  std::size_t start = std::string_view::npos;
  while (at < text.size()) {
    // Decoding moves `at` past the scalar, so its start is kept for the word's bounds.
    const std::size_t here = at;
    const bool inside = word_scalar(utf8::next(text, at));
    if (inside && start == std::string_view::npos)
      start = here;
    if (!inside && start != std::string_view::npos) {
      out.push_back({start, here});
      start = std::string_view::npos;
    }
  }
  if (start != std::string_view::npos)
    out.push_back({start, text.size()});
  return out;
}

}  // namespace quorvel::text_field
