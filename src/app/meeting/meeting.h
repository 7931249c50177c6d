#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "app/meeting/notes.h"
#include "app/timers.h"

namespace quorvel::app {
class Quorvel;
}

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

// "m:ss" with two-digit minutes ("04:07"), "h:mm:ss" from one hour on ("1:02:03").
std::string timestamp(std::uint64_t seconds);

// One meeting of the meetings folder.
struct Saved {
  std::filesystem::path folder;
  bool archived = false;
};

struct MeetingRename {
  std::filesystem::path folder;
  QPointer<QWidget> field;
};

// The meeting notes: the live or opened meeting, the saved meetings and the meeting page. Its
// operations are reached through `Quorvel::notes()`, so that a test's stand-in sees every call.
// Main thread only.
class Meetings final : public Notes {
 public:
  explicit Meetings(Quorvel& root);

  // The meeting rename field confirmed (Enter) or cancelled (Escape).
  void meeting_rename_ended(bool commit);

  // The live or opened meeting, the meetings folder's meetings, a rename in progress.
  std::optional<Meeting>& meeting() { return meeting_; }
  const std::optional<Meeting>& meeting() const { return meeting_; }
  std::vector<Saved>& saved() { return saved_; }
  const std::vector<Saved>& saved() const { return saved_; }
  std::optional<MeetingRename>& meeting_rename() { return meeting_rename_; }
  const std::optional<MeetingRename>& meeting_rename() const { return meeting_rename_; }
  // The meeting page is shown; one-shot requests to focus a field of it and to open it.
  bool& meeting_page() { return meeting_page_; }
  const bool& meeting_page() const { return meeting_page_; }
  bool& meeting_focus_requested() { return meeting_focus_requested_; }
  const bool& meeting_focus_requested() const { return meeting_focus_requested_; }
  bool& meeting_open_requested() { return meeting_open_requested_; }
  const bool& meeting_open_requested() const { return meeting_open_requested_; }

 private:
  void refresh_meetings() override;
  void leave_hidden_meetings() override;
  void meeting_action(meeting::Action action) override;
  void save_meeting_on_quit() override;
  bool meeting_notes_supported() const override;
  void finish_meeting_rename(bool commit) override;

  Quorvel& root_;
  std::optional<Meeting> meeting_;
  std::vector<Saved> saved_;
  std::optional<MeetingRename> meeting_rename_;
  bool meeting_page_ = false;
  bool meeting_focus_requested_ = false;
  bool meeting_open_requested_ = false;
};

}  // namespace quorvel::app::meeting
