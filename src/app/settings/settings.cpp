#include "app/settings/settings.h"

#include "app/quorvel.h"

namespace quorvel::app {

void Quorvel::open_settings_page() {
  const layout::Pane* pane = layout.active();
  const layout::Tab* tab = pane ? pane->shown() : nullptr;
  if (!tab || tab->kind != layout::ViewKind::Settings) {
    return_tab.reset();
    if (tab)
      return_tab = std::pair{pane->id, tab->id};
  }
  layout.settings();
}

// The entry points below wait on the settings pages and the updater.

void Quorvel::settings_action(settings::Action) {}
void Quorvel::sync_settings() {}
void Quorvel::hand_off_update() {}
void Quorvel::watch_updates() {}

}  // namespace quorvel::app
