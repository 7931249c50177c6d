#include "app/meeting/meeting.h"

#include <algorithm>
#include <utility>

#include "app/command.h"
#include "app/meeting/neighbours.h"
#include "app/shell.h"

namespace quorvel::app {

std::uint64_t meeting::Meeting::elapsed(std::int64_t now_ms) const {
  if (length)
    return *length;
  if (!started_ms)
    return 0;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms - *started_ms, 0) / 1000);
}

meeting::Meetings::Meetings(Shell& shell, Neighbours& neighbours)
    : shell_(shell), neighbours_(neighbours) {}

bool meeting::Meetings::run_command(const Command& command) {
  if (const auto* c = command.get<Command::RunMeetingAction>()) {
    meeting_action(c->action);
    return true;
  }
  return false;
}

void meeting::Meetings::take_listing(std::vector<Saved> saved) {
  saved_ = std::move(saved);
}

bool meeting::Meetings::page_shown() const {
  return neighbours_.meetings_workspace_active() && meeting_ && meeting_page_;
}

void meeting::Meetings::open_requested_page() {
  if (std::exchange(meeting_open_requested_, false))
    meeting_action(Action::ShowPage);
}

void meeting::Meetings::focus_requested_field() {
  if (!meeting_ || !meeting_page_ || !meeting_focus_requested_)
    return;
  if (meeting_->state == State::Idle) {
    meeting_focus_requested_ = false;
    if (meeting_->name_field)
      meeting_->name_field->setFocus(Qt::OtherFocusReason);
  } else if (meeting_->state == State::Saved && !meeting_->editing_notes) {
    // A saved meeting waits until its notes are edited.
  } else if (meeting_->notes_editor) {
    meeting_focus_requested_ = false;
    meeting_->notes_editor->setFocus(Qt::OtherFocusReason);
  }
}

void meeting::Meetings::meeting_rename_ended(bool commit) {
  finish_meeting_rename(commit);
  shell_.focus_active();
}

// The entry points below wait on the meeting notes.

void meeting::Meetings::refresh_meetings() {}
void meeting::Meetings::leave_hidden_meetings() {}
void meeting::Meetings::meeting_action(meeting::Action) {}
void meeting::Meetings::save_meeting_on_quit() {}

bool meeting::Meetings::meeting_notes_supported() const {
  return false;
}

void meeting::Meetings::finish_meeting_rename(bool) {}

}  // namespace quorvel::app
