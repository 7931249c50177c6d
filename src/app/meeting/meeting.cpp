#include "app/meeting/meeting.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/meeting/notes.h"
#include "app/quorvel.h"

namespace quorvel::app {

std::uint64_t meeting::Meeting::elapsed(std::int64_t now_ms) const {
  if (length)
    return *length;
  if (!started_ms)
    return 0;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms - *started_ms, 0) / 1000);
}

std::string meeting::timestamp(std::uint64_t seconds) {
  if (seconds < 3600)
    return fmt::format("{:02}:{:02}", seconds / 60, seconds % 60);
  return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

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
