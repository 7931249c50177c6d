/*
 * Runs one meeting from start to saved notes with the built quorvel-meeting program in place of a
 * scripted helper. Generated speech is played into two sound devices, the helper turns it into
 * pieces of transcript, and the notes are searched for some of the words. The order matters:
 * playback starts only once the phase is Recording, and the second voice waits until the first has
 * been heard. Waiting happens in real time, but the meeting's length comes from the fake shell's
 * clock.
 */
#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>
#include <QTest>

#include "app/fake_shell.h"
#include "app/meeting/fake_neighbours.h"
#include "app/meeting/meeting.h"
#include "meeting_helper/process.h"
#include "meeting_helper/support.h"
#include "support/temp_home.h"

namespace quorvel::app::meeting {
namespace {

namespace fs = std::filesystem;
using Code = MeetingAction::Code;
using meeting_helper::testing::PulseServer;

// Counts only final pieces. A provisional one could still change, and playing the next voice on
// the strength of it would be too early.
bool heard_from(const quorvel::meeting::Transcript& transcript, quorvel::meeting::Source source) {
  for (const auto* row : transcript.rows())
    if (row->source == source && row->final)
      return true;
  return false;
}

// One meeting through the real capture executable on a private sound server: words played into
// the microphone and into the computer's audio end up in notes.md under Me and Them.
TEST(MeetingLive, AMeetingThroughTheRealHelperIsSavedWithBothVoices) {
  quorvel::testing::TempHome home;
  // Has to be running before Start launches the helper and before paplay plays anything.
  PulseServer server;
  const auto mine = meeting_helper::testing::speak(
      server.folder(), "mine", "please send the report to the finance team before friday", "kal16");
  const auto theirs = meeting_helper::testing::speak(
      server.folder(), "theirs", "the customer asked for a demo of the mobile application");

  quorvel::testing::FakeShell shell;
  shell.seconds = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  shell.settings.meetings = true;
  shell.settings.meetings_folder = home.home() / "Meetings";
  FakeNeighbours neighbours;
  neighbours.helper = fs::path(QUORVEL_BUILD_DIR) / "bin" / "quorvel-meeting";
  neighbours.data = home.quorvel_data();
  Meetings meetings(shell, neighbours);
  meetings.meeting_action({Code::Show});
  meetings.meeting_action({Code::Start});
  const auto& meeting = *meetings.meeting();
  ASSERT_EQ(meeting.phase, Phase::Starting) << meeting.error.value_or("");
  const std::string folder_name = meeting.folder->filename().string();
  // A colon is replaced in the folder name: in a date like "2025-03-05 09:30" the character at
  // position 13 is the colon, which gives "2025-03-05 09.30 Meeting".
  EXPECT_EQ(folder_name,
            quorvel::meeting::short_date(
                quorvel::meeting::local_time(std::chrono::system_clock::from_time_t(shell.seconds)))
                    .replace(13, 1, ".") +
                " Meeting");

  // The real helper gets up to a minute to report that it has started, far more than a scripted
  // one needs.
  ASSERT_TRUE(QTest::qWaitFor([&] { return meeting.phase == Phase::Recording; }, 60'000))
      << meeting.error.value_or("");
  ASSERT_EQ(std::system(("paplay -d micfeed '" + mine.string() + "'").c_str()), 0);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return heard_from(meeting.transcript, quorvel::meeting::Source::Me); }, 30'000));
  ASSERT_EQ(std::system(("paplay -d speakers '" + theirs.string() + "'").c_str()), 0);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return heard_from(meeting.transcript, quorvel::meeting::Source::Them); }, 30'000));
  // Moves only the fake clock. These 20 seconds become the "1 min" checked below, however long the
  // playback really took.
  shell.seconds += 20;
  meetings.meeting_action({Code::Stop});
  ASSERT_TRUE(QTest::qWaitFor([&] { return meeting.phase == Phase::Saved; }, 60'000))
      << meeting.error.value_or("");

  const std::string text = quorvel::testing::read_file(*meeting.notes_path);
  // Kept for review beside the other test output.
  quorvel::testing::write_file(
      fs::path(QUORVEL_BUILD_DIR) / "test-output" / "meeting-live-notes.md", text);
  EXPECT_NE(text.find("- Length: 1 min\n"), std::string::npos) << text;
  const auto me = text.find("] Me:** ");
  const auto them = text.find("] Them:** ");
  ASSERT_NE(me, std::string::npos) << text;
  ASSERT_NE(them, std::string::npos) << text;
  // At least one piece has to begin within the first ten seconds of the recording.
  EXPECT_NE(text.find("**[00:0"), std::string::npos) << text;
  EXPECT_TRUE(meeting_helper::testing::heard(text, {"report", "finance", "friday"}, 2)) << text;
  EXPECT_TRUE(
      meeting_helper::testing::heard(text, {"customer", "demo", "mobile", "application"}, 2))
      << text;
}

}  // namespace
}  // namespace quorvel::app::meeting
