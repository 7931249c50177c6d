#pragma once

#include "app/settings/action.h"

namespace quorvel::app::settings {

// The settings and update operations the rest of the window calls. `Settings` implements them;
// a test hands in a stand-in through `Quorvel::Environment`. Main thread only.
class Pages {
 public:
  virtual ~Pages() = default;

  virtual void open_settings_page() = 0;
  virtual void settings_action(settings::Action action) = 0;
  virtual void sync_settings() = 0;
  virtual void hand_off_update() = 0;
  virtual void watch_updates() = 0;
};

}  // namespace quorvel::app::settings
