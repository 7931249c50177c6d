#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/timers.h"

// The first-run guide's state as far as the shell reads it; the guide brings the rest.
namespace quorvel::app::onboarding {

enum class Step : std::uint8_t { Profile = 0, Connect = 1, Tour = 2 };

struct Onboarding {
  Step step = Step::Connect;
};

// The skills-bundle setup: running, ready, or failed with a text.
struct Running {};
struct Ready {};
struct Failed {
  std::string text;
};
using FennowSetup = std::variant<Running, Ready, Failed>;

// A running agent setup check.
struct ProviderCheck {};

}  // namespace quorvel::app::onboarding
