#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "agent_records/provider.h"
#include "app/meeting/action.h"
#include "app/timers.h"
#include "app/workbench/inspector.h"
#include "base/error.h"
#include "meeting/capture.h"
#include "meeting/folders.h"
#include "meeting/notes_file.h"
#include "meeting/transcript.h"
#include "text_field/text_field.h"
#include "theme/palette.h"

namespace quorvel::app {
class Shell;
struct Command;
}  // namespace quorvel::app

namespace quorvel::app::meeting {

// Where the open meeting stands; Starting, Recording and Finishing are "live".
enum class Phase : std::uint8_t { Ready, Starting, Recording, Finishing, SaveFailed, Saved };

// What an error text of the open meeting is about, so the matching all-clear report clears it.
enum ErrorKind : std::uint8_t {
  kGeneralError = 0,
  kMicrophoneError = 1,
  kComputerAudioError = 2,
  kScreenError = 3
};

// The screenshot target as the picker and the guidance name it.
struct ScreenChoice {
  std::string label;
  quorvel::meeting::ScreenSource source;

  // The display or window at `index` of the listed sources; none for an index outside the list or
  // the list `Off`.
  static std::optional<ScreenChoice> pick(const quorvel::meeting::Sources& sources,
                                          MeetingAction::ScreenList list, std::size_t index);
  bool operator==(const ScreenChoice&) const = default;
};

// A window as the screenshot picker and its choice name it: "{app}: {title}", or whichever of
// the two is not empty.
std::string window_label(const quorvel::meeting::Window& window);

// A listing of the sources in the background; dropping it stops the listing and its child.
struct SourcesTask {
  std::stop_source stop;
  ~SourcesTask() { stop.request_stop(); }
};

// The open meeting: a live one from its page's opening until its notes are saved, or a saved one
// opened from the list. Main thread only.
struct Meeting {
  Phase phase = Phase::Ready;
  // Whole seconds, stored when the meeting stops.
  std::optional<std::uint64_t> length;
  // When capture reported "started": on the wall clock, and as the window clock's milliseconds.
  quorvel::meeting::LocalTime started_at;
  std::optional<std::int64_t> started_ms;
  // The notes being edited: the draft notes before saving, `notes.md` after. The workbench
  // loads, saves and checks it with its own documents.
  workbench::Document notes;
  std::filesystem::path draft_folder;
  quorvel::meeting::Transcript transcript;
  std::vector<quorvel::meeting::Screenshot> screenshots;
  std::optional<std::filesystem::path> folder;
  std::optional<std::filesystem::path> notes_path;
  std::optional<std::string> status;
  std::optional<std::string> error;
  std::uint8_t error_kind = kGeneralError;
  std::optional<std::string> microphone;
  std::optional<ScreenChoice> screen;
  std::optional<quorvel::meeting::Sources> sources;
  std::optional<std::string> sources_error;
  std::optional<quorvel::meeting::CorrectionsFile> corrections;
  std::optional<std::int64_t> last_screenshot_ms;
  std::optional<quorvel::meeting::Capture> capture;
  // The 1 s redraw tick while recording, then the 60 s limit after Stop.
  std::unique_ptr<Task> timer_task;
  std::unique_ptr<Task> screenshot_mark;
  std::unique_ptr<SourcesTask> sources_task;
  bool plan_menu = false;
  bool muted = false;
  bool editing = false;
  bool stopped_reported = false;
  bool timed_out = false;
  std::optional<MeetingAction::Picker> picker;
  agent::Provider provider = agent::Provider::Codex;
  // The meeting-name field's text, which the draft name in the settings follows.
  std::shared_ptr<text_field::TextField> name;
  text_field::Subscription name_subscription;
  // The page's name field and notes editor while it shows them.
  QPointer<QWidget> name_field;
  QPointer<QWidget> notes_editor;

