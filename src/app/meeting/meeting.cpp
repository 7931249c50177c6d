#include "app/meeting/meeting.h"

#include "app/quorvel.h"

namespace quorvel::app {

// The entry points below wait on the meeting notes.

void Quorvel::refresh_meetings() {}
void Quorvel::leave_hidden_meetings() {}
void Quorvel::meeting_action(meeting::Action) {}
void Quorvel::save_meeting_on_quit() {}

bool Quorvel::meeting_notes_supported() const {
  return false;
}

void Quorvel::finish_meeting_rename(bool) {}

}  // namespace quorvel::app
