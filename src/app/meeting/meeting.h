#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "app/timers.h"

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

  bool live() const { return state >= State::Starting && state <= State::Finishing; }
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

}  // namespace quorvel::app::meeting
