/*
 * Carries out the settings actions and keeps the work behind the shown section running.
 * settings_action switches on the action's code, changes the saved preferences or the in-memory
 * state, and ends with a redraw. A preference change is edited through the shell first and saved
 * after. Answers from the dialogs and the sound job arrive in callbacks, which ask for their own
 * redraw. sync_settings compares the shown section with the pane layout to start or drop the
 * machine-health sampling, whose timer ticks carry a run number so that a tick of an ended run
 * stops by itself.
 */
#include "app/settings/settings.h"

#include <chrono>

#include <QPointer>
#include <QWidget>

#include "app/dialogs.h"
#include "app/settings/neighbours.h"
#include "app/shell.h"
#include "app/timers.h"
#include "base/folders.h"
#include "layout/layout.h"
#include "preferences/preferences.h"
#include "ui/background/job.h"

namespace quorvel::app::settings {

namespace {

constexpr std::chrono::milliseconds kHealthRefresh{2000};

// Returns a reference into the preferences, so that set_sound can assign the new sound in place.
preferences::Sound& sound_of(preferences::Preferences& settings, sounds::SoundEvent event) {
  return event == sounds::SoundEvent::Completed ? settings.notifications.completed
                                                : settings.notifications.needs_you;
}

// 1 means Completed; any other number, 0 and 7 alike, falls to NeedsYou, so no value is refused.
sounds::SoundEvent event_of(std::uint8_t value) {
  return value == 1 ? sounds::SoundEvent::Completed : sounds::SoundEvent::NeedsYou;
}

}  // namespace

bool settings_showing(const layout::Layout& layout) {
  // The index is checked before the tab is read, so a focused pane without tabs counts as not
  // showing settings. So does a focus id that no pane has.
  for (const layout::Pane* pane : layout.root.panes())
    if (pane->id == layout.active_pane)
      return pane->active < pane->tabs.size() &&
             pane->tabs[pane->active].kind == layout::ViewKind::Settings;
  return false;
}

// Gives the record on success and a readable message on failure; sync_health stores either one as
// it comes.
std::variant<health::Health, std::string> health::Health::make(std::uint64_t generation) {
  auto machine = quorvel::health::Machine::open();
  if (!machine)
    return "Could not read this computer\u2019s status: " + machine.error().text();
  return Health{std::move(*machine), std::nullopt, generation};
}

void health::Health::refresh() {
  machine.refresh_cpu();
  machine.refresh_memory();
  machine.refresh_disks();
  // Read after the refreshes above, so that the figure belongs to the sample just taken.
  cpu = machine.cpu_usage();
}

Settings::Settings(Shell& shell, Neighbours& neighbours)
    : shell_(shell), neighbours_(neighbours), usage_(shell) {}

// Defined here because the header only declares Task, and destroying the waiting ticks needs the
// complete type.
Settings::~Settings() = default;

void Settings::open_settings_page() {
  neighbours_.open_settings_tab();
}

void Settings::settings_action(const SettingsAction& action) {
  using Code = SettingsAction::Code;
  switch (action.code) {
    case Code::SetSound: {
      using Kind = preferences::Sound::Kind;
      // The number is checked before the cast: a kind above Chime is dropped and the stored sound
      // stays.
      if (action.first <= static_cast<std::uint8_t>(Kind::Chime))
        set_sound(event_of(action.second), preferences::Sound::of(static_cast<Kind>(action.first)));
      break;
    }
    case Code::ChooseSound:
      choose_sound(event_of(action.first));
      break;
    case Code::PlaySound:
      play_sound(event_of(action.first));
      break;
    case Code::SetArchiveDelay:
      set_archive_delay(action.first);
      break;
    case Code::ChooseArtifacts:
      choose_artifacts();
      break;
    case Code::ClearArtifacts:
      shell_.edit_preferences().artifacts.reset();
      shell_.save_preferences();
      break;
    case Code::ToggleCodeLookups:
      shell_.edit_preferences().mivok = !shell_.preferences().mivok;
      shell_.save_preferences();
      break;
    case Code::ToggleThemeMenu:
      state_.theme_menu_open = !state_.theme_menu_open;
      break;
    case Code::SelectSkill:
      select_skill(action.position);
      break;
    case Code::ToggleChooser:
      // Targets 0 to 3 stand for providers and 4 for the selected skill; a pair outside these
      // ranges opens nothing.
      if (action.first <= Chooser::kSkill &&
          action.second <= static_cast<std::uint8_t>(Chooser::Kind::Permission))
        toggle_chooser({action.first, static_cast<Chooser::Kind>(action.second)});
      break;
    case Code::ChooseRow:
      choose_row(action.position);
      break;
    case Code::Reset:
      reset(action.first);
      break;
    case Code::ToggleFast:
      toggle_fast(action.first);
      break;
    case Code::RefreshUsage:
      usage_.refresh_usage();
      break;
    case Code::ChooseUsageMonth:
      usage_.choose_month(action.position);
      break;
    // The update and connector codes come with their sections; until then they redraw.
    case Code::CheckUpdates:
    case Code::OpenDownload:
    case Code::RestartToUpdate:
    case Code::AddAtlassianConnector:
    case Code::AddTypedConnector:
    case Code::RefreshConnectors:
    case Code::ConnectConnector:
    case Code::CancelSignIn:
    case Code::Disconnect:
    case Code::CheckAgain:
    case Code::RemoveConnector:
    case Code::KeepConnector:
      break;
  }
  // Reached by every code, even when its values were refused, so the helpers called above need no
  // redraw for what they change directly.
  shell_.notify();
}

void Settings::set_slider(widgets::Slider slider, std::uint8_t value) {
  neighbours_.set_slider(slider, value);
}

void Settings::set_archive_delay(std::uint8_t value) {
  if (value > static_cast<std::uint8_t>(preferences::ArchiveAfter::Month))
    return;
  shell_.edit_preferences().archive_done_after = static_cast<preferences::ArchiveAfter>(value);
  shell_.save_preferences();
  // Applies the new delay at once instead of waiting for a later check; the workspace is written
  // only when this reports true.
  if (neighbours_.archive_done_agents(shell_.now()))
    shell_.persist_workspace();
}

void Settings::choose_artifacts() {
  FolderRequest request;
  request.title = QStringLiteral("Choose artifact location");
  request.object_name = QStringLiteral("choose-artifacts-prompt");
  // The answer may come after the window is gone. The QPointer is null then, and the callback has
  // to test it before it touches the settings.
  QPointer<QWidget> window = shell_.window();
  shell_.dialogs().folders->ask(shell_.window(), request, [this, window](FolderAnswer answer) {
    if (!window || answer.kind != FolderAnswer::Kind::Folders || answer.folders.empty())
      return;
    shell_.edit_preferences().artifacts = answer.folders.front();
    shell_.save_preferences();
    shell_.notify();
  });
}

void Settings::sync_settings() {
  sync_health();
  if (section_ == Section::Usage && settings_showing(neighbours_.pane_layout()))
    usage_.shown();
}

void Settings::sync_health() {
  const bool shown =
      section_ == Section::MachineHealth && settings_showing(neighbours_.pane_layout());
  if (!shown) {
    state_.health.reset();
    return;
  }
  // A stored failure message counts as present too, so a machine that could not be opened is not
  // tried again until the section has been left.
  if (state_.health)
    return;
  // Leaving the section and coming back within two seconds starts run 2 while the tick of run 1
  // still waits. That tick finds generation 2 in the record and ends, so one record is not
  // refreshed by two runs.
  const std::uint64_t generation = ++state_.health_runs;
  state_.health = health::Health::make(generation);
  health_ticks_[generation] =
      shell_.timers().after(kHealthRefresh, [this, generation] { health_tick(generation); });
}

void Settings::health_tick(std::uint64_t generation) {
  auto* record = state_.health ? std::get_if<health::Health>(&*state_.health) : nullptr;
  if (!record || record->generation != generation) {
    health_ticks_.erase(generation);
    return;
  }
  record->refresh();
  shell_.notify();
  health_ticks_[generation] =
      shell_.timers().after(kHealthRefresh, [this, generation] { health_tick(generation); });
}

void Settings::play_sound(sounds::SoundEvent event) {
  const preferences::Notifications& chosen = shell_.preferences().notifications;
  const preferences::Sound& sound =
      event == sounds::SoundEvent::Completed ? chosen.completed : chosen.needs_you;
  if (sound.kind == preferences::Sound::Kind::Off)
    return;
  const auto caches = folders::cache_home();
  auto file = sounds::sound_file(sound, caches ? std::optional(*caches) : std::nullopt);
  if (!file) {
    state_.sound_notice = file.error().text();
    shell_.notify();
    return;
  }
  // A sound may resolve to no file without an error; then there is nothing to play and no notice
  // to show.
  if (!*file)
    return;
  // The job gets its own copy of the path and touches no settings state; the notice is written in
  // the second callback.
  background::run_job(
      shell_.window(), [path = **file] { return sounds::play(path); },
      [this](Result<> played) {
        if (played)
          return;
        state_.sound_notice = played.error().text();
        shell_.notify();
      });
}

void Settings::set_sound(sounds::SoundEvent event, const preferences::Sound& sound) {
  sound_of(shell_.edit_preferences(), event) = sound;
  state_.sound_notice.reset();
  shell_.save_preferences();
}

void Settings::choose_sound(sounds::SoundEvent event) {
  QPointer<QWidget> window = shell_.window();
  shell_.dialogs().pictures->ask(
      shell_.window(), QStringLiteral("Choose sound"), [this, window, event](PictureAnswer answer) {
        if (!window)
          return;
        // Three outcomes: an error becomes the notice, an empty answer leaves everything as it
        // was, and a path goes on to sound_chosen.
        if (!answer)
          state_.sound_notice = "Could not open the sound: " + answer.error().text();
        else if (*answer)
          sound_chosen(event, **answer);
        shell_.notify();
      });
}

void Settings::sound_chosen(sounds::SoundEvent event, const std::filesystem::path& picked) {
  auto data = preferences::Preferences::folder();
  if (!data) {
    state_.sound_notice = data.error().text();
    return;
  }
  // The preference keeps what the import returns, not the picked path, and is changed only once
  // the import has succeeded.
  auto copy = sounds::import(picked, *data / "sounds", event);
  if (!copy) {
    state_.sound_notice = copy.error().text();
    return;
  }
  preferences::Sound custom = preferences::Sound::of(preferences::Sound::Kind::Custom);
  custom.custom = *copy;
  set_sound(event, custom);
  // Comes after set_sound, which clears the notice; in the other order a failure reported straight
  // away by play_sound would be wiped.
  play_sound(event);
}

// The entry points below wait on the updater.

void Settings::hand_off_update() {}
void Settings::watch_updates() {}

}  // namespace quorvel::app::settings
