#include "app/settings/settings.h"

#include "app/quorvel.h"
#include "app/workspaces/workspaces.h"

namespace quorvel::app {

settings::Settings::Settings(Quorvel& root) : root_(root) {}

void settings::Settings::open_settings_page() {
  const layout::Pane* pane = root_.workspaces().layout().active();
  const layout::Tab* tab = pane ? pane->shown() : nullptr;
  if (!tab || tab->kind != layout::ViewKind::Settings) {
    root_.workspaces().return_tab().reset();
    if (tab)
      root_.workspaces().return_tab() = std::pair{pane->id, tab->id};
  }
  root_.workspaces().layout().settings();
}

// The entry points below wait on the settings pages and the updater.

void settings::Settings::settings_action(settings::Action) {}
void settings::Settings::sync_settings() {}
void settings::Settings::hand_off_update() {}
void settings::Settings::watch_updates() {}

}  // namespace quorvel::app
