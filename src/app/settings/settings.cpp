#include "app/settings/settings.h"

#include "app/settings/neighbours.h"

namespace quorvel::app {

settings::Settings::Settings(Shell& shell, Neighbours& neighbours)
    : shell_(shell), neighbours_(neighbours) {}

void settings::Settings::open_settings_page() {
  neighbours_.open_settings_tab();
}

// The entry points below wait on the settings pages and the updater.

void settings::Settings::settings_action(settings::Action) {}
void settings::Settings::sync_settings() {}
void settings::Settings::hand_off_update() {}
void settings::Settings::watch_updates() {}

}  // namespace quorvel::app
