/*
 * Keeps the state of the first-run guide, the skills setup and the settings page's provider check,
 * and moves it on as buttons are pressed and background jobs finish. Button presses enter through
 * onboarding_action, which does nothing without a guide. Each job reports back with the number it
 * was started under, and a result whose number is no longer current changes no state. State
 * changes are followed by shell_.notify(), and sync_screen shows or hides the screen, which reads
 * the state back through ScreenLink.
 */
#include "app/onboarding/onboarding.h"

#include <QDesktopServices>
#include <QUrl>

#include <fmt/format.h>

#include "app/onboarding/neighbours.h"
#include "app/onboarding/screen.h"
#include "app/shell.h"
#include "base/utf8.h"
#include "orchestration/install.h"
#include "profile/profile.h"
#include "ui/background/job.h"

namespace quorvel::app {

namespace onboarding {

namespace {

// Marks a running skills setup; its result comes back through the background job.
struct SetupRunning final : Task {};

bool blank(std::string_view text) {
  return utf8::trim(text).empty();
}

// An error line speaks of the step it was raised on, and leaves the screen with it.
void go_to(Onboarding& guide, Step step, int page) {
  guide.step = step;
  // The page comes in as an int so that callers can pass `page + 1` or `page - 1`. They must keep
  // it within 0 to 2, as the cast would turn -1 into 255.
  guide.page = static_cast<std::uint8_t>(page);
  guide.error.reset();
}

}  // namespace

Onboarding Onboarding::connections(const preferences::Preferences& preferences) {
  Onboarding out;
  out.step = Step::Connect;
  out.connected = preferences.connected_providers;
  // The single stored provider joins the set as well, so `selected`, when present, is in
  // `connected` even if the stored set lacks it.
  if (preferences.connected_provider)
    out.connected.insert(*preferences.connected_provider);
  out.selected = preferences.connected_provider;
  return out;
}

// The other fields keep their defaults. No provider is listed, but with `replay` set next()
// neither asks for one nor writes the preferences. Check number 0 matches no started check, since
// those count from 1, so a result from before the replay is dropped.
Onboarding Onboarding::replaying() {
  Onboarding out;
  out.step = Step::Tour;
  out.page = 0;
  out.replay = true;
  return out;
}

std::string_view guide_address(agent::Provider provider) {
  switch (provider) {
    case agent::Provider::Codex:
      return "https://developers.openai.com/codex/cli";
    case agent::Provider::Cursor:
      return "https://docs.x.ai/docs/grok-build";
    case agent::Provider::Claude:
      return "https://docs.anthropic.com/en/docs/claude-code/setup";
    case agent::Provider::Antigravity:
      return "https://antigravity.google/docs";
  }
  return {};
}

std::string fennow_status_text(const FennowSetup& setup) {
  if (std::holds_alternative<Ready>(setup))
    return "Fennow skills are ready.";
  if (const auto* failed = std::get_if<Failed>(&setup))
    return fmt::format("Fennow setup couldn't finish. {}", failed->text);
  return "Setting up Fennow skills…";
}

// The guide's screen reads the guide and reaches the window through the first run.
class FirstRun::ScreenLink final : public ScreenHost {
 public:
  explicit ScreenLink(FirstRun& first_run) : first_run_(first_run) {}

  void execute(const Command& command) override { window().execute(command); }
  void on_activate(widgets::Control* control, Command command) override {
    window().on_activate(control, std::move(command));
  }
  void on_activate(QWidget* element, Command command) override {
    window().on_activate(element, std::move(command));
  }
  void tooltip(QWidget* anchor, const QString& text) override { window().tooltip(anchor, text); }
  std::uint8_t font_size() const override { return window().font_size(); }
  const std::optional<Onboarding>& onboarding() const override { return first_run_.onboarding_; }
  const FennowSetup& fennow_setup() const override { return first_run_.fennow_setup_; }
  QWidget* profile_form(QWidget* parent) override {
    return first_run_.neighbours_.profile_form(parent);
  }
  void focus_active() override { first_run_.shell_.focus_active(); }

