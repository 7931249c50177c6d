#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "app/meeting/action.h"
#include "app/timers.h"

namespace quorvel::app {
class Shell;
struct Command;
}  // namespace quorvel::app

// The meeting state as far as the shell reads it; the meeting notes bring the rest.
namespace quorvel::app::meeting {

enum class State : std::uint8_t { Idle = 0, Starting = 1, Recording = 2, Finishing = 3, Saved = 4 };

struct Meeting {
  State state = State::Idle;
  std::optional<std::filesystem::path> folder;
  bool editing_notes = false;
  QPointer<QWidget> name_field;
  QPointer<QWidget> notes_editor;
  std::unique_ptr<Task> ticker;
  // When capture started (Unix milliseconds), and the stored length in seconds once stopped.
  std::optional<std::int64_t> started_ms;
  std::optional<std::uint64_t> length;

  bool live() const { return state >= State::Starting && state <= State::Finishing; }
  // Seconds recorded: the stored length once stopped, else the time since capture started (0
  // before it started).
  std::uint64_t elapsed(std::int64_t now_ms) const;
};

// One meeting of the meetings folder.
struct Saved {
  std::filesystem::path folder;
  bool archived = false;
};

struct MeetingRename {
  std::filesystem::path folder;
  QPointer<QWidget> field;
};

class Neighbours;

// The meeting notes: the live or opened meeting, the saved meetings and the meeting page. Main
// thread only.
class Meetings final {
 public:
  Meetings(Shell& shell, Neighbours& neighbours);

  void refresh_meetings();
  void leave_hidden_meetings();
  void meeting_action(meeting::Action action);
  void save_meeting_on_quit();
  bool meeting_notes_supported() const;
  void finish_meeting_rename(bool commit);
  // The meeting rename field confirmed (Enter) or cancelled (Escape).
  void meeting_rename_ended(bool commit);
  // Runs a command of the meeting notes' own; false when it stopped early.
  bool run_command(const Command& command);
  // The meetings folder's meetings, as its listing found them.
  void take_listing(std::vector<Saved> saved);

  // The meeting page is shown: the Meetings workspace is active and shows its meeting's page.
  bool page_shown() const;
  // The main area leaves the meeting page for a document or the panes.
  void hide_page() { meeting_page_ = false; }
  // The meeting page opens with the next frame.
  void request_page() { meeting_open_requested_ = true; }
  // The frame's duties: the requested page opens, and a requested field of it takes the focus.
  void open_requested_page();
  void focus_requested_field();

  // The live or opened meeting, the meetings folder's meetings, a rename in progress.
  const std::optional<Meeting>& meeting() const { return meeting_; }
  const std::vector<Saved>& saved() const { return saved_; }
  const std::optional<MeetingRename>& meeting_rename() const { return meeting_rename_; }
  // The meeting page is shown; one-shot requests to focus a field of it and to open it.
  bool meeting_page() const { return meeting_page_; }
  bool meeting_focus_requested() const { return meeting_focus_requested_; }
  bool meeting_open_requested() const { return meeting_open_requested_; }

 private:
  Shell& shell_;
  Neighbours& neighbours_;
  std::optional<Meeting> meeting_;
  std::vector<Saved> saved_;
  std::optional<MeetingRename> meeting_rename_;
  bool meeting_page_ = false;
  bool meeting_focus_requested_ = false;
  bool meeting_open_requested_ = false;
};

}  // namespace quorvel::app::meeting
