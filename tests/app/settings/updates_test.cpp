/*
 * Runs the settings' update check against a shell script in place of curl. Fake timers drive the
 * schedule, while the script runs as a real process in real time, so the test advances the one and
 * polls for the other. The script adds a line to a file on each run, which lets the test count
 * checks apart from the outcome kept in the settings' state.
 */
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "app/fake_shell.h"
#include "app/settings/fake_neighbours.h"
#include "app/settings/settings.h"
#include "support/temp_home.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::settings::SettingsAction;
namespace updates = app::settings::updates;

class UpdateWatch : public TempHomeTest {
 protected:
  // A curl that counts its runs and answers with `body` after `delay` seconds.
  void fake_curl(const std::string& body, const char* delay = "0") {
    const fs::path curl = temp.home() / "curl";
    // The body is echoed inside single quotes, so it must not contain one itself.
    write_file(curl, "#!/bin/sh\necho run >> '" + runs_file().string() + "'\nsleep " + delay +
                         "\necho '" + body + "'\n");
    // The script is started as a program and needs the execute permission.
    fs::permissions(curl, fs::perms::owner_all);
    settings.set_update_feed({"https://feed.example/quorvel/latest.json",
                              "https://palomir.dev/quorvel/download/", curl});
  }
  fs::path runs_file() const { return temp.home() / "runs"; }
  int runs() const {
    // The file appears with the first run, so its absence means zero.
    if (!fs::exists(runs_file()))
      return 0;
    const std::string text = read_file(runs_file());
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
  bool settle_until(const std::function<bool()>& done) {
    // Gives up after about three seconds, 300 turns of 10 ms; the wait runs the event loop in
    // between.
    for (int i = 0; i < 300 && !done(); ++i)
      QTest::qWait(10);
    return done();
  }

  FakeShell shell;
  FakeSettingsNeighbours neighbours;
  app::settings::Settings settings{shell, neighbours};
};

TEST_F(UpdateWatch, ChecksAt20SecondsThenEverySixHoursOneAtATime) {
  fake_curl(R"({"version": "0.1.40"})");
  settings.watch_updates();
  shell.fake_timers->advance(19s);
  EXPECT_EQ(runs(), 0);
  EXPECT_TRUE(std::holds_alternative<updates::NotChecked>(settings.state().check));
  shell.fake_timers->advance(1s);
  EXPECT_TRUE(std::holds_alternative<updates::Checking>(settings.state().check));
  ASSERT_TRUE(settle_until(
      [&] { return std::holds_alternative<updates::UpToDate>(settings.state().check); }));
  EXPECT_EQ(std::get<updates::UpToDate>(settings.state().check).latest, "0.1.40");
  EXPECT_EQ(runs(), 1);
  // Six hours are 21,600 seconds, so this stops one second short of the next check.
  shell.fake_timers->advance(21'599s);
  // A run started too early would need real time to write its line; without the wait it could go
  // unnoticed.
  QTest::qWait(50);
  EXPECT_EQ(runs(), 1);
  shell.fake_timers->advance(1s);
  ASSERT_TRUE(settle_until([&] { return runs() == 2; }));

  // A check asked for while one runs changes nothing; one asked for later clears the outcome.
  fake_curl(R"({"version": "v0.1.42"})", "0.3");
  ASSERT_TRUE(settle_until(
      [&] { return !std::holds_alternative<updates::Checking>(settings.state().check); }));
  // Read once the second check is over, so the two requests below account for exactly one more
  // run.
  const int before = runs();
  settings.settings_action({SettingsAction::Code::CheckUpdates});
  settings.settings_action({SettingsAction::Code::CheckUpdates});
  EXPECT_TRUE(std::holds_alternative<updates::Checking>(settings.state().check));
  ASSERT_TRUE(settle_until(
      [&] { return std::holds_alternative<updates::Available>(settings.state().check); }));
  EXPECT_EQ(runs(), before + 1);
  // This test binary is no installed copy: the updater says why and leaves it to the browser.
  ASSERT_TRUE(settle_until(
      [&] { return std::holds_alternative<updates::Unavailable>(settings.state().install); }));
  EXPECT_EQ(*std::get<updates::Unavailable>(settings.state().install).text,
            "This copy of Quorvel isn't an app bundle.");
  // With nothing staged, neither quitting nor "Restart to update" starts an installer.
  EXPECT_FALSE(settings.hand_off_update(true));
}

}  // namespace
}  // namespace quorvel::testing
