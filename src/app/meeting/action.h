#pragma once

#include <cstdint>
#include <optional>

namespace quorvel::app::meeting {

// One meeting action, run by the window's meeting command. The codes are fixed: the views and
// the shell send them.
struct MeetingAction {
  enum class Code : std::uint8_t {
    Open = 0,
    Board = 1,
    Show = 2,
    Close = 3,
    Start = 4,
    Stop = 5,
    Save = 6,
    OpenNotes = 7,
    Enhance = 8,
    TogglePlanMenu = 9,
    Plan = 10,
    New = 11,
    OpenSaved = 12,
    ToggleExpanded = 13,
    CloseSaved = 14,
    Rename = 15,
    RenameInSidebar = 16,
    Delete = 17,
    SetArchived = 18,
    ToggleNotes = 19,
    ChooseFolder = 20,
    TogglePicker = 21,
    ChooseMicrophone = 22,
    ChooseScreen = 23,
    Screenshot = 24,
    ToggleEditing = 25,
    DismissError = 26,
    OpenCorrections = 27,
    ToggleMute = 28,
  };
  enum class Picker : std::uint8_t { Microphone, Screen };
  enum class ScreenList : std::uint8_t { Displays, Windows, Off };

  Code code = Code::Open;
  // An index into the meetings list (or, for `ChooseMicrophone` and `ChooseScreen`, into the
  // listed sources; none for the default microphone), or the workspace id of `Plan`.
  std::optional<std::uint64_t> value;
  // `SetArchived`: archive (true) or unarchive.
  bool archived = false;
  Picker picker = Picker::Microphone;
  ScreenList list = ScreenList::Off;

  bool operator==(const MeetingAction&) const = default;
};

}  // namespace quorvel::app::meeting
