#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/settings/action.h"
#include "app/settings/health.h"
#include "app/settings/section.h"
#include "app/settings/skills.h"
#include "app/settings/usage/usage.h"
#include "sounds/sounds.h"

namespace quorvel::agent {
struct Model;
}
namespace quorvel::preferences {
struct Sound;
}
namespace quorvel::widgets {
enum Slider : std::uint8_t;
}

namespace quorvel::app {
class Shell;
class Task;
struct Command;
}  // namespace quorvel::app

namespace quorvel::app::settings {

class Neighbours;

// A chooser of the skill agents and the new-chat defaults: whose record it edits (a provider's
// defaults, by the provider's number, or the selected skill's agent) and which of its values.
struct Chooser {
  static constexpr std::uint8_t kSkill = 4;
  enum class Kind : std::uint8_t { Agent = 0, Model = 1, Reasoning = 2, Permission = 3 };
  std::uint8_t target = kSkill;
  Kind kind = Kind::Agent;
  bool operator==(const Chooser&) const = default;
};

// The per-section state of the settings page; it lives as long as the window, so closing the
// settings tab keeps it.
struct State {
  // Absent while the machine-health page is not sampling; else its record or why it has none.
  std::optional<std::variant<health::Health, std::string>> health;
  // The last failure of a notification sound, until a sound is stored.
  std::optional<std::string> sound_notice;
  std::uint64_t health_runs = 0;
  std::size_t selected_skill = 0;
  std::optional<Chooser> open_chooser;
  bool theme_menu_open = false;
};

// The settings tab: the shown section, its sections' state and the settings actions. Main
// thread only.
class Settings final {
 public:
  Settings(Shell& shell, Neighbours& neighbours);
  ~Settings();

  void open_settings_page();
  // Carries out one settings action, then redraws.
  void settings_action(const SettingsAction& action);
  // Starts or ends the work of the section on screen; run after every command that may change
  // the pane layout.
  void sync_settings();
  void hand_off_update();
  void watch_updates();
  // Runs a command of the settings' own; false when it stopped early.
  bool run_command(const Command& command);
  void show_section(Section section) { section_ = section; }
  void close_theme_menu() { state_.theme_menu_open = false; }
  // A slider of the Appearance section moved: the window stores the value and redraws.
  void set_slider(widgets::Slider slider, std::uint8_t value);

  // Plays the sound chosen for the event on the background pool; a failure goes to the
  // sound notice.
  void play_sound(sounds::SoundEvent event);
  // Stores the event's sound, clears the sound notice and saves the settings.
  void set_sound(sounds::SoundEvent event, const preferences::Sound& sound);
  // The folder picker of the artifact location; its answer is stored and saved.
  void choose_artifacts();

  // The skill agents and new-chat defaults. A target is a provider's number, or
  // `Chooser::kSkill` for the selected skill.
  // The model of the provider's catalogue for `id` (the default model for an empty one).
  const agent::Model* skill_model(agent::Provider provider, std::string_view id) const;
  skills::Record skill_setup() const;
  skills::Record setup(std::uint8_t target) const;
  std::vector<skills::Entry> skill_choices(const skills::Record& record, Chooser::Kind kind) const;

  const State& state() const { return state_; }
  Section section() const { return section_; }
  const Neighbours& neighbours() const { return neighbours_; }
  Shell& shell() const { return shell_; }
  // The Usage section's plan limits and token scan.
  usage::Usage& usage() { return usage_; }
  const usage::Usage& usage() const { return usage_; }

 private:
  void sync_health();
  void health_tick(std::uint64_t generation);
  void choose_sound(sounds::SoundEvent event);
  void sound_chosen(sounds::SoundEvent event, const std::filesystem::path& picked);
  void set_archive_delay(std::uint8_t value);
  void select_skill(std::uint64_t index);
  void toggle_chooser(Chooser chooser);
  void choose_row(std::uint64_t row);
  void reset(std::uint8_t target);
  void toggle_fast(std::uint8_t provider);
  // Stores `record` for the target, dropping an all-default entry, and saves.
  void store(std::uint8_t target, const skills::Record& record, bool fast);

  Shell& shell_;
  Neighbours& neighbours_;
  State state_;
  Section section_ = Section::Appearance;
  // The waiting refresh of each sampling run; a run whose record is gone ends at its next tick.
  std::map<std::uint64_t, std::unique_ptr<Task>> health_ticks_;
  usage::Usage usage_;
};

}  // namespace quorvel::app::settings
