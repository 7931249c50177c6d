#pragma once

#include <cstdint>

namespace quorvel::app {

// The root view's own duties that the subsystems call: saving and the keyboard focus. A test
// hands in a recording stand-in through `Quorvel::Environment`. Main thread only.
class Shell {
 public:
  virtual ~Shell() = default;

  // Puts keyboard focus on what the window shows.
  virtual void focus_active() = 0;
  // Saves the workspace through the writer and refreshes the agents' context files. False when
  // the workspace was not saved (a notice says why).
  virtual bool persist_workspace() = 0;
  // Writes the settings record.
  virtual void save_preferences() = 0;
};

}  // namespace quorvel::app
