/*
 * Turns the settings record into JSON text and back, and keeps that text in one file in the
 * application's data folder. Loading runs from the folder lookup through the file read to
 * from_text, which reaches the Preferences reader and, through it, the readers of the nested
 * records. Saving runs the other way, through to_text and the writers, and ends in an atomic
 * write. Readers and writers are paired by member name, so a name changed on one side must change
 * on the other or the setting no longer survives a save and load. No state is kept here between
 * calls.
 */
#include "preferences/preferences.h"

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/folders.h"

namespace quorvel::preferences {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFile = "settings.json";

// Indexed by Sound::Kind: the reader casts an index to a kind and the writer casts a kind to an
// index. The order must therefore match the enumerators, as "chime" at index 2 matches
// Kind::Chime. Reordering either one alone would change the meaning of stored files.
constexpr std::array<std::string_view, 4> kSoundNames = {"off", "ping", "chime", "custom"};

// Matches the text against the key of each theme in theme::kThemes, so a theme added to that table
// is accepted without a change here. The collected keys also go into the error for an unknown
// name. On failure `out` keeps the value it had.
Result<> read_theme(json::Value value, theme::Theme& out) {
  std::array<std::string_view, theme::kThemes.size()> keys{};
  for (std::size_t i = 0; i < keys.size(); ++i)
    keys[i] = theme::key(theme::kThemes[i]);
  const auto lookup = [&](json::Value name) -> Result<> {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == name.string()) {
        out = theme::kThemes[i];
        return {};
      }
    }
    return fail(name.error(json::unknown_variant(name.string(), keys)));
  };
  // The type is checked first because lookup takes the value's string at once.
  if (value.is_string())
    return lookup(value);
  return fail(value.error(json::invalid_type(value, "enum Theme")));
}

Result<fs::path> data_folder() {
  auto folder = folders::quorvel_data();
  if (!folder)
    return fail("Could not locate the application settings folder");
  return folder;
}

}  // namespace

// Resetting `out` first means that members absent from the file end up with their defaults, not
// with what the caller's object held before. The other record readers below do the same.
Result<> read(json::Value value, Background& out) {
  out = Background{};
  return json::ObjectReader("Background")
      .optional("image", out.image)
      .optional("enabled", out.enabled)
      .optional("transparency", out.transparency)
      .optional("blur", out.blur)
      .read_from(value);
}

// A name alone, or the user's own file as {"custom": path}.
Result<> read(json::Value value, Sound& out) {
  // Gives the position of a name in kSoundNames, which is also its Sound::Kind. It serves both the
  // plain string form and the key of the object form.
  const auto named = [&](json::Value name) -> Result<std::size_t> {
    for (std::size_t i = 0; i < kSoundNames.size(); ++i) {
      if (kSoundNames[i] == name.string())
        return i;
    }
    return fail(name.error(json::unknown_variant(name.string(), kSoundNames)));
  };
  const auto custom = static_cast<std::size_t>(Sound::Kind::Custom);
  if (value.is_string()) {
    auto index = named(value);
    if (!index)
      return fail(std::move(index.error()));
    // "custom" needs a path, so the bare string is refused although the name itself is known.
    if (*index == custom)
      return fail(value.error("invalid type: unit variant, expected newtype variant"));
    out = Sound::of(static_cast<Sound::Kind>(*index));
    return {};
  }
  if (value.is_object()) {
    // The single key selects the kind, so {} and an object with two keys both fail. The check also
    // has to come before the first member is dereferenced below.
    if (value.size() != 1)
      return fail(value.error(json::invalid_value(value, "map with a single key")));
    const json::Member member = *value.members().begin();
    auto index = named(member.key());
    if (!index)
      return fail(std::move(index.error()));
    // A built-in sound may also be written as an object if its value is null: {"ping": null} reads
    // as Ping, while {"ping": 1} fails.
    if (*index != custom) {
      if (!member.value().is_null())
        return fail(member.value().error(json::invalid_type(member.value(), "unit variant")));
      out = Sound::of(static_cast<Sound::Kind>(*index));
      return {};
    }
    // The path is read into a local, so a failure here returns before `out` is assigned.
    fs::path path;
    if (auto done = json::read(member.value(), path); !done)
      return done;
    out = Sound::file(std::move(path));
    return {};
  }
  return fail(value.error(json::invalid_type(value, "enum Sound")));
}

