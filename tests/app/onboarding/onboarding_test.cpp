/*
 * Drives the whole application window through its first start, with fake agents, fake timers, a
 * temporary home and a skills installer that fails on its first call. Tests write profile and
 * settings files before open(), because the start decides from them whether the guide appears and
 * at which step. They then click buttons by object name and check both the guide's state and the
 * settings read back from disk. Provider checks and the skills setup finish later, so the tests
 * wait for them while the event loop runs.
 */
#include "app/onboarding/onboarding.h"
#include "app/profile/profile.h"

#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QTest>

#include "agent/fake_agents.h"
#include "app/fake_timers.h"
#include "app/quorvel.h"
#include "app/workbench/workbench.h"
#include "app/workspaces/fields.h"
#include "preferences/preferences.h"
#include "profile/profile.h"
#include "support/screenshot.h"
#include "support/temp_home.h"
#include "ui/widgets/buttons.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using app::onboarding::Action;
using app::onboarding::Step;
using widgets::TextButton;

class FirstRun : public TempHomeTest {
 protected:
  // The window goes first, while the agents, timers and home its view works with still exist.
  void TearDown() override { window.reset(); }

  // A window as the application makes it at start; the skills setup answers from `installs`.
  void open() {
    window = std::make_unique<QMainWindow>();
    window->resize(1120, 760);
    // The clock is fixed, so nothing in the view depends on the real time.
    app::Quorvel::Environment environment{timers, [] { return std::int64_t{1'700'000'000}; }};
    // The bundle installation swapped, in place before the first start-up step asks for it.
    environment.install_skills = [installs = installs] {
      return ++*installs == 1 ? Result<>(fail(std::string("Could not unpack Fennow. Retry setup.")))
                              : Result<>();
    };
    // Records the address instead of opening it. `browser` is read at the time of the call, so a
    // test may change it at any point before the click.
    environment.open_guide = [this](std::string_view address) {
      opened.emplace_back(address);
      return browser;
    };
    view = new app::Quorvel(window.get(), std::move(environment));
    // The window owns the view from here on. Resetting the window deletes it, and `view` must not
    // be used again until the next open().
    window->setCentralWidget(view);
    window->show();
    QApplication::processEvents();
  }
  bool wait_for(const std::function<bool()>& ready, int limit_ms = 20'000) {
    QElapsedTimer clock;
    clock.start();
    // QTest::qWait runs the event loop, which lets results from other threads arrive. The
    // condition is asked once more after the loop, so one met during the last wait still counts.
    while (!ready() && clock.elapsed() < limit_ms)
      QTest::qWait(5);
    return ready();
  }
  template <typename T = QWidget>
  T* find(const char* id) const {
    // Draws the current state before searching, so a lookup after a state change does not find
    // what was there before.
    view->render();
    return view->findChild<T*>(QString::fromUtf8(id));
  }
  // The data folder in use (the fake agents bring a HOME of their own).
  static fs::path data() { return *preferences::Preferences::folder(); }
  TextButton* button(const char* id) const { return find<TextButton>(id); }
  bool shown(const char* id) const {
    QWidget* widget = find(id);
    // isVisible needs the window and all parents to be shown as well, which is why open() shows
    // the window.
    return widget && widget->isVisible();
  }
  // The assertions leave only this function, not the calling test, so a failed click is reported
  // and the test goes on. Activating a disabled button does nothing, which the tour test relies
  // on.
  void click(const char* id) {
    TextButton* target = button(id);
    ASSERT_TRUE(target) << id;
    ASSERT_TRUE(target->isVisible()) << id;
    target->activate();
    QApplication::processEvents();
  }
  // Empty when no guide is shown, so tests assert it before looking inside. The reference reads
  // the view's live state and ends with the view.
  const std::optional<app::onboarding::Onboarding>& guide() const {
    return view->first_run().onboarding();
  }
  // Reads the file again each time, so the checks cover what was saved and not just what the view
  // holds in memory. If loading fails, the test is marked as failed and goes on with defaults.
  preferences::Preferences stored_settings() {
    auto loaded = preferences::Preferences::load();
    EXPECT_TRUE(loaded);
    return loaded ? *loaded : preferences::Preferences{};
  }

  // Declared before the window, so it is destroyed after it.
  FakeAgents agents;
  std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>();
  std::shared_ptr<std::atomic<int>> installs = std::make_shared<std::atomic<int>>(0);
  std::vector<std::string> opened;
  bool browser = true;
  std::unique_ptr<QMainWindow> window;
  app::Quorvel* view = nullptr;
};

// With no profile and no settings the guide opens at the profile step. That it began is saved at
// once, so a start that breaks off here can be picked up by the next one.
TEST_F(FirstRun, AFirstStartWalksFromTheProfileThroughCodexAndTheTourIntoTheWorkspace) {
  open();
  ASSERT_TRUE(guide());
  EXPECT_EQ(guide()->step, Step::Profile);
  EXPECT_TRUE(view->profiles().editor() && view->profiles().editor()->in_guide);
  EXPECT_TRUE(shown("onboarding-profile"));
  EXPECT_FALSE(shown("workspace-ui"));
  EXPECT_FALSE(shown("onboarding-footer"));
  EXPECT_TRUE(stored_settings().onboarding_started);
  // Only the guide's own commands act while it is shown.
  view->execute(app::Command::ToggleSidebar{});
  EXPECT_EQ(view->preferences().sidebar, preferences::Preferences{}.sidebar);

  // A blank name is refused by the profile's own check.
  click("save-profile");
  EXPECT_EQ(guide()->step, Step::Profile);
  EXPECT_TRUE(shown("profile-error"));
  auto* name = find<app::workspaces::TextLine>("profile-name");
  ASSERT_TRUE(name);
  name->setFocus();
  QTest::keyClicks(name, QStringLiteral("Ada Lovelace"));
  click("save-profile");
  // The step changes only once the profile is saved, which may be after the click returns.
  ASSERT_TRUE(QTest::qWaitFor([&] { return guide()->step == Step::Connect; }));
  EXPECT_FALSE(view->profiles().editor());
  EXPECT_EQ(profile::Profile::load()->name, "Ada Lovelace");

  // Connect: nothing yet, so no tour.
  EXPECT_TRUE(shown("onboarding-back"));
  // The tour stays locked until at least one provider is connected.
  EXPECT_FALSE(button("onboarding-next")->active_enabled());
  EXPECT_EQ(button("onboarding-next")->label(), QStringLiteral("Take a quick tour"));
  click("setup-claude");
  EXPECT_EQ(opened,
            std::vector<std::string>{"https://docs.anthropic.com/en/docs/claude-code/setup"});

  click("onboarding-codex");
  // While a check runs, the other provider cannot be started and Back gives way to Cancel, so only
  // one check is under way and the step cannot change beneath it.
  EXPECT_TRUE(guide()->checking);
  EXPECT_EQ(button("onboarding-codex")->label(), QStringLiteral("Connecting…"));
  EXPECT_FALSE(button("onboarding-claude")->active_enabled());
  EXPECT_TRUE(shown("cancel-connection"));
  EXPECT_FALSE(shown("onboarding-back"));
  ASSERT_TRUE(wait_for([&] { return !guide()->checking; }));
  // The message is evaluated only if the check fails, which is when there is an error to read.
  EXPECT_FALSE(guide()->error) << *guide()->error;
  EXPECT_EQ(button("onboarding-codex")->label(), QStringLiteral("Connected"));
  EXPECT_FALSE(button("onboarding-codex")->active_enabled());
  EXPECT_TRUE(button("onboarding-claude")->active_enabled());
  EXPECT_EQ(stored_settings().connected_provider, agent::Provider::Codex);
  EXPECT_TRUE(button("onboarding-next")->active_enabled());
  save_screenshot(window.get(), "onboarding-connect");

  // The tour: three pages; the last waits for the skills, which failed once here.
  click("onboarding-next");
  ASSERT_EQ(guide()->step, Step::Tour);
  // Pages count from 0 in the state and from 1 on screen: page 0 reads 1 OF 3.
  EXPECT_EQ(find<QLabel>("onboarding-eyebrow")->text(), QStringLiteral("QUICK TOUR · 1 OF 3"));
  EXPECT_TRUE(shown("onboarding-back"));  // back to Connect on a first run
  click("onboarding-next");
  click("onboarding-next");
  EXPECT_EQ(guide()->page, 2);
  EXPECT_EQ(button("onboarding-next")->label(), QStringLiteral("Get started"));
  // The installer's first call has failed by now. The last page shows its message and holds back
  // the finish.
  ASSERT_TRUE(wait_for([&] { return !view->first_run().fennow_setup_running(); }));
  EXPECT_EQ(find<QLabel>("fennow-status")->text(),
            QStringLiteral("Fennow setup couldn't finish. Could not unpack Fennow. Retry setup."));
  EXPECT_FALSE(button("onboarding-next")->active_enabled());
  click("onboarding-next");  // Finish does nothing yet
  ASSERT_TRUE(guide());
  // Second call to the installer, the one that succeeds.
  click("retry-fennow");
  ASSERT_TRUE(wait_for([&] {
    return std::holds_alternative<app::onboarding::Ready>(view->first_run().fennow_setup());
  }));
  EXPECT_EQ(find<QLabel>("fennow-status")->text(), QStringLiteral("Fennow skills are ready."));
  EXPECT_FALSE(shown("retry-fennow"));
  save_screenshot(window.get(), "onboarding-tour");

  click("onboarding-next");
  EXPECT_FALSE(guide());
  EXPECT_TRUE(shown("workspace-ui"));
  EXPECT_FALSE(shown("onboarding"));
  const preferences::Preferences saved = stored_settings();
  EXPECT_TRUE(saved.onboarding_complete);
  EXPECT_EQ(saved.connected_providers, std::set<agent::Provider>{agent::Provider::Codex});

  // The next start goes straight to the workspace.
  window.reset();
  open();
  EXPECT_FALSE(guide());
  EXPECT_TRUE(shown("workspace-ui"));
}

// A saved name together with a started but unfinished guide resumes at Connect.
TEST_F(FirstRun, AFailedOrCancelledCheckLeavesTheProviderUnconnected) {
  write_file(data() / "profile.json", R"({"name": "Ada"})");
  write_file(data() / "settings.json", R"({"onboarding_started": true})");
  // Without its CLI the check for Claude has to fail.
  agents.uninstall("claude");
  open();
  // Begun before: the guide comes back, on Connect since the name is there.
  ASSERT_TRUE(guide());
  EXPECT_EQ(guide()->step, Step::Connect);

  click("onboarding-claude");
  ASSERT_TRUE(wait_for([&] { return !guide()->checking; }));
  ASSERT_TRUE(guide()->error);
  EXPECT_TRUE(guide()->error->ends_with(
      " Open the setup guide, install the provider's CLI and finish signing in, then retry."))
      << *guide()->error;
  EXPECT_TRUE(shown("onboarding-error"));
  // After a failure the provider stays noted beside its error; after a cancel, further down, it is
  // cleared.
  EXPECT_EQ(guide()->checking_provider, agent::Provider::Claude);
  EXPECT_TRUE(guide()->connected.empty());
  EXPECT_EQ(button("onboarding-claude")->label(), QStringLiteral("Connect Claude"));

  // A check that is cancelled never reports back.
  view->first_run().set_checker([](agent::Provider, app::onboarding::CancelFlag cancel) {
    while (!cancel->load())
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return Result<>();
  });
  click("onboarding-codex");
  ASSERT_TRUE(guide()->checking);
  click("cancel-connection");
  EXPECT_FALSE(guide()->checking);
  EXPECT_FALSE(guide()->checking_provider);
  // Gives the checker, which looks at the flag every 2 ms, time to return and its late result time
  // to be delivered before the state is checked again.
  QTest::qWait(50);
  EXPECT_TRUE(guide()->connected.empty());
  EXPECT_EQ(button("onboarding-codex")->label(), QStringLiteral("Connect Codex"));

  // Back from Connect reopens the profile form.
  click("onboarding-back");
  EXPECT_EQ(guide()->step, Step::Profile);
  EXPECT_TRUE(shown("onboarding-profile"));
}

TEST_F(FirstRun, TheErrorLineSaysWhereTheGuideIsAndStaysWithItsStep) {
  write_file(data() / "profile.json", R"({"name": "Ada"})");
  write_file(data() / "settings.json", R"({"onboarding_started": true})");
  // The guide's address cannot be opened, so the error line has to spell it out for the user.
  browser = false;
  open();
  ASSERT_TRUE(guide());
  click("setup-codex");
  ASSERT_TRUE(shown("onboarding-error"));
  EXPECT_EQ(find<QLabel>("onboarding-error")->text(),
            QStringLiteral("Could not open a browser. The Codex setup guide is at "
                           "https://developers.openai.com/codex/cli"));

  // Codex connects and Claude times out, without running any agent.
  view->first_run().set_checker([](agent::Provider provider, app::onboarding::CancelFlag) {
    return provider == agent::Provider::Codex
               ? Result<>()
               : Result<>(fail(std::string("Connection timed out. Try connecting again.")));
  });
  click("onboarding-codex");
  ASSERT_TRUE(wait_for([&] { return !guide()->checking; }));
  // The successful check also clears the browser message left by the click before.
  EXPECT_FALSE(shown("onboarding-error"));
  click("onboarding-claude");
  ASSERT_TRUE(wait_for([&] { return !guide()->checking; }));
  ASSERT_TRUE(shown("onboarding-error"));
  EXPECT_TRUE(
      find<QLabel>("onboarding-error")->text().startsWith(QStringLiteral("Connection timed out.")));
  // The time-out was Connect's; the tour's pages do not carry it.
  for (int page = 0; page < 3; ++page) {
    // The first click goes from Connect to page 0 and the next two to pages 1 and 2, so the loop
    // ends before finishing. Codex is connected, so Claude's failure does not block the way.
    click("onboarding-next");
    EXPECT_EQ(guide()->page, page);
    EXPECT_FALSE(shown("onboarding-error")) << page;
  }
}

// A replay starts at the tour and has no Connect step behind it, so Back is missing on its first
// page and appears on the second. On a first run the same page does show Back.
TEST_F(FirstRun, TheTourReplaysFromTheSettingsWithoutTheSkillsGate) {
  write_file(data() / "profile.json", R"({"name": "Ada"})");
  write_file(data() / "settings.json", R"({"onboarding_complete": true})");
  open();
  ASSERT_FALSE(guide());
  view->execute(app::Command::ReplayGuide{});
  ASSERT_TRUE(guide());
  EXPECT_TRUE(guide()->replay);
  EXPECT_EQ(guide()->step, Step::Tour);
  EXPECT_FALSE(shown("onboarding-back"));
  click("onboarding-next");
  EXPECT_TRUE(shown("onboarding-back"));
  click("onboarding-next");
  // The skills setup failed at this start, yet a replay may finish.
  ASSERT_TRUE(wait_for([&] { return !view->first_run().fennow_setup_running(); }));
  EXPECT_TRUE(button("onboarding-next")->active_enabled());
  click("onboarding-next");
  EXPECT_FALSE(guide());
  EXPECT_TRUE(shown("workspace-ui"));
}

TEST_F(FirstRun, TheSettingsCheckConnectsAProviderOrSaysWhatToInstall) {
  write_file(data() / "profile.json", R"({"name": "Ada"})");
  agents.uninstall("claude");
  open();
  // A reference to the live state: it is set while a check runs, emptied by success and kept with
  // the error after a failure.
  const auto& check = view->first_run().provider_check();

  view->first_run().check_settings_provider(agent::Provider::Codex);
  ASSERT_TRUE(check);
  EXPECT_TRUE(check->checking);
  ASSERT_TRUE(wait_for([&] { return !check; }));
  EXPECT_EQ(stored_settings().connected_providers,
            std::set<agent::Provider>{agent::Provider::Codex});
  EXPECT_EQ(stored_settings().connected_provider, agent::Provider::Codex);

  view->first_run().check_settings_provider(agent::Provider::Claude);
  // Asks for both, a check that exists and one that has ended, since an empty state would mean
  // success here.
  ASSERT_TRUE(wait_for([&] { return check && !check->checking; }));
  ASSERT_TRUE(check->error);
  EXPECT_TRUE(
      check->error->ends_with(" Install Claude's CLI and finish signing in, then connect again."))
      << *check->error;
  // The user's provider stays the one connected first.
  EXPECT_EQ(stored_settings().connected_provider, agent::Provider::Codex);
  // Connecting from the settings must not bring up the guide.
  EXPECT_FALSE(guide());
}

// A profile without any record of the guide marks someone who used the application before. The
// start must neither show the guide nor save it as started, since that mark would bring it up next
// time.
TEST_F(FirstRun, AnExistingUserNeverSeesTheGuide) {
  write_file(data() / "profile.json", R"({"name": "Ada"})");
  open();
  EXPECT_FALSE(guide());
  EXPECT_FALSE(stored_settings().onboarding_started);
}

}  // namespace
}  // namespace quorvel::testing