  bool live() const {
    return phase == Phase::Starting || phase == Phase::Recording || phase == Phase::Finishing;
  }
  // Seconds recorded: the stored length once stopped, else the time since capture started (0
  // before it started).
  std::uint64_t elapsed(std::int64_t now_ms) const;
  // Clears the error text when it is of `kind`.
  void resolve(std::uint8_t kind);
  // Leaves what was recorded for the notes of the meeting in `meeting_folder` (Saved) or of the
  // draft (Ready); the sources, the screen, the microphone and the provider stay.
  void show_notes(Phase shown, std::optional<std::filesystem::path> meeting_folder);
};

using Saved = quorvel::meeting::Saved;

// The inline rename of a saved meeting. It renames the folder it started on, wherever the list
// has moved that meeting since, and nothing once that folder is no longer listed. Its field goes
// with it.
struct MeetingRename {
  std::filesystem::path folder;
  // Started from the sidebar, else from a card of the meetings board.
  bool in_sidebar = true;
  // The field takes the focus once it is placed.
  bool focus_pending = true;
  QPointer<QWidget> field;

  MeetingRename() = default;
  MeetingRename(MeetingRename&& other) noexcept;
  MeetingRename& operator=(MeetingRename&&) = delete;
  ~MeetingRename();
};

// What the sidebar's meetings section reads of the meeting notes. Main thread only.
class SectionHost {
 public:
  virtual ~SectionHost() = default;

  // Meeting notes are switched on and this system runs them.
  virtual bool section_shown() const = 0;
  virtual const std::optional<Meeting>& meeting() const = 0;
  virtual const std::vector<Saved>& saved() const = 0;
  // The meeting page is shown: the Meetings workspace is active and shows its meeting's page.
  virtual bool page_shown() const = 0;
  virtual bool meeting_recording_into(const std::filesystem::path& folder) const = 0;
  // The folders of the meetings shown expanded, and of those closed in the sidebar.
  virtual const std::set<std::filesystem::path>& expanded_meetings() const = 0;
  virtual const std::set<std::filesystem::path>& closed_meetings() const = 0;
  virtual const std::optional<MeetingRename>& meeting_rename() const = 0;
  // True once for a rename whose field was just placed, which then takes the focus.
  virtual bool take_rename_focus() = 0;
  // Milliseconds since the Unix epoch, from the window's clock.
  virtual std::int64_t now_ms() const = 0;
};

class Neighbours;
class Page;

// The meeting notes: the live or opened meeting, the saved meetings and the meeting page. Main
// thread only.
class Meetings final : public SectionHost {
 public:
  Meetings(Shell& shell, Neighbours& neighbours);
  ~Meetings();
  Meetings(const Meetings&) = delete;
  Meetings& operator=(const Meetings&) = delete;

  // Reads the meetings folder's list again, and the chats' titles that follow it.
  void refresh_meetings();
  // With meeting notes off or unsupported, the Meetings workspace gives way to the first listed
  // workspace.
  void leave_hidden_meetings();
  void meeting_action(const MeetingAction& action);
  // At quit: the capture's last output for at most 3 s, then the notes are saved.
  void save_meeting_on_quit();
  bool meeting_notes_supported() const;
  // The inline rename of the meeting at `index` of the list, from the sidebar or the board;
  // nothing for an index outside the list or the meeting being recorded.
  void start_meeting_rename(std::size_t index, bool in_sidebar);
  // Ends the rename in progress, renaming its folder when `commit`; nothing without one.
  void finish_meeting_rename(bool commit);
  // The meeting rename field confirmed (Enter) or cancelled (Escape).
  void meeting_rename_ended(bool commit);
  // Asks before the meeting at `index` goes to the Trash.
  void confirm_meeting_delete(std::size_t index);
  // Runs a command of the meeting notes' own; false when it stopped early.
  bool run_command(const Command& command);
  // The meetings folder's meetings, as its listing found them.
  void take_listing(std::vector<Saved> saved);

