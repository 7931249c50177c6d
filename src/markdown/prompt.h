#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "markdown/node.h"

namespace quorvel::markdown::prompt {

// How far a prompt card folds: three lines of its first block's kind. A card whose content is
// taller than `threshold` (plus half a pixel) overflows and gets the "Show more" toggle.
struct Fold {
  int line_height = 0;
  int height = 0;  // the folded height, in pixels
  int threshold = 0;
  bool operator==(const Fold&) const = default;
};

// For the parsed prompt and the message font size (the setting clamped to 11..20).
Fold fold(std::span<const Node> nodes, std::uint8_t font_size);

// Whether content `height` pixels tall is cut by the fold.
bool overflows(const Fold& fold, float height);

// Kept per card while the window keeps it.
struct State {
  bool expanded = false;
  std::optional<bool> overflows;  // none until the content was measured
  bool operator==(const State&) const = default;
};

// What a paint that measured the content `height` pixels tall writes back: the overflow value to
// store after the frame (the card then renders again), or none when the state already holds it,
// so a card whose height stays the same asks for no further frames.
std::optional<bool> measured_overflow(const State& state, const Fold& fold, float height);

}  // namespace quorvel::markdown::prompt
