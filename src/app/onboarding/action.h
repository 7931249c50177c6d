#pragma once

#include <cstdint>

namespace quorvel::app::onboarding {

// An action of the first-run guide's buttons; the command's second byte is its argument (a
// provider for the first two).
enum class Action : std::uint8_t {
  Connect = 0,
  OpenGuide = 1,
  CancelCheck = 2,
  Next = 3,
  Back = 4,
};

// The action of a command byte: every value from 4 up is Back.
constexpr Action action_of(std::uint8_t value) {
  return value >= 4 ? Action::Back : static_cast<Action>(value);
}

}  // namespace quorvel::app::onboarding
