#pragma once

namespace quorvel::app::meeting {

// What the meeting notes ask of the rest of the window. Main thread only.
class Neighbours {
 public:
  virtual ~Neighbours() = default;

  // The active workspace is the Meetings workspace, where the meeting page is drawn.
  virtual bool meetings_workspace_active() const = 0;
};

}  // namespace quorvel::app::meeting
