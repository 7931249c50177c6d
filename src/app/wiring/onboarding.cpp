#include "app/onboarding/neighbours.h"
#include "app/quorvel.h"
#include "app/wiring/wiring.h"
#include "app/workbench/workbench.h"
#include "app/workspaces/workspaces.h"

namespace quorvel::app {

namespace {

class OnboardingWiring final : public onboarding::Neighbours {
 public:
  explicit OnboardingWiring(Quorvel& root) : root_(root) {}

  Host& host() override { return root_.host(); }
  std::optional<std::string> notice() const override { return root_.notice(); }
  bool no_workspaces() const override {
    const workspaces::Workspaces& spaces = root_.workspaces();
    return !spaces.workspace().is_present(spaces.layout(), spaces.project()) &&
           spaces.inactive_workspaces().empty();
  }
  const profile::Profile& profile() const override { return root_.workbench().profile(); }
  void take_profile(profile::Profile profile) override {
    root_.workbench().take_profile(std::move(profile));
  }
  void open_profile_inline() override { root_.workbench().open_profile_inline(); }
  void close_profile_inline() override { root_.workbench().close_profile_inline(); }
  void show_profile_error(std::string text) override {
    root_.workbench().show_profile_error(std::move(text));
  }
  std::optional<std::string> profile_error() const override {
    const auto& editor = root_.workbench().profile_editor();
    return editor ? editor->error : std::nullopt;
  }
  bool set_profile_name_field(QWidget* field) override {
    return root_.workbench().set_profile_name_field(field);
  }

 private:
  Quorvel& root_;
};

}  // namespace

std::unique_ptr<onboarding::Neighbours> onboarding_neighbours(Quorvel& root) {
  return std::make_unique<OnboardingWiring>(root);
}

}  // namespace quorvel::app