 private:
  Host& window() const { return first_run_.neighbours_.host(); }

  FirstRun& first_run_;
};

// ScreenLink receives `*this` while this object is still being built, which works because its
// constructor only stores the reference.
FirstRun::FirstRun(Shell& shell, Neighbours& neighbours)
    : shell_(shell),
      neighbours_(neighbours),
      screen_link_(std::make_unique<ScreenLink>(*this)),
      checker_([](agent::Provider provider, CancelFlag cancel) {
        return check_provider(provider, cancel);
      }),
      installer_([] { return orchestration::install::ensure(); }),
      open_url_([](std::string_view address) {
        return QDesktopServices::openUrl(QUrl(QString::fromUtf8(address.data(), address.size())));
      }) {}

// The jobs hold their own shared copies of these flags, so a flag set here still reaches its job
// after this object is gone.
FirstRun::~FirstRun() {
  // A check still running gives up at once instead of holding the pool for its 45 s.
  if (onboarding_ && onboarding_->cancel)
    onboarding_->cancel->store(true);
  if (provider_check_ && provider_check_->cancel)
    provider_check_->cancel->store(true);
}

void FirstRun::show_guide(Onboarding guide) {
  onboarding_ = std::move(guide);
  shell_.notify();
}

void FirstRun::end_guide() {
  onboarding_.reset();
  shell_.notify();
}

void FirstRun::start_at_launch() {
  preferences::Preferences& preferences = shell_.edit_preferences();
  if (preferences.onboarding_complete)
    return;
  const bool name_blank = blank(neighbours_.profile().name);
  // A user who has a name or a workspace and never began the guide is left alone. Once
  // `onboarding_started` is stored, the guide comes back at launch until `onboarding_complete` is
  // set, even if a name has been entered by then.
  const bool fresh = name_blank && neighbours_.no_workspaces();
  if (!preferences.onboarding_started && !fresh)
    return;
  show_guide(Onboarding::connections(preferences));
  preferences.onboarding_started = true;
  shell_.save_preferences();
  if (name_blank)
    open_onboarding_profile();
}

void FirstRun::open_onboarding_profile() {
  if (!onboarding_)
    return;
  onboarding_->step = Step::Profile;
  neighbours_.open_profile_inline();
  shell_.notify();
}

void FirstRun::profile_saved() {
  if (!onboarding_ || onboarding_->step != Step::Profile)
    return;
  onboarding_->step = Step::Connect;
  shell_.notify();
}

void FirstRun::onboarding_action(onboarding::Action action, std::uint8_t argument) {
  if (!onboarding_)
    return;
  switch (action) {
    case Action::Connect:
      if (argument < agent::kProviders.size())
        connect(agent::kProviders[argument]);
      break;
    case Action::OpenGuide:
      if (argument < agent::kProviders.size()) {
        const agent::Provider provider = agent::kProviders[argument];
        const std::string_view address = guide_address(provider);
        // Without a desktop browser the address is all the user gets, so it goes on screen.
        if (!open_url_(address))
          onboarding_->error = fmt::format("Could not open a browser. The {} setup guide is at {}",
                                           agent::display_name(provider), address);
      }
      break;
    case Action::CancelCheck:
      // The state is cleared at once, without waiting for the job. If that job was number 3, its
      // result later finds check_task at 0 and is dropped, so "Connection cancelled." does not
      // reach the error line.
      if (onboarding_->checking) {
        if (onboarding_->cancel)
          onboarding_->cancel->store(true);
        onboarding_->cancel.reset();
        onboarding_->check_task = 0;
        onboarding_->checking = false;
        onboarding_->checking_provider.reset();
        onboarding_->error.reset();
      }
      break;
    case Action::Next:
      next();
      return;
    case Action::Back:
      back();
      break;
  }
  shell_.notify();
}

void FirstRun::connect(agent::Provider provider) {
  Onboarding& guide = *onboarding_;
  // The guide runs one check at a time and does not check a connected provider again. The caller
  // has already made sure that a guide is present.
  if (guide.step != Step::Connect || guide.checking || guide.connected.contains(provider))
    return;
  guide.checking_provider = provider;
  guide.checking = true;
  guide.error.reset();
  // A new flag for the new check; the previous check, if any, was already let go.
  guide.cancel = std::make_shared<std::atomic<bool>>(false);
  // The counter is shared with the settings page's check, so the two do not get the same number.
  guide.check_task = ++checks_;
  const std::uint64_t task = guide.check_task;
  background::run_job(
      shell_.window(),
      [checker = checker_, provider, cancel = guide.cancel] { return checker(provider, cancel); },
      [this, provider, task](Result<> result) { check_done(provider, task, std::move(result)); });
}

void FirstRun::check_done(agent::Provider provider, std::uint64_t task, Result<> result) {
  if (!onboarding_ || onboarding_->check_task != task) {
    shell_.notify();
    return;
  }
  Onboarding& guide = *onboarding_;
  guide.checking = false;
  guide.check_task = 0;
  guide.cancel.reset();
  if (!result) {
    guide.error = fmt::format(
        "{} Open the setup guide, install the provider's CLI and finish signing in, then retry.",
        result.error().text());
    shell_.notify();
    return;
  }
  guide.error.reset();
  if (!guide.checking_provider) {
    shell_.notify();
    return;
  }
  guide.connected.insert(provider);
  // The latest success becomes the chosen provider while earlier ones stay in the set: connecting
  // Codex and then Claude leaves both connected and Claude selected.
  guide.selected = provider;
  preferences::Preferences& preferences = shell_.edit_preferences();
  preferences.connected_providers.insert(provider);
  preferences.connected_provider = provider;
  // A failed save shows up in the window's notice, so the texts before and after are compared to
  // tell a new failure from an older notice that is still up.
  const std::optional<std::string> before = neighbours_.notice();
  shell_.save_preferences();
  if (const std::optional<std::string> after = neighbours_.notice(); after && after != before)
    guide.error = *after;
  shell_.notify();
}

void FirstRun::check_settings_provider(agent::Provider provider) {
  // A second check replaces the first at once: the old job is told to stop, and its result will
  // not match the number set below.
  if (provider_check_ && provider_check_->cancel)
    provider_check_->cancel->store(true);
  ProviderCheck& check = provider_check_.emplace();
  check.provider = provider;
  check.checking = true;
  check.cancel = std::make_shared<std::atomic<bool>>(false);
  check.task = ++checks_;
  const std::uint64_t task = check.task;
  background::run_job(
      shell_.window(),
      [checker = checker_, provider, cancel = check.cancel] { return checker(provider, cancel); },
      [this, provider, task](Result<> result) {
        settings_check_done(provider, task, std::move(result));
      });
  shell_.notify();
}

void FirstRun::settings_check_done(agent::Provider provider, std::uint64_t task, Result<> result) {
  if (!provider_check_ || provider_check_->provider != provider || provider_check_->task != task) {
    shell_.notify();
    return;
  }
  provider_check_->checking = false;
  provider_check_->task = 0;
  provider_check_->cancel.reset();
  // A failure keeps the record so that its text can be shown, while a success removes it. The
  // success fills connected_provider only when that is empty, unlike in the guide, where the
  // latest success takes over.
  if (!result) {
    provider_check_->error =
        fmt::format("{} Install {}'s CLI and finish signing in, then connect again.",
                    result.error().text(), agent::display_name(provider));
  } else {
    provider_check_.reset();
    preferences::Preferences& preferences = shell_.edit_preferences();
    preferences.connected_providers.insert(provider);
    if (!preferences.connected_provider)
      preferences.connected_provider = provider;
    shell_.save_preferences();
  }
  shell_.notify();
}

void FirstRun::next() {
  Onboarding& guide = *onboarding_;
  switch (guide.step) {
    // The guide leaves the profile step through profile_saved(), not through this action.
    case Step::Profile:
      break;
    case Step::Connect:
      if (!guide.connected.empty() && !guide.checking) {
        go_to(guide, Step::Tour, 0);
      }
      break;
    case Step::Tour:
      if (guide.page < 2) {
        go_to(guide, Step::Tour, guide.page + 1);
        break;
      }
      if (!guide.replay) {
        // A first run cannot finish before the skills are ready; returning here leaves the guide
        // as it was, with no notify needed.
        if (guide.connected.empty() || !std::holds_alternative<Ready>(fennow_setup_))
          return;
        preferences::Preferences& preferences = shell_.edit_preferences();
        // make_tuple copies the three values, so that a failed save can put them back and leave
        // the guide open for another try. Without this the preferences in memory would say the
        // setup is complete although it was not stored.
        const auto previous =
            std::make_tuple(preferences.connected_provider, preferences.connected_providers,
                            preferences.onboarding_complete);
        preferences.connected_provider = guide.selected;
        preferences.connected_providers = guide.connected;
        preferences.onboarding_complete = true;
        if (Result<> saved = preferences.save(); !saved) {
          std::tie(preferences.connected_provider, preferences.connected_providers,
                   preferences.onboarding_complete) = previous;
          guide.error = fmt::format("Could not save setup: {}. Try again.", saved.error().text());
          break;
        }
      }
      end_guide();
      shell_.focus_active();
      break;
  }
  shell_.notify();
}

void FirstRun::back() {
  Onboarding& guide = *onboarding_;
  if (guide.checking)
    return;
  switch (guide.step) {
    case Step::Profile:
      break;
    case Step::Connect:
      go_to(guide, Step::Profile, 0);
      // go_to alone would change the step and clear the error without opening the profile editor.
      open_onboarding_profile();
      break;
    case Step::Tour:
      // From page 0 a first run returns to the connect step; a replay has no step before the tour
      // and stays where it is.
      if (guide.page > 0)
        go_to(guide, Step::Tour, guide.page - 1);
      else if (!guide.replay)
        go_to(guide, Step::Connect, 0);
      break;
  }
}

void FirstRun::setup_fennow() {
  // The state is Running from construction, before any job exists, so the task pointer is what
  // tells a setup under way from one not yet begun.
  if (std::holds_alternative<Running>(fennow_setup_) && fennow_setup_task_)
    return;
  fennow_setup_ = Running{};
  fennow_setup_task_ = std::make_unique<SetupRunning>();
  const std::uint64_t setup = ++setups_;
  background::run_job(shell_.window(), installer_, [this, setup](Result<> result) {
    if (setup != setups_)
      return;
    fennow_setup_task_.reset();
    if (result)
      fennow_setup_ = Ready{};
    else
      fennow_setup_ = Failed{result.error().text()};
    shell_.notify();
  });
  shell_.notify();
}

void FirstRun::replay_guide() {
  if (onboarding_ && onboarding_->cancel)
    onboarding_->cancel->store(true);
  show_guide(Onboarding::replaying());
}

// `region` matters only when the screen is built, where it becomes the Qt parent that deletes it;
// screen_ is therefore a plain pointer that owns nothing. Without a guide the screen is hidden and
// kept for the next one.
void FirstRun::sync_screen(QWidget* region, const theme::Palette& palette) {
  if (!onboarding_) {
    if (screen_)
      screen_->hide();
    return;
  }
  if (!screen_)
    screen_ = new Screen(*screen_link_, region);
  screen_->show();
  screen_->sync(palette);
}

}  // namespace onboarding

}  // namespace quorvel::app
