/*
 * Lets the profile code ask about the window, the settings and the search without knowing those
 * subsystems. Calls go through a borrowed root reference and are answered from current state, so
 * nothing here needs refreshing.
 */
#include "app/profile/profile.h"
#include "app/onboarding/onboarding.h"
#include "app/profile/neighbours.h"
#include "app/quorvel.h"
#include "app/search/search.h"
#include "app/settings/settings.h"
#include "app/wiring/wiring.h"
#include "layout/layout.h"
#include "ui/background/backdrop.h"

namespace quorvel::app {

namespace {

class ProfileWiring final : public profile::Neighbours {
 public:
  explicit ProfileWiring(Quorvel& root) : root_(root) {}

  Host& host() override { return root_.host(); }
  glass::Surfaces surfaces(const theme::Palette& palette) const override {
    return glass::Surfaces::of(palette, root_.preferences().background.enabled, root_.backdrop());
  }
  // With no active tab the answer is false, since the null check comes before the kind is read.
  bool settings_tab_active() const override {
    const layout::Tab* tab = root_.active_tab();
    return tab && tab->kind == layout::ViewKind::Settings;
  }
  // Whether the settings are shown is tested first, so the section is not consulted while they are
  // hidden.
  bool settings_profile_shown() const override {
    return root_.settings_shown() && root_.settings().section() == settings::Section::Profile;
  }
  void close_search() override { root_.finder().close_search(); }
  void first_profile_saved() override { root_.first_run().profile_saved(); }

 private:
  Quorvel& root_;
};

}  // namespace

std::unique_ptr<profile::Neighbours> profile_neighbours(Quorvel& root) {
  return std::make_unique<ProfileWiring>(root);
}

}  // namespace quorvel::app
