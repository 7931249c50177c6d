/*
 * Derives a prompt card's fold from its first block and the font size, and compares measured
 * heights with it.
 */
#include "markdown/prompt.h"

#include <cmath>

namespace quorvel::markdown::prompt {

// Size 14 gives text lines of 24, so height and threshold are 72. Code lines are 22, so the height
// is 13 + 66 = 79 and the threshold 26 + 66 = 92.
Fold fold(std::span<const Node> nodes, std::uint8_t font_size) {
  const bool code = !nodes.empty() && nodes.front().is(TagKind::CodeBlock);
  const int line_height = code ? static_cast<int>(std::lround(1.4666667 * (font_size + 1)))
                               : static_cast<int>(std::lround(1.5 * (font_size + 2)));
  // A code block's frame and padding come on top of its lines.
  const int extra = code ? 13 : 0;
  const int lines = 3 * line_height;
  return Fold{line_height, extra + lines, 2 * extra + lines};
}

bool overflows(const Fold& fold, float height) {
  return height > static_cast<float>(fold.threshold) + 0.5f;
}

// An empty state differs from both values, so the first measurement is always returned.
std::optional<bool> measured_overflow(const State& state, const Fold& fold, float height) {
  const bool measured = overflows(fold, height);
  if (state.overflows == measured)
    return std::nullopt;
  return measured;
}

}  // namespace quorvel::markdown::prompt
