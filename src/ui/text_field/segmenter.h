#pragma once

#include "text_field/segment.h"

namespace quorvel::text_field {

// UAX #29 grapheme clusters and words through QTextBoundaryFinder: the same tables QTextLayout
// shapes and places the caret with, so movement and drawing agree on what one character is.
// Any thread.
class QtSegmenter final : public Segmenter {
 public:
  std::size_t previous_grapheme(std::string_view text, std::size_t at) const override;
  std::size_t next_grapheme(std::string_view text, std::size_t at) const override;
  std::vector<Range> words(std::string_view text) const override;
};

// UTF-16 index of a byte offset of a UTF-8 text and back (an index past the end maps to the
// size).
int utf16_index(std::string_view text, std::size_t byte);
std::size_t byte_offset(std::string_view text, int index);

}  // namespace quorvel::text_field
