#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent_records/permissions.h"
#include "agent_records/provider.h"
#include "base/error.h"
#include "connectors/connector.h"
#include "json/read.h"
#include "json/writer.h"
#include "theme/palette.h"

namespace quorvel::preferences {

// Whether the chat history keeps to `comfortable_width_percent` of the width or uses all of it.
enum class ReadingWidth : std::uint8_t { Comfortable, Full };

// How long a chat stays Done before the automatic archive takes it.
enum class ArchiveAfter : std::uint8_t { Off, Day, ThreeDays, Week, Month };

// The wallpaper behind the glass surfaces.
struct Background {
  std::optional<std::filesystem::path> image;  // none: the built-in wallpaper
  bool enabled = false;
  std::uint8_t transparency = 100;  // percent
  std::uint8_t blur = 0;
  bool operator==(const Background&) const = default;
};

// A notification sound: none, one of the two built-in sounds, or the user's own file.
struct Sound {
  enum class Kind : std::uint8_t { Off, Ping, Chime, Custom };
  Kind kind = Kind::Off;
  std::filesystem::path custom;  // the sound file, for Kind::Custom only

  static Sound of(Kind kind) { return {kind, {}}; }
  static Sound file(std::filesystem::path path) { return {Kind::Custom, std::move(path)}; }
  bool operator==(const Sound&) const = default;
};

struct Notifications {
  Sound needs_you = Sound::of(Sound::Kind::Ping);
  Sound completed = Sound::of(Sound::Kind::Chime);
  bool operator==(const Notifications&) const = default;
};

// What new chats of one provider start with; empty texts and none mean no preference.
struct AgentDefaults {
  std::string model;
  std::string effort;
  std::optional<agent::Permissions> permissions;
  bool fast = false;
  bool operator==(const AgentDefaults&) const = default;
};

// The agent that starts one skill of the skills bundle.
struct SkillAgent {
  std::optional<agent::Provider> provider;
  std::string model;
  std::string effort;
  std::optional<agent::Permissions> permissions;
  bool operator==(const SkillAgent&) const = default;
};

// Both members are required in the file.
struct MeetingMicrophone {
  std::string uid;
  std::string name;
  bool operator==(const MeetingMicrophone&) const = default;
};

// The user's settings, `settings.json` in the data folder. A value-initialised record holds every
// default. The root view holds the only live copy, on the main thread.
struct Preferences {
  bool onboarding_complete = false;
  bool onboarding_started = false;
  std::set<agent::Provider> connected_providers;
  std::optional<agent::Provider> connected_provider;
  theme::Theme theme = theme::Theme::Dark;  // stored as "zed"
  std::uint8_t font_size = 14;
  ReadingWidth reading_width = ReadingWidth::Comfortable;
  std::uint8_t comfortable_width_percent = 90;
  bool sidebar = true;
  std::uint16_t sidebar_width = 260;
  std::uint16_t inspector_width = 300;
  bool dock = false;
  // Kept and written back; nothing reads it.
  bool agents = false;
  Background background;
  Notifications notifications;
  ArchiveAfter archive_done_after = ArchiveAfter::Day;
  std::optional<std::filesystem::path> artifacts;
  bool mivok = true;
  std::map<std::string, SkillAgent> skill_agents;
  std::map<agent::Provider, AgentDefaults> agent_defaults;
  std::vector<connectors::Connector> connectors;
  bool meetings = false;
  std::optional<std::filesystem::path> meetings_folder;
  std::set<std::filesystem::path> closed_meetings;
  std::set<std::filesystem::path> expanded_meetings;
  std::string meeting_draft_name;
  bool meeting_screenshots = false;
  std::optional<MeetingMicrophone> meeting_microphone;

  // What `load` does with a file that exists but cannot be read or decoded.
  enum class Unreadable : std::uint8_t {
    // Moves it aside so that no later save replaces it; the error names the kept copy.
    SetAside,
    // Leaves it alone (a reader that never saves).
    Leave,
  };

  // The record in `settings.json`: the defaults when there is no file, else the file read under
  // the strict rules (any fault fails the whole load). Main thread.
  static Result<Preferences> load(Unreadable unreadable = Unreadable::SetAside);
  // Writes the whole record to `settings.json`, creating the data folder. Main thread.
  Result<> save() const;
  // The data folder; computes the path only. Any thread.
  static Result<std::filesystem::path> folder();

  bool operator==(const Preferences&) const = default;
};

// The text of `settings.json` for `preferences`; fails for a path that is not valid UTF-8.
Result<std::string> to_text(const Preferences& preferences);
// Reads the text of `settings.json`.
Result<Preferences> from_text(std::string text);

Result<> read(json::Value value, Background& out);
Result<> read(json::Value value, Sound& out);
Result<> read(json::Value value, Notifications& out);
Result<> read(json::Value value, AgentDefaults& out);
Result<> read(json::Value value, SkillAgent& out);
Result<> read(json::Value value, MeetingMicrophone& out);
Result<> read(json::Value value, Preferences& out);

void write(json::Writer& out, const Background& background);
void write(json::Writer& out, const Sound& sound);
void write(json::Writer& out, const Notifications& notifications);
void write(json::Writer& out, const AgentDefaults& defaults);
void write(json::Writer& out, const SkillAgent& skill);
void write(json::Writer& out, const MeetingMicrophone& microphone);
void write(json::Writer& out, const Preferences& preferences);

}  // namespace quorvel::preferences

namespace quorvel::json {

template <>
struct Enum<preferences::ReadingWidth> {
  static constexpr std::string_view type = "ReadingWidth";
  static constexpr std::array<std::string_view, 2> names = {"Comfortable", "Full"};
};

template <>
struct Enum<preferences::ArchiveAfter> {
  static constexpr std::string_view type = "ArchiveAfter";
  static constexpr std::array<std::string_view, 5> names = {"off", "day", "three_days", "week",
                                                            "month"};
};

}  // namespace quorvel::json
