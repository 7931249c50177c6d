#pragma once

namespace quorvel::app::settings {

// What the settings tab asks of the rest of the window. Main thread only.
class Neighbours {
 public:
  virtual ~Neighbours() = default;

  // The active pane shows a settings tab, and the tab it replaced is kept to go back to.
  virtual void open_settings_tab() = 0;
};

}  // namespace quorvel::app::settings
