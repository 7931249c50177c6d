#include "app/onboarding/onboarding.h"

#include "app/quorvel.h"

namespace quorvel::app {

// The entry points below wait on the first-run guide and the skills-bundle setup.

onboarding::FirstRun::FirstRun(Quorvel& root) : root_(root) {}

void onboarding::FirstRun::onboarding_action(onboarding::Action, std::uint8_t) {}
void onboarding::FirstRun::setup_fennow() {}
void onboarding::FirstRun::replay_guide() {}

}  // namespace quorvel::app
