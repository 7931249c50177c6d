#pragma once

#include "app/meeting/action.h"

namespace quorvel::app::meeting {

// The meeting operations the rest of the window calls. `Meetings` implements them; a test hands
// in a stand-in through `Quorvel::Environment`. Main thread only.
class Notes {
 public:
  virtual ~Notes() = default;

  virtual void refresh_meetings() = 0;
  virtual void leave_hidden_meetings() = 0;
  virtual void meeting_action(meeting::Action action) = 0;
  virtual void save_meeting_on_quit() = 0;
  virtual bool meeting_notes_supported() const = 0;
  virtual void finish_meeting_rename(bool commit) = 0;
};

}  // namespace quorvel::app::meeting
