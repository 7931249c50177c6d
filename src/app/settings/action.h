#pragma once

#include <cstdint>

namespace quorvel::app::settings {

// What a settings control asks for: a code and its operands, up to two small values (an event,
// a sound choice, a provider, an archive delay, a chooser's target or kind) and one position in
// a list. `Settings::settings_action` hands each code to the section that owns its effect.
struct SettingsAction {
  enum class Code : std::uint8_t {
    CheckUpdates = 0,
    OpenDownload = 1,
    RestartToUpdate = 2,
    SetSound = 3,     // first: the choice (a `Sound::Kind` other than custom); second: event
    ChooseSound = 4,  // first: the event
    PlaySound = 5,    // first: the event
    RefreshUsage = 6,
    ChooseUsageMonth = 7,  // position: the month in the recent months
    SetArchiveDelay = 8,   // first: an `ArchiveAfter`
    ChooseArtifacts = 9,
    ClearArtifacts = 10,
    ToggleCodeLookups = 11,
    SelectSkill = 12,    // position: the skill
    ToggleChooser = 13,  // first: the target; second: the kind
    ChooseRow = 14,      // position: the row of the open menu
    Reset = 15,          // first: the target
    ToggleThemeMenu = 16,
    ToggleFast = 17,  // first: the provider
    AddAtlassianConnector = 18,
    AddTypedConnector = 19,
    RefreshConnectors = 20,
    ConnectConnector = 21,  // first: the provider; position: the connector
    CancelSignIn = 22,      // first: the provider; position: the connector
    Disconnect = 23,        // first: the provider; position: the connector
    CheckAgain = 24,        // first: the provider; position: the connector
    RemoveConnector = 25,   // position: the connector
    KeepConnector = 26,
  };

  Code code = Code::CheckUpdates;
  std::uint8_t first = 0;
  std::uint8_t second = 0;
  std::uint64_t position = 0;

  bool operator==(const SettingsAction&) const = default;
};

}  // namespace quorvel::app::settings