  // Creates the open meeting as a fresh Ready one with its draft notes; false (a notice says
  // why) when the draft could not be prepared.
  bool open_meeting();
  // Reserves the meeting's folder and starts the capture process.
  void start_meeting();
  // Asks the capture process to finish, killing it when it takes over a minute.
  void stop_meeting();
  // Writes the meeting's `notes.md` from its transcript and notes.
  void save_meeting();
  // A live meeting records into `folder`.
  bool meeting_recording_into(const std::filesystem::path& folder) const override;
  // The indexes of the meetings the sidebar lists: not archived, not closed, not being recorded.
  std::vector<std::size_t> sidebar_meetings() const;

  // The meeting page is shown: the Meetings workspace is active and shows its meeting's page.
  bool page_shown() const override;
  // The main area leaves the meeting page for a document or the panes.
  void hide_page() { meeting_page_ = false; }
  // The meeting page opens with the next frame.
  void request_page() { meeting_open_requested_ = true; }
  // The frame's duties: the requested page opens, and a requested field of it takes the focus.
  void open_requested_page();
  void focus_requested_field();
  // The meeting page inside its region, built once; and its frame's update.
  void build_page(QWidget* region);
  void sync_page(const theme::Palette& palette);

  // The open meeting's notes document, for the workbench; none without an open meeting.
  workbench::Document* notes_document() { return meeting_ ? &meeting_->notes : nullptr; }

  // The live or opened meeting, the meetings folder's meetings, a rename in progress.
  const std::optional<Meeting>& meeting() const override { return meeting_; }
  const std::vector<Saved>& saved() const override { return saved_; }
  const std::optional<MeetingRename>& meeting_rename() const override { return meeting_rename_; }
  bool section_shown() const override;
  const std::set<std::filesystem::path>& expanded_meetings() const override;
  const std::set<std::filesystem::path>& closed_meetings() const override;
  bool take_rename_focus() override;
  std::int64_t now_ms() const override;
  // The meeting page is shown; one-shot requests to focus a field of it and to open it.
  bool meeting_page() const { return meeting_page_; }
  bool meeting_focus_requested() const { return meeting_focus_requested_; }
  bool meeting_open_requested() const { return meeting_open_requested_; }

 private:
  class PageLink;

  // Applies what the capture process reported since the last turn.
  void drain();
  void apply(quorvel::meeting::Line line);
  void end_of_capture();
  void tick();
  void finishing_limit();
  // The draft notes of a fresh meeting, as New leaves them.
  void reset_to_draft();
  // Runs `Show`; false when the gate stopped it.
  bool show();
  void go_to_meetings();
  void enhance_meeting(bool plan, std::uint64_t workspace);
  void list_meeting_sources(MeetingAction::Picker picker);
  void choose_meetings_folder(bool show_afterwards);
  // The expanded and closed marks follow a moved meeting; the settings are saved either way.
  void move_meeting_sidebar_state(const std::filesystem::path& from,
                                  const std::filesystem::path& to);
  // Moves a confirmed meeting to the Trash, off the main thread.
  void delete_meeting(const std::filesystem::path& folder);
  void deleted(const std::filesystem::path& folder, const Result<>& trashed);
  void new_meeting();
  void open_saved(std::size_t index);
  void set_archived(std::size_t index, bool archived);
  void toggle_notes();
  void close_meeting();
  void notes_to_disk();
  std::string notes_text() const;
  // The open meeting's notes.md as it would be written now.
  std::string rendered_notes() const;
  quorvel::meeting::Segment corrected(quorvel::meeting::Segment segment);

  Shell& shell_;
  Neighbours& neighbours_;
  // Queued work from the capture's reader thread and the listing comes back through it; it goes
  // last, after the capture has stopped waking it.
  std::unique_ptr<QObject> bridge_;
  std::optional<Meeting> meeting_;
  std::vector<Saved> saved_;
  std::optional<MeetingRename> meeting_rename_;
  bool meeting_page_ = false;
  bool meeting_focus_requested_ = false;
  bool meeting_open_requested_ = false;
  // Counts listings, so only the latest one's answer is taken.
  std::uint64_t listing_ = 0;
  std::unique_ptr<PageLink> page_link_;
  QPointer<Page> page_;
  // Answers of prompts and fields check it first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel::app::meeting
