#include "app/meeting/meeting.h"

#include "app/meeting/notes.h"
#include "app/quorvel.h"

namespace quorvel::app {

// The entry points below wait on the meeting notes.

meeting::Meetings::Meetings(Quorvel& root) : root_(root) {}

void meeting::Meetings::refresh_meetings() {}
void meeting::Meetings::leave_hidden_meetings() {}
void meeting::Meetings::meeting_action(meeting::Action) {}
void meeting::Meetings::save_meeting_on_quit() {}

bool meeting::Meetings::meeting_notes_supported() const {
  return false;
}

void meeting::Meetings::finish_meeting_rename(bool) {}

void meeting::Meetings::meeting_rename_ended(bool commit) {
  root_.notes().finish_meeting_rename(commit);
  root_.focus_active();
}

}  // namespace quorvel::app
