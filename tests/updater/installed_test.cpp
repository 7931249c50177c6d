/*
 * Checks which copies of the program may replace themselves and how the swap of two copies runs.
 * The copies are throwaway folders whose program is a shell script; where a script writes a marker
 * file, its text tells which copy was started. The swap goes on after install_after_exit has
 * returned, so the tests poll for the marker before they look at the folders.
 */
#include "updater/installed.h"

#include <sys/wait.h>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "support/pulse.h"
#include "support/temp_home.h"

namespace quorvel::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Plays the pinned key. No signature is verified with it here; only its key_id is compared.
constexpr std::string_view kKey =
    "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAtest\n-----END PUBLIC KEY-----\n";

class Installed : public testing::TempHomeTest {
 protected:
  // A copy laid out as an installed one: bin/quorvel and Info.json.
  fs::path make_copy(const fs::path& folder, std::string_view quorvel = "#!/bin/sh\n") {
    testing::write_file(folder / "bin" / "quorvel", quorvel);
    // The swap starts this script as a program, so it needs the execute bit, or no marker would
    // ever appear.
    fs::permissions(folder / "bin" / "quorvel", fs::perms::owner_all);
    testing::write_file(folder / "Info.json", R"({"identifier": "dev.palomir.quorvel"})");
    return folder;
  }
  // Polls up to 200 times, 25 ms apart, so for about 5 seconds, and returns early once done()
  // holds. The last call counts a condition that came true during the final sleep.
  bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 200 && !done(); ++i)
      std::this_thread::sleep_for(25ms);
    return done();
  }
};

TEST_F(Installed, OnlyACopyInItsOwnFolderWithAPinnedKeyCanUpdateItself) {
  const fs::path copy = make_copy(temp.home() / "apps" / "Quorvel");
  // The file sits in a bin folder like an installed one, but no Info.json is written beside that
  // folder, so the path's shape alone must not be enough.
  const fs::path tree = temp.home() / "build" / "bin" / "quorvel";
  testing::write_file(tree, "");
  struct Case {
    fs::path executable;
    std::string key;
    // No value means that the copy must be accepted.
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {copy / "bin" / "quorvel", std::string(kKey), std::nullopt},
      {tree, std::string(kKey), "This copy of Quorvel isn't an app bundle."},
      {temp.home() / "quorvel", std::string(kKey), "This copy of Quorvel isn't an app bundle."},
      {copy / "bin" / "quorvel", "", "This copy of Quorvel isn't signed for updates."},
  };
  for (const Case& c : cases) {
    const auto found = installed(c.executable, c.key);
    // Turns success into nullopt and failure into its text, so one comparison covers both
    // outcomes.
    EXPECT_EQ(found ? std::nullopt : std::optional(found.error().text()), c.error) << c.executable;
    if (found) {
      // The bundle is the folder above bin: apps/Quorvel for apps/Quorvel/bin/quorvel.
      EXPECT_EQ(found->bundle, copy);
      EXPECT_EQ(found->team, key_id(kKey));
    }
  }
}

// Root writes through mode bits, so the read-only folder is a read-only bind of bubblewrap: the
// test runs itself again inside it, where only the check below runs.
TEST_F(Installed, ACopyInAFolderItCannotWriteToCannotReplaceItself) {
  // Set by the command below, so this branch is the inner run. It must return before the outer
  // part, which would write into the read-only folder and start yet another run.
  if (const char* inner = std::getenv("QUORVEL_READONLY_COPY")) {
    const fs::path copy = inner;
    const auto found = installed(copy / "bin" / "quorvel", std::string(kKey));
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().text(), "Quorvel can't replace itself in " +
                                        copy.parent_path().string() + ". Move it to Applications.");
    return;
  }
  const fs::path copy = make_copy(temp.home() / "readonly" / "Quorvel");
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // Order matters to bwrap: the whole file system is bound writable first, then the read-only bind
  // covers one folder. That folder is the copy's parent, because replacing a copy means renaming
  // entries there.
  const std::string command =
      "QUORVEL_READONLY_COPY='" + copy.string() + "' bwrap --bind / / --ro-bind '" +
      copy.parent_path().string() + "' '" + copy.parent_path().string() +
      "' --dev /dev --proc /proc '" + self +
      "' --gtest_filter=Installed.ACopyInAFolderItCannotWriteToCannotReplaceItself >/dev/null";
  // The inner run exits with 0 only if its checks pass. A bwrap that cannot be started also fails
  // here.
  EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST_F(Installed, TheSwapWaitsForTheAppThenMovesTheCopiesAndStartsTheNewOne) {
  const fs::path marker = temp.home() / "started";
  const fs::path app = make_copy(temp.home() / "apps" / "Quorvel",
                                 "#!/bin/sh\necho old > '" + marker.string() + "'\n");
  const fs::path staged = make_copy(temp.home() / "cache" / "Updates" / "Quorvel.app",
                                    "#!/bin/sh\necho new > '" + marker.string() + "'\n");
  // Stands in for the running application; it lives for one second, well past the 300 ms check
  // below.
  pid_t application = testing::spawn_program({"/bin/sleep", "1"});
  ASSERT_GT(application, 0);
  ASSERT_TRUE(install_after_exit({"0.1.42", staged, app}, true, application));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(fs::exists(staged));  // the application still runs
  int status = 0;
  // The process is a child of this test, so after its exit the pid lingers until it is reaped
  // here. Something probing the pid would take it for running until then.
  waitpid(application, &status, 0);
  ASSERT_TRUE(wait_for([&] { return fs::exists(marker); }));
  EXPECT_EQ(testing::read_file(marker), "new\n");
  EXPECT_FALSE(fs::exists(staged));
  // The old copy is set aside next to the staged one during the swap and must be gone after a
  // success.
  EXPECT_FALSE(fs::exists(temp.home() / "cache" / "Updates" / "Previous.app"));
  EXPECT_TRUE(testing::read_file(app / "bin" / "quorvel").find("new") != std::string::npos);
}

TEST_F(Installed, AFailedMovePutsTheOldCopyBackAndStartsIt) {
  const fs::path marker = temp.home() / "started";
  const fs::path updates = temp.home() / "cache" / "Updates";
  // This copy keeps the default script, which writes no marker, so a marker can only come from the
  // old copy.
  const fs::path staged = make_copy(updates / "Quorvel.app");
  // The copy in place lies inside the staged one, so once it is moved aside the staged copy
  // cannot be moved onto its path (a folder into itself): the old copy has to come back.
  const fs::path app =
      make_copy(staged / "nested" / "Quorvel", "#!/bin/sh\necho old > '" + marker.string() + "'\n");
  // The pid is meant to belong to no running process, so the swap can begin without an exit to
  // wait for.
  ASSERT_TRUE(install_after_exit({"0.1.42", staged, app}, true, 999'999));
  ASSERT_TRUE(wait_for([&] { return fs::exists(marker); }));
  EXPECT_EQ(testing::read_file(marker), "old\n");
  EXPECT_TRUE(fs::exists(app / "Info.json"));
  EXPECT_FALSE(fs::exists(updates / "Previous.app"));

  // A missing staged folder is reported by the call itself, so there is nothing to poll for.
  EXPECT_EQ(install_after_exit({"0.1.42", updates / "gone.app", app}, false).error().text(),
            "The downloaded update is missing.");
}

}  // namespace
}  // namespace quorvel::updater
