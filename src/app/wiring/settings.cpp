#include "app/quorvel.h"
#include "app/settings/neighbours.h"
#include "app/wiring/wiring.h"
#include "app/workspaces/workspaces.h"

namespace quorvel::app {

namespace {

class SettingsWiring final : public settings::Neighbours {
 public:
  explicit SettingsWiring(Quorvel& root) : root_(root) {}

  void open_settings_tab() override { root_.workspaces().open_settings_tab(); }

 private:
  Quorvel& root_;
};

}  // namespace

std::unique_ptr<settings::Neighbours> settings_neighbours(Quorvel& root) {
  return std::make_unique<SettingsWiring>(root);
}

}  // namespace quorvel::app
