/*
 * Checks meetings read from sound files instead of live sources. next_to_read() is tested on its
 * own with a table, then the fixture builds a "them" file and a "me" file that also contains a
 * faint, late copy of "them". The helper transcribes both, and the echoed words must be missing
 * from the "me" text. The last test separates a failure the session survives, a missing speaker
 * model, from one that ends it, an unreadable file.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "process.h"
#include "sessions.h"
#include "support.h"

namespace quorvel::meeting_helper {
namespace {

using nlohmann::json;
using testing::heard;
using testing::HelperProcess;

const std::string their_sentence = "the customer asked for a demo of the mobile application";
const std::vector<std::string> their_words = {"customer", "demo", "mobile", "application"};
const std::string my_sentence = "please send the report to the finance team before friday";
const std::vector<std::string> my_words = {"report", "finance", "team", "friday"};

// The assertion only leaves this function, so SetUp() goes on to its next command, with the test
// already marked as failed.
void sh(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string text_of(const std::vector<json>& lines, const std::string& source) {
  std::string text;
  for (const auto& line : lines) {
    // Only final lines count, so a provisional guess that was later corrected has no effect on the
    // checks.
    if (line.value("source", "") == source && line.value("final", false)) {
      text += " " + line["text"].get<std::string>();
    }
  }
  return text + " ";
}

TEST(MeetingFileOrder, TheLeastReadGoesNextAndTheComputerFirstAmongEquals) {
  using Files = std::vector<std::pair<std::string, double>>;
  struct Case {
    Files files;
    std::size_t next;
  };
  // The result is an index. With "me" at 0.032 and "them" at 0.064, "me" is behind and goes next.
  // At 0.5 each, "me" beats "guest" by coming first, but in the last case "them" wins the tie from
  // the last place.
  const Case cases[] = {
      {{{"me", 0}, {"them", 0}}, 1},
      {{{"them", 0}, {"me", 0}}, 0},
      {{{"me", 0.032}, {"them", 0.064}}, 0},
      {{{"me", 0.5}, {"guest", 0.5}, {"them", 0.7}}, 0},
      {{{"guest", 0.2}, {"me", 0.2}, {"them", 0.2}}, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_to_read(c.files), c.next);
  }
}

struct MeetingFiles : ::testing::Test {
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("quorvel-files-" + std::to_string(::getpid()));
  std::filesystem::path them = folder / "them.wav";
  std::filesystem::path me = folder / "me.wav";

  void SetUp() override {
    std::filesystem::create_directories(folder);
    const auto t = testing::speak(folder, "t", their_sentence, "slt");
    const auto m = testing::speak(folder, "m", my_sentence, "kal16");
    const std::string f = folder.string();
    // The computer's speech, then a pause; the microphone hears it 60 ms late at 0.3, then the
    // user speaks after it.
    sh("sox '" + t.string() + "' '" + them.string() + "' pad 0 1");
    sh("sox '" + t.string() + "' '" + f + "/echo.wav' pad 0.06 0 vol 0.3");
    // soxi -D prints the length in seconds, so a sentence of 3.2 s delays the user's speech by
    // 3.2+0.8, or 4 s. If that command fails, the second sox uses a fixed delay of 4 s.
    sh("sox '" + m.string() + "' '" + f + "/mine.wav' pad $(soxi -D '" + t.string() +
       "')+0.8 0 2>/dev/null || sox '" + m.string() + "' '" + f + "/mine.wav' pad 4 0");
    // Without the explicit -v 1, mixing two inputs would halve each of them, and the echo would no
    // longer be at 0.3.
    sh("sox -m -v 1 '" + f + "/echo.wav' -v 1 '" + f + "/mine.wav' '" + me.string() + "'");
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
};

TEST_F(MeetingFiles, TheComputersEchoStaysOutOfTheMicrophonesText) {
  HelperProcess helper({"--file", "them=" + them.string(), "--file", "me=" + me.string()});
  const auto lines = helper.rest(std::chrono::seconds(60));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), (json{{"status", "started"}}));
  EXPECT_EQ(lines.back(), (json{{"status", "stopped"}}));
  EXPECT_TRUE(heard(text_of(lines, "them"), their_words, 3)) << text_of(lines, "them");
  const std::string mine = text_of(lines, "me");
  EXPECT_TRUE(heard(mine, my_words, 3)) << mine;
  // Stricter than the checks above: a single word of the other side is already a failure.
  EXPECT_FALSE(heard(mine, their_words, 1)) << mine;
  EXPECT_EQ(helper.wait(), 0);
}

TEST_F(MeetingFiles, SpeakersWithoutAModelAndAnUnreadableFile) {
  {
    HelperProcess helper({"--speakers", folder.string(), "--file", "them=" + them.string()});
    const auto lines = helper.rest(std::chrono::seconds(60));
    ASSERT_GE(lines.size(), 3u);
    // The model's failure comes before "started"; the lines then have no speakers.
    EXPECT_EQ(lines[0]["status"], "error");
    EXPECT_TRUE(lines[0]["message"].get<std::string>().ends_with(
        "no speaker-diarization model runs on Linux."));
    EXPECT_EQ(lines[1], (json{{"status", "started"}}));
    for (const auto& line : lines)
      EXPECT_FALSE(line.contains("speaker"));
    EXPECT_TRUE(heard(text_of(lines, "them"), their_words, 3));
    EXPECT_EQ(helper.wait(), 0);
  }
  // "them" is readable, yet one bad file ends the whole session: no speech is printed and the exit
  // code is 1.
  HelperProcess helper({"--file", "them=" + them.string(), "--file", "me=/nonexistent/x.wav"});
  const auto lines = helper.rest();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (json{{"status", "started"}}));
  EXPECT_TRUE(
      lines[1]["message"].get<std::string>().starts_with("Couldn't read /nonexistent/x.wav: "));
  EXPECT_EQ(helper.wait(), 1);
}

}  // namespace
}  // namespace quorvel::meeting_helper