Result<> read(json::Value value, Notifications& out) {
  out = Notifications{};
  return json::ObjectReader("Notifications")
      .optional("needs_you", out.needs_you)
      .optional("completed", out.completed)
      .read_from(value);
}

Result<> read(json::Value value, AgentDefaults& out) {
  out = AgentDefaults{};
  return json::ObjectReader("AgentDefaults")
      .optional("model", out.model)
      .optional("effort", out.effort)
      .optional("permissions", out.permissions)
      .optional("fast", out.fast)
      .read_from(value);
}

Result<> read(json::Value value, SkillAgent& out) {
  out = SkillAgent{};
  return json::ObjectReader("SkillAgent")
      .optional("provider", out.provider)
      .optional("model", out.model)
      .optional("effort", out.effort)
      .optional("permissions", out.permissions)
      .read_from(value);
}

// Unlike the other records here, a missing member is an error, so a microphone is never read with
// only one of its two texts present in the file.
Result<> read(json::Value value, MeetingMicrophone& out) {
  out = MeetingMicrophone{};
  return json::ObjectReader("MeetingMicrophone")
      .required("uid", out.uid)
      .required("name", out.name)
      .read_from(value);
}

Result<> read(json::Value value, Preferences& out) {
  out = Preferences{};
  // The two maps keep the value read last for a repeated key, unlike the record's own members.
  const auto later_wins = [](auto& map) {
    // The returned reader holds a reference to the map, which is a member of `out` and so outlives
    // the read_from call that uses it.
    return [&map](json::Value entry) { return json::read(entry, map); };
  };
  return json::ObjectReader("Preferences")
      .optional("onboarding_complete", out.onboarding_complete)
      .optional("onboarding_started", out.onboarding_started)
      .optional("connected_providers", out.connected_providers)
      .optional("connected_provider", out.connected_provider)
      .optional_with("theme", [&out](json::Value field) { return read_theme(field, out.theme); })
      .optional("font_size", out.font_size)
      .optional("reading_width", out.reading_width)
      .optional("comfortable_width_percent", out.comfortable_width_percent)
      .optional("sidebar", out.sidebar)
      .optional("sidebar_width", out.sidebar_width)
      .optional("inspector_width", out.inspector_width)
      .optional("dock", out.dock)
      .optional("agents", out.agents)
      .optional("background", out.background)
      .optional("notifications", out.notifications)
      .optional("archive_done_after", out.archive_done_after)
      .optional("artifacts", out.artifacts)
      .optional("mivok", out.mivok)
      .optional_with("skill_agents", later_wins(out.skill_agents))
      .optional_with("agent_defaults", later_wins(out.agent_defaults))
      .optional("connectors", out.connectors)
      .optional("meetings", out.meetings)
      .optional("meetings_folder", out.meetings_folder)
      .optional("closed_meetings", out.closed_meetings)
      .optional("expanded_meetings", out.expanded_meetings)
      .optional("meeting_draft_name", out.meeting_draft_name)
      .optional("meeting_screenshots", out.meeting_screenshots)
      .optional("meeting_microphone", out.meeting_microphone)
      .read_from(value);
}

void write(json::Writer& out, const Background& background) {
  out.begin_object();
  out.member("image", background.image);
  out.member("enabled", background.enabled);
  out.member("transparency", background.transparency);
  out.member("blur", background.blur);
  out.end_object();
}

// Mirrors the two accepted forms: Kind::Ping becomes "ping", and a custom sound becomes an object
// with the path under "custom". The path is written for Kind::Custom only.
void write(json::Writer& out, const Sound& sound) {
  if (sound.kind != Sound::Kind::Custom) {
    out.string(kSoundNames[static_cast<std::size_t>(sound.kind)]);
    return;
  }
  out.begin_object();
  out.member("custom", sound.custom);
  out.end_object();
}

void write(json::Writer& out, const Notifications& notifications) {
  out.begin_object();
  out.member("needs_you", notifications.needs_you);
  out.member("completed", notifications.completed);
  out.end_object();
}

