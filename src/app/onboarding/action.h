#pragma once

#include <cstdint>

namespace quorvel::app::onboarding {

// An action of the first-run guide's buttons; its values come with the guide.
enum class Action : std::uint8_t {};

}  // namespace quorvel::app::onboarding
