#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "agent_records/provider.h"
#include "app/onboarding/action.h"
#include "app/onboarding/check.h"
#include "app/timers.h"
#include "base/error.h"
#include "preferences/preferences.h"
#include "theme/palette.h"

class QWidget;

namespace quorvel::app {
class Shell;
struct Command;
}  // namespace quorvel::app

namespace quorvel::app::onboarding {

class Neighbours;
class Screen;

enum class Step : std::uint8_t { Profile = 0, Connect = 1, Tour = 2 };

// The first-run guide while it is shown.
struct Onboarding {
  Step step = Step::Connect;
  std::uint8_t page = 0;  // of the tour, 0..2
  std::optional<std::string> error;
  std::set<agent::Provider> connected;
  bool checking = false;
  bool replay = false;
  std::optional<agent::Provider> checking_provider;
  // The user's provider: the last one connected.
  std::optional<agent::Provider> selected;
  // The running check: its cancel flag and its number (0 for none); a result whose number is no
  // longer current is dropped.
  CancelFlag cancel;
  std::uint64_t check_task = 0;

  // The guide as a first run starts it, on the connect step.
  static Onboarding connections(const preferences::Preferences& preferences);
  // The tour reopened from the settings.
  static Onboarding replaying();
};

// The skills-bundle setup: running, ready, or failed with a text.
struct Running {};
struct Ready {};
struct Failed {
  std::string text;
};
using FennowSetup = std::variant<Running, Ready, Failed>;

// The agent setup check of the settings page, while it runs or after it failed.
struct ProviderCheck {
  std::optional<std::string> error;
  std::uint64_t task = 0;  // 0 once it has finished
  CancelFlag cancel;
  bool checking = false;
  agent::Provider provider = agent::Provider::Codex;
};

// The provider's install guide.
std::string_view guide_address(agent::Provider provider);
// The status line of the skills setup.
std::string fennow_status_text(const FennowSetup& setup);

// The first run: the guide while it runs, the skills-bundle setup and a running agent check.
// It draws the guide's screen. Main thread only.
class FirstRun final {
 public:
  using Checker = std::function<Result<>(agent::Provider, CancelFlag)>;
  using Installer = std::function<Result<>()>;

  FirstRun(Shell& shell, Neighbours& neighbours);
  ~FirstRun();

  void onboarding_action(onboarding::Action action, std::uint8_t argument);
  void setup_fennow();
  void replay_guide();
  // The guide shows in this state, and goes.
  void show_guide(Onboarding guide);
  void end_guide();

  // The first-run guide; absent once it has finished.
  const std::optional<Onboarding>& onboarding() const { return onboarding_; }
  const FennowSetup& fennow_setup() const { return fennow_setup_; }
  // The skills setup is running.
  bool fennow_setup_running() const { return fennow_setup_task_ != nullptr; }
  const std::optional<ProviderCheck>& provider_check() const { return provider_check_; }

  // Runs a command of the first run's own; false when it stopped early.
  bool run_command(const Command& command);
  // Starts the guide at window creation when the settings say the first run is not done.
  void start_at_launch();
  // Moves the guide to its profile step with the profile form inside it.
  void open_onboarding_profile();
  // The profile step's form stored the first profile: the connect step follows.
  void profile_saved();
  // Checks a provider for the settings page; a success connects it in the settings.
  void check_settings_provider(agent::Provider provider);
  // The guide's screen in `region` brought in line with the state; built on first use.
  void sync_screen(QWidget* region, const theme::Palette& palette);
  Screen* screen() const { return screen_; }

  // Seams for tests: the provider check, the bundle installation (both run on the background
  // pool) and the opening of a guide address, which says whether a browser took it.
  void set_checker(Checker checker) { checker_ = std::move(checker); }
  void set_installer(Installer installer) { installer_ = std::move(installer); }
  void set_url_opener(std::function<bool(std::string_view)> open) { open_url_ = std::move(open); }

 private:
  class ScreenLink;

  void connect(agent::Provider provider);
  void check_done(agent::Provider provider, std::uint64_t task, Result<> result);
  void settings_check_done(agent::Provider provider, std::uint64_t task, Result<> result);
  void next();
  void back();

  Shell& shell_;
  Neighbours& neighbours_;
  std::unique_ptr<ScreenLink> screen_link_;
  std::optional<Onboarding> onboarding_;
  FennowSetup fennow_setup_ = Running{};
  std::unique_ptr<Task> fennow_setup_task_;
  std::optional<ProviderCheck> provider_check_;
  std::uint64_t checks_ = 0;
  std::uint64_t setups_ = 0;
  Checker checker_;
  Installer installer_;
  std::function<bool(std::string_view)> open_url_;
  Screen* screen_ = nullptr;
};

}  // namespace quorvel::app::onboarding