void write(json::Writer& out, const AgentDefaults& defaults) {
  out.begin_object();
  out.member("model", defaults.model);
  out.member("effort", defaults.effort);
  out.member("permissions", defaults.permissions);
  out.member("fast", defaults.fast);
  out.end_object();
}

void write(json::Writer& out, const SkillAgent& skill) {
  out.begin_object();
  out.member("provider", skill.provider);
  out.member("model", skill.model);
  out.member("effort", skill.effort);
  out.member("permissions", skill.permissions);
  out.end_object();
}

void write(json::Writer& out, const MeetingMicrophone& microphone) {
  out.begin_object();
  out.member("uid", microphone.uid);
  out.member("name", microphone.name);
  out.end_object();
}

// Members are written even when they equal their defaults, so a later change of a default does not
// alter settings already saved.
void write(json::Writer& out, const Preferences& p) {
  out.begin_object();
  out.member("onboarding_complete", p.onboarding_complete);
  out.member("onboarding_started", p.onboarding_started);
  out.member("connected_providers", p.connected_providers);
  out.member("connected_provider", p.connected_provider);
  // The theme is stored by its key, the same text that read_theme compares against.
  out.member("theme", theme::key(p.theme));
  out.member("font_size", p.font_size);
  out.member("reading_width", p.reading_width);
  out.member("comfortable_width_percent", p.comfortable_width_percent);
  out.member("sidebar", p.sidebar);
  out.member("sidebar_width", p.sidebar_width);
  out.member("inspector_width", p.inspector_width);
  out.member("dock", p.dock);
  out.member("agents", p.agents);
  out.member("background", p.background);
  out.member("notifications", p.notifications);
  out.member("archive_done_after", p.archive_done_after);
  out.member("artifacts", p.artifacts);
  out.member("mivok", p.mivok);
  out.member("skill_agents", p.skill_agents);
  out.member("agent_defaults", p.agent_defaults);
  out.member("connectors", p.connectors);
  out.member("meetings", p.meetings);
  out.member("meetings_folder", p.meetings_folder);
  out.member("closed_meetings", p.closed_meetings);
  out.member("expanded_meetings", p.expanded_meetings);
  out.member("meeting_draft_name", p.meeting_draft_name);
  out.member("meeting_screenshots", p.meeting_screenshots);
  out.member("meeting_microphone", p.meeting_microphone);
  out.end_object();
}

Result<std::string> to_text(const Preferences& preferences) {
  return json::to_text(preferences, json::Style::Pretty);
}

Result<Preferences> from_text(std::string text) {
  return json::parse_as<Preferences>(std::move(text));
}

Result<fs::path> Preferences::folder() {
  return data_folder();
}

// A failed folder lookup returns directly, since there is no file yet to set aside. Read and
// decode failures both go through `refuse`.
Result<Preferences> Preferences::load(Unreadable unreadable) {
  auto folder = data_folder();
  if (!folder)
    return fail(std::move(folder.error()));
  const fs::path file = *folder / kFile;
  // With SetAside the error is replaced by the one from keep_unreadable; with Leave the original
  // error is passed on and the file is not touched.
  const auto refuse = [&](Error error) {
    if (unreadable == Unreadable::SetAside)
      error = keep_unreadable(file, error);
    return fail(std::move(error));
  };
  auto text = read_if_exists(file);
  if (!text)
    return refuse(std::move(text.error()));
  // The outer result reports a failed read, while the inner optional is empty when no file exists.
  // A first start therefore yields defaults, not an error. A file that exists but is empty still
  // goes to from_text.
  if (!*text)
    return Preferences{};
  auto record = from_text(std::move(**text));
  if (!record)
    return refuse(std::move(record.error()));
  return record;
}

Result<> Preferences::save() const {
  auto folder = data_folder();
  if (!folder)
    return fail(std::move(folder.error()));
  // The folder has to exist before the write below, as data_folder does not create it.
  if (auto made = create_private_folder(*folder); !made)
    return made;
  // The whole text is built before the file is touched, so a record that cannot be encoded leaves
  // the earlier settings in place.
  auto text = to_text(*this);
  if (!text)
    return fail(std::move(text.error()));
  // Through a temporary file, so that a write stopped half way keeps the earlier settings.
  return atomic_write(*folder / kFile, *text);
}

}  // namespace quorvel::preferences
