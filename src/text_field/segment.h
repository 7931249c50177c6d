#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "links/links.h"

namespace quorvel::text_field {

using Range = links::Range;

// Unicode text segmentation as the field needs it. The field hands in one logical line (or a
// window of a very long one): neither grapheme clusters nor words cross a line feed.
class Segmenter {
 public:
  virtual ~Segmenter() = default;
  // The grapheme boundary before `at` (0 at the start) and after it (the size at the end).
  virtual std::size_t previous_grapheme(std::string_view text, std::size_t at) const = 0;
  virtual std::size_t next_grapheme(std::string_view text, std::size_t at) const = 0;
  // The word segments of the text that hold at least one letter or digit, in order.
  virtual std::vector<Range> words(std::string_view text) const = 0;
};

// Scalar values as characters and runs of ASCII letters, digits and non-ASCII scalars as words:
// what the model falls back to when no Unicode segmenter is given.
class ScalarSegmenter final : public Segmenter {
 public:
  std::size_t previous_grapheme(std::string_view text, std::size_t at) const override;
  std::size_t next_grapheme(std::string_view text, std::size_t at) const override;
  std::vector<Range> words(std::string_view text) const override;
};

// The character boundary at or before `at`.
std::size_t floor_boundary(std::string_view text, std::size_t at);

}  // namespace quorvel::text_field
