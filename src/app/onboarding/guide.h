#pragma once

#include <cstdint>

#include "app/onboarding/action.h"

namespace quorvel::app::onboarding {

// The first-run operations the rest of the window calls. `FirstRun` implements them; a test
// hands in a stand-in through `Quorvel::Environment`. Main thread only.
class Guide {
 public:
  virtual ~Guide() = default;

  virtual void onboarding_action(onboarding::Action action, std::uint8_t argument) = 0;
  virtual void setup_fennow() = 0;
  virtual void replay_guide() = 0;
};

}  // namespace quorvel::app::onboarding
