/*
 * Carries out meeting actions on the open meeting, the saved list, the preferences and the
 * neighbouring views. meeting_action picks the case: one that breaks ends in the shared notify,
 * while one that returns skips it. Indices into saved_ are turned into paths early, because the
 * preferences know meetings by path and the list may change under an index. Where the open meeting
 * is dropped, replaced or moved on disk, notes_to_disk runs first. Listing the capture sources and
 * choosing a folder finish later, in callbacks that update the same state.
 */
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/dialogs.h"
#include "app/meeting/meeting.h"
#include "app/meeting/neighbours.h"
#include "app/meeting/sidebar_rows.h"
#include "app/shell.h"
#include "base/paths.h"
#include "meeting/prompts.h"
#include "preferences/preferences.h"
#include "ui/background/job.h"

namespace quorvel::app::meeting {

namespace {

namespace fs = std::filesystem;
namespace qm = quorvel::meeting;
using Code = MeetingAction::Code;

}  // namespace

void Meetings::meeting_action(const MeetingAction& action) {
  auto& prefs = shell_.edit_preferences();
  // An index of the meetings list as it is now; none when it no longer points into it.
  const auto listed = [&]() -> std::optional<std::size_t> {
    // Checked at 64 bits before the cast, so a huge value is refused rather than narrowed. With
    // three meetings, 2 passes and 3 gives none.
    if (!action.value || *action.value >= saved_.size())
      return std::nullopt;
    return static_cast<std::size_t>(*action.value);
  };
  switch (action.code) {
    case Code::Open:
    case Code::Show:
      show();
      return;
    case Code::Board: {
      if (!prefs.meetings || !meeting_notes_supported())
        return;
      if (!prefs.meetings_folder)
        return choose_meetings_folder(true);
      if (neighbours_.settings_showing())
        neighbours_.close_settings();
      go_to_meetings();
      neighbours_.open_meetings_board();
      meeting_page_ = false;
      break;
    }
    case Code::Close:
      // A live meeting has to be stopped before it can be closed.
      if (meeting_ && meeting_->live())
        return;
      close_meeting();
      break;
    case Code::Start:
      return start_meeting();
    case Code::Stop:
      return stop_meeting();
    case Code::Save:
      return save_meeting();
    case Code::OpenNotes:
      if (meeting_ && meeting_->notes_path)
        neighbours_.open_path(*meeting_->notes_path);
      break;
    case Code::Enhance:
      return enhance_meeting(false, 0);
    case Code::TogglePlanMenu:
      if (meeting_)
        meeting_->plan_menu = !meeting_->plan_menu;
      break;
    case Code::Plan:
      // A missing value becomes workspace id 0, which is passed on as an id and not as "no
      // workspace".
      return enhance_meeting(true, action.value.value_or(0));
    case Code::New:
      return new_meeting();
    case Code::OpenSaved:
      if (const auto index = listed())
        open_saved(*index);
      return;
    case Code::ToggleExpanded: {
      const auto index = listed();
      if (!index)
        return;
      const fs::path path = saved_[*index].path;
      // erase gives 1 when the meeting was expanded, which finishes the toggle, and 0 when it has
      // to be added.
      if (prefs.expanded_meetings.erase(path) > 0) {
        shell_.save_preferences();
      } else {
        prefs.expanded_meetings.insert(path);
        shell_.save_preferences();
        // Expanding also opens the meeting, except while one is live, when open_saved would bring
        // up the live one instead.
        if (!(meeting_ && meeting_->live()))
          return open_saved(*index);
      }
      break;
    }
    case Code::CloseSaved: {
      const auto index = listed();
      // The meeting being recorded keeps its row.
      if (!index || meeting_recording_into(saved_[*index].path))
        return;
      const fs::path path = saved_[*index].path;
      prefs.closed_meetings.insert(path);
      prefs.expanded_meetings.erase(path);
      shell_.save_preferences();
      if (meeting_ && meeting_->folder && same_path(*meeting_->folder, path))
        close_meeting();
      break;
    }
    case Code::Rename:
    case Code::RenameInSidebar:
      if (const auto index = listed())
        start_meeting_rename(*index, action.code == Code::RenameInSidebar);
      return;
    case Code::Delete:
      if (const auto index = listed())
        confirm_meeting_delete(*index);
      return;
    case Code::SetArchived:
      if (const auto index = listed())
        set_archived(*index, action.archived);
      return;
    case Code::ToggleNotes:
      return toggle_notes();
    case Code::ChooseFolder:
      // The page follows the choice only when there is no meetings workspace yet.
      return choose_meetings_folder(!neighbours_.meetings_workspace_exists());
    case Code::TogglePicker:
      if (!meeting_)
        break;
      // An empty picker never equals the action's, so the first press opens it, a second closes
      // it, and the other kind replaces it.
      if (meeting_->picker == action.picker) {
        meeting_->picker.reset();
      } else {
        meeting_->picker = action.picker;
        meeting_->plan_menu = false;
        list_meeting_sources(action.picker);
      }
      break;
    case Code::ChooseMicrophone: {
      if (!meeting_)
        return;
      Meeting& m = *meeting_;
      std::optional<preferences::MeetingMicrophone> chosen;
      // No value means the default microphone and leaves `chosen` empty. A stale index returns
      // here with the picker still open and nothing saved.
      if (action.value) {
        if (!m.sources || *action.value >= m.sources->inputs.size())
          return;
        const auto& input = m.sources->inputs[static_cast<std::size_t>(*action.value)];
        chosen = preferences::MeetingMicrophone{input.uid, input.name};
      }
      m.picker.reset();
      if (m.capture)
        m.capture->input(chosen ? std::optional(chosen->uid) : std::nullopt);
      prefs.meeting_microphone = chosen;
      shell_.save_preferences();
      break;
    }
    case Code::ChooseScreen: {
      if (!meeting_)
        return;
      Meeting& m = *meeting_;
      std::optional<ScreenChoice> choice;
      // `Off` leaves `choice` empty, which turns the screen off below. The other lists need both
      // the sources and an index that pick accepts.
      if (action.list != MeetingAction::ScreenList::Off) {
        if (!m.sources || !action.value)
          return;
        choice =
            ScreenChoice::pick(*m.sources, action.list, static_cast<std::size_t>(*action.value));
        if (!choice)
          return;
      }
      m.picker.reset();
      m.resolve(kScreenError);
      if (m.capture)
        m.capture->screen(choice ? std::optional(choice->source) : std::nullopt);
      m.screen = choice;
      // Only whether a screen is chosen goes into the preferences; the choice itself stays with
      // the meeting.
      prefs.meeting_screenshots = choice.has_value();
      shell_.save_preferences();
      break;
    }
    case Code::Screenshot:
      if (!meeting_)
        return;
      // With no screen chosen, the request opens the screen picker instead. If that picker is
      // already open it is left alone, since another toggle would close it.
      if (meeting_->screen) {
        if (meeting_->capture)
          meeting_->capture->screenshot();
      } else if (meeting_->picker != MeetingAction::Picker::Screen) {
        MeetingAction open{Code::TogglePicker};
        open.picker = MeetingAction::Picker::Screen;
        return meeting_action(open);
      }
      break;
    case Code::ToggleEditing:
      if (!meeting_ || meeting_->phase != Phase::Saved)
        return;
      meeting_->editing = !meeting_->editing;
      meeting_focus_requested_ = meeting_->editing;
      // Leaving edit mode writes the notes; entering it asks for the focus.
      if (!meeting_->editing)
        notes_to_disk();
      break;
    case Code::DismissError:
      if (meeting_)
        meeting_->error.reset();
      break;
    case Code::OpenCorrections: {
      if (!prefs.meetings_folder)
        return;
      const auto file = qm::corrections_file(*prefs.meetings_folder);
      if (!file) {
        shell_.set_notice(file.error().text());
      } else {
        // show() comes first because it closes the settings and the workspace page; the file opens
        // after that, whatever show() returned.
        show();
        neighbours_.open_path(*file);
      }
      break;
    }
    case Code::ToggleMute:
      if (!meeting_ || !meeting_->live())
        return;
      meeting_->muted = !meeting_->muted;
      if (meeting_->capture)
        meeting_->capture->mute(meeting_->muted);
      break;
  }
  shell_.notify();
}

// Gives true only when the meeting page was brought up. It gives false when notes are off or
// unsupported, when the folder must first be chosen, or when open_meeting fails. A meeting that is
// already open is kept, live or not.
bool Meetings::show() {
  const auto& prefs = shell_.preferences();
  if (!prefs.meetings || !meeting_notes_supported())
    return false;
  if (!prefs.meetings_folder) {
    // The answer comes through a callback, which then sets meeting_open_requested_, so there is
    // nothing to show yet.
    choose_meetings_folder(true);
    return false;
  }
  if (neighbours_.settings_showing())
    neighbours_.close_settings();
  neighbours_.close_workspace_page();
  if (!meeting_ && !open_meeting()) {
    shell_.notify();
    return false;
  }
  go_to_meetings();
  meeting_page_ = true;
  meeting_focus_requested_ = true;
  neighbours_.load_documents();
  shell_.notify();
  return true;
}

// Doesn't check for a live meeting, so callers must. The notes go to disk before the reset
// destroys the meeting, and the callers here notify afterwards.
void Meetings::close_meeting() {
  notes_to_disk();
  meeting_.reset();
  shell_.focus_active();
}

void Meetings::go_to_meetings() {
  const auto& folder = shell_.preferences().meetings_folder;
  if (!folder)
    return;
  std::error_code ignored;
  // A folder that already exists is no error, and a failure to create it doesn't stop the switch.
  fs::create_directories(*folder, ignored);
  neighbours_.go_to_meetings_workspace(*folder);
  refresh_meetings();
  shell_.persist_workspace();
}

void Meetings::new_meeting() {
  notes_to_disk();
  show();
  // show() can fail and leave no meeting, or bring up a live one, which must not be reset to a
  // draft.
  if (!meeting_ || meeting_->live())
    return;
  reset_to_draft();
  meeting_focus_requested_ = true;
  // show() loaded the documents before the reset, so they are loaded again.
  neighbours_.load_documents();
  shell_.notify();
}

// The index is not checked here; meeting_action passes it through listed() first. While a meeting
// is live, that one is shown and the saved one stays closed.
void Meetings::open_saved(std::size_t index) {
  if (meeting_ && meeting_->live()) {
    show();
    return;
  }
  notes_to_disk();
  // Copied, because show() refreshes the list through go_to_meetings and the index may then mean
  // another meeting.
  const fs::path path = saved_[index].path;
  auto& prefs = shell_.edit_preferences();
  prefs.closed_meetings.erase(path);
  prefs.expanded_meetings.insert(path);
  shell_.save_preferences();
  show();
  if (!meeting_)
    return;
  meeting_->show_notes(Phase::Saved, path);
  neighbours_.load_documents();
  shell_.notify();
}

// Both sets are keyed by path, so without this a moved meeting would lose its expanded or closed
// mark.
void Meetings::move_meeting_sidebar_state(const fs::path& from, const fs::path& to) {
  auto& prefs = shell_.edit_preferences();
  move_meeting_marks(prefs.expanded_meetings, prefs.closed_meetings, from, to);
  shell_.save_preferences();
}

void Meetings::set_archived(std::size_t index, bool archived) {
  const fs::path path = saved_[index].path;
  if (saved_[index].archived == archived || meeting_recording_into(path))
    return;
  // Asked before the move, while the open meeting's folder still has the old path. Its notes are
  // also written now, since notes_path is wrong once the folder has moved.
  const bool moves = meeting_ && meeting_->folder && same_path(*meeting_->folder, path);
  if (moves)
    notes_to_disk();
  const auto moved = archived ? qm::archive(path) : qm::unarchive(path);
  if (!moved) {
    shell_.set_notice(moved.error().text());
  } else {
    move_meeting_sidebar_state(path, *moved);
    neighbours_.move_meeting_links(path, *moved);
    if (moves) {
      // The path, the folder and the notes document must change together, or later writes would go
      // to the old place.
      meeting_->notes_path = *moved / "notes.md";
      meeting_->folder = *moved;
      meeting_->notes = workbench::Document::notes(*meeting_->notes_path);
      neighbours_.load_documents();
    }
  }
  refresh_meetings();
  shell_.persist_workspace();
  shell_.notify();
}

void Meetings::toggle_notes() {
  if (meeting_ && meeting_->live())
    return;
  auto& prefs = shell_.edit_preferences();
  prefs.meetings = !prefs.meetings;
  shell_.save_preferences();
  if (prefs.meetings) {
    // Switching on opens the page only when a folder is known but has no workspace; otherwise the
    // list is just refreshed.
    if (prefs.meetings_folder && !neighbours_.meetings_workspace_exists())
      show();
    else
      refresh_meetings();
  } else {
    notes_to_disk();
    meeting_.reset();
    leave_hidden_meetings();
  }
  shell_.notify();
}

// Opens a chat on the meeting's notes. `workspace` counts only for a plan; an enhance passes none.
void Meetings::enhance_meeting(bool plan, std::uint64_t workspace) {
  if (!meeting_)
    return;
  Meeting& m = *meeting_;
  m.plan_menu = false;
  const bool screenshots = m.folder && qm::has_screenshots(*m.folder);
  if (!m.notes_path) {
    shell_.notify();
    return;
  }
  // The prompt names the notes by path, so the latest text has to be on disk before the chat
  // opens.
  notes_to_disk();
  const fs::path notes = *m.notes_path;
  const std::string prompt =
      plan ? qm::plan_prompt(notes, screenshots) : qm::enhance_prompt(notes, screenshots);
  meeting_page_ = false;
  neighbours_.put_documents_away();
  shell_.notify();
  neighbours_.open_meeting_chat(m.provider, plan ? std::optional(workspace) : std::nullopt,
                                notes.parent_path(), prompt);
  shell_.notify();
}

void Meetings::list_meeting_sources(MeetingAction::Picker) {
  if (!meeting_)
    return;
  const auto helper = neighbours_.capture_helper();
  if (!helper) {
    meeting_->sources_error = "This build has no quorvel-meeting helper.";
    return;
  }
  meeting_->sources_task = std::make_unique<SourcesTask>();
  // Numbers each listing so that a late result can be told apart. If a second listing starts
  // before the first ends, the first returns with 1 while listing_ is 2, and is dropped.
  const std::uint64_t listing = ++listing_;
  // The job holds its own copies of the helper and the stop token and never touches meeting_,
  // which may be gone by the time it ends.
  background::run_job(
      bridge_.get(),
      [helper = *helper, stop = meeting_->sources_task->stop.get_token()] {
        return qm::sources(helper, stop);
      },
      [this, listing](Result<qm::Sources> result) {
        if (!meeting_ || listing != listing_)
          return;
        if (result) {
          meeting_->sources = std::move(*result);
          meeting_->sources_error.reset();
        } else {
          // Sources from an earlier listing stay in place when a new one fails.
          meeting_->sources_error = result.error().text();
        }
        meeting_->sources_task.reset();
        shell_.notify();
      });
}

void Meetings::choose_meetings_folder(bool show_afterwards) {
  FolderRequest request;
  request.title = QStringLiteral("Choose a folder for meetings");
  request.object_name = QStringLiteral("meetings-folder-prompt");
  shell_.dialogs().folders->ask(
      shell_.window(), request, [this, show_afterwards](const FolderAnswer& answer) {
        // A cancelled prompt changes nothing, and of several folders only the first is used.
        if (answer.kind != FolderAnswer::Kind::Folders || answer.folders.empty())
          return;
        const fs::path folder = answer.folders.front();
        shell_.edit_preferences().meetings_folder = folder;
        shell_.save_preferences();
        refresh_meetings();
        if (neighbours_.meetings_workspace_exists())
          neighbours_.point_meetings_workspace_at(folder);
        shell_.persist_workspace();
        if (show_afterwards)
          meeting_open_requested_ = true;
        shell_.notify();
      });
}

}  // namespace quorvel::app::meeting
