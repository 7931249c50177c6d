/*
 * Routes the commands of the first run to the guide and the skills setup, returning true for the
 * three kinds it takes and false for every other kind.
 */
#include <QWidget>

#include "app/command.h"
#include "app/onboarding/onboarding.h"
#include "app/shell.h"

namespace quorvel::app::onboarding {

bool FirstRun::run_command(const Command& command) {
  switch (command.kind()) {
    case Command::Kind::RunOnboardingAction:
      return true;  // outside the guide there is nothing to run
    case Command::Kind::ReplayGuide:
      replay_guide();
      shell_.window()->setFocus(Qt::OtherFocusReason);
      return true;
    case Command::Kind::SetupFennow:
      setup_fennow();
      return true;
    default:
      return false;
  }
}

}  // namespace quorvel::app::onboarding
