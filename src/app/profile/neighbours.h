#pragma once

#include "ui/glass/glass.h"

namespace quorvel::theme {
struct Palette;
}

namespace quorvel::app {
class Host;
}

namespace quorvel::app::profile {

// What the profile editor asks of the rest of the window. Main thread only.
class Neighbours {
 public:
  virtual ~Neighbours() = default;

  // The window's commands, tooltips and text size, for the form's controls.
  virtual Host& host() = 0;
  // The surfaces the dialog's glass is drawn with.
  virtual glass::Surfaces surfaces(const theme::Palette& palette) const = 0;
  // The active pane's active tab is the Settings tab; and it shows its Profile section.
  virtual bool settings_tab_active() const = 0;
  virtual bool settings_profile_shown() const = 0;
  // The search dialog gives way to the editor.
  virtual void close_search() = 0;
  // The user's first profile is stored: the first-run guide goes on to its next step.
  virtual void first_profile_saved() = 0;
};

}  // namespace quorvel::app::profile
