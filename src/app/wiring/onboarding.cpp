/*
 * Answers what the first-run guide asks of the rest of the program. It forwards each call through
 * a borrowed root reference and caches nothing, so the root has to outlive the object made here.
 */
#include "app/onboarding/neighbours.h"
#include "app/profile/profile.h"
#include "app/quorvel.h"
#include "app/wiring/wiring.h"
#include "app/workspaces/workspaces.h"

namespace quorvel::app {

namespace {

class OnboardingWiring final : public onboarding::Neighbours {
 public:
  explicit OnboardingWiring(Quorvel& root) : root_(root) {}

  Host& host() override { return root_.host(); }
  std::optional<std::string> notice() const override { return root_.notice(); }
  // Both halves must hold: the open workspace is not present and the inactive list is empty. One
  // stored workspace is therefore enough to make this false.
  bool no_workspaces() const override {
    const workspaces::Workspaces& spaces = root_.workspaces();
    return !spaces.workspace().is_present(spaces.layout(), spaces.project()) &&
           spaces.inactive_workspaces().empty();
  }
  const quorvel::profile::Profile& profile() const override { return root_.profiles().profile(); }
  void open_profile_inline() override { root_.profiles().open_in_guide(); }
  QWidget* profile_form(QWidget* parent) override {
    return root_.profiles().profile_form(parent, false);
  }

 private:
  Quorvel& root_;
};

}  // namespace

std::unique_ptr<onboarding::Neighbours> onboarding_neighbours(Quorvel& root) {
  return std::make_unique<OnboardingWiring>(root);
}

}  // namespace quorvel::app
