#include "app/onboarding/onboarding.h"

#include "app/quorvel.h"

namespace quorvel::app {

// The entry points below wait on the first-run guide and the skills-bundle setup.

void Quorvel::onboarding_action(onboarding::Action, std::uint8_t) {}
void Quorvel::setup_fennow() {}
void Quorvel::replay_guide() {}

}  // namespace quorvel::app
