#pragma once

namespace quorvel::app::terminals {

// The terminal operations the rest of the window calls. `Terminals` implements them; a test
// hands in a stand-in through `Quorvel::Environment`. Main thread only.
class Views {
 public:
  virtual ~Views() = default;

  // Keeps one terminal view for every tab of the active layout that shows a terminal, and for
  // the dock, attached to the runtime terminal recorded for it.
  virtual void sync_terminals() = 0;
};

}  // namespace quorvel::app::terminals
