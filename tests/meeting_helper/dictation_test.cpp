/*
 * Runs the helper as its own process and checks the JSON lines it prints while dictating, either
 * live from a Pulse source or from a file. The dictation tests share one synthesized sentence,
 * collect lines with until() or rest(), and pass them to expect_speech(). Live tests wait for
 * "started" before they play, then end the session by closing its input or by SIGTERM. The exit
 * code is read last: 0 after "stopped" or a listing, 1 after an error.
 */
#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

#include "process.h"
#include "support.h"

namespace quorvel::meeting_helper {
namespace {

using nlohmann::json;
using testing::heard;
using testing::HelperProcess;
using testing::PulseServer;

const std::string sentence = "the meeting starts at nine and we will review the budget";
const std::vector<std::string> content = {"meeting", "nine", "review", "budget"};

bool is_status(const json& line, const std::string& status) {
  // value() falls back to its default when the key is missing, so a speech line just does not
  // match instead of throwing.
  return line.value("status", "") == status;
}

bool final_me(const json& line) {
  return line.value("source", "") == "me" && line.value("final", false);
}

struct MeetingDictation : ::testing::Test {
  PulseServer server;
  // Members are built in declaration order, so server must stay above this line, which uses its
  // folder.
  std::filesystem::path speech = testing::speak(server.folder(), "budget", sentence);

  void play() {
    // paplay returns once the file has been played, so this blocks for the length of the sentence.
    // A failed assertion leaves play() but not the test that called it.
    ASSERT_EQ(std::system(("paplay -d micfeed '" + speech.string() + "'").c_str()), 0);
  }
  // Every "me" line has its words and times; the final one has most content words.
  static void expect_speech(const std::vector<json>& lines) {
    bool provisional = false;
    bool final = false;
    for (const auto& line : lines) {
      if (!line.contains("source")) {
        continue;
      }
      EXPECT_EQ(line["source"], "me");
      EXPECT_LE(line["start"].get<double>(), line["end"].get<double>());
      // Never reset, so a final line passes if a provisional one came anywhere before it in the
      // same batch. Callers must therefore pass the lines from the start of the utterance.
      provisional |= !line["final"].get<bool>();
      if (line["final"].get<bool>()) {
        EXPECT_TRUE(provisional) << "a provisional line comes first";
        // Three of the four content words in a single final line are enough, which leaves room for
        // one misheard word.
        final |= heard(line["text"], content, 3);
      }
    }
    EXPECT_TRUE(final) << json(lines).dump();
  }
};

TEST_F(MeetingDictation, LiveDictationEndsWhenItsInputCloses) {
  HelperProcess helper({"--dictate", "--screenshots", "/nonexistent", "--file", "them=/x"});
  auto lines = helper.until([](const json& l) { return is_status(l, "started"); });
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), (json{{"name", "Monitor of Micfeed"}, {"status", "microphone"}}));
  ASSERT_TRUE(is_status(lines.back(), "started"));
  // Commands of a meeting mean nothing here.
  helper.send("mute\nscreen main\nscreenshot\n");
  play();
  auto spoken = helper.until(final_me);
  expect_speech(spoken);
  helper.close_input();
  auto rest = helper.rest();
  ASSERT_FALSE(rest.empty());
  EXPECT_TRUE(is_status(rest.back(), "stopped"));
  EXPECT_EQ(helper.wait(), 0);
}

TEST_F(MeetingDictation, SigtermWritesTheLastLinesAndStops) {
  HelperProcess helper({"--dictate"});
  helper.until([](const json& l) { return is_status(l, "started"); });
  play();
  // Before the decoder's pause ends the utterance: the stop writes it.
  helper.signal(SIGTERM);
  // Nothing was read since "started", so this batch also holds the provisional lines printed
  // during play(), which expect_speech() needs.
  auto lines = helper.rest();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(is_status(lines.back(), "stopped"));
  expect_speech(lines);
  EXPECT_EQ(helper.wait(), 0);
}

TEST_F(MeetingDictation, FromAFileOrAnUnreadableOne) {
  {
    HelperProcess helper({"--dictate", "--file", "me=" + speech.string()});
    auto lines = helper.rest();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(is_status(lines.front(), "started"));
    EXPECT_TRUE(is_status(lines.back(), "stopped"));
    expect_speech(lines);
    EXPECT_EQ(helper.wait(), 0);
  }
  HelperProcess helper({"--dictate", "--file", "me=/nonexistent/talk.wav"});
  auto lines = helper.rest();
  // "started" is printed before the file turns out to be unreadable, and no "stopped" follows the
  // error.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(is_status(lines[0], "started"));
  EXPECT_EQ(lines[1]["status"], "error");
  EXPECT_TRUE(
      lines[1]["message"].get<std::string>().starts_with("Couldn't read /nonexistent/talk.wav: "));
  EXPECT_EQ(helper.wait(), 1);
}

TEST_F(MeetingDictation, ListingAndUsageErrors) {
  {
    HelperProcess helper({"--list", "--bogus"});
    auto lines = helper.rest();
    ASSERT_EQ(lines.size(), 1u);
    const json micfeed = {
        {"default", true}, {"name", "Monitor of Micfeed"}, {"uid", "micfeed.monitor"}};
    EXPECT_NE(std::ranges::find(lines[0]["inputs"], micfeed), lines[0]["inputs"].end());
    EXPECT_EQ(helper.wait(), 0);
  }
  // An unknown word ahead of --list, an option without its value, and a file without "=".
  for (std::vector<std::string> words : {std::vector<std::string>{"--bogus", "--list"},
                                         {"--dictate", "--input"},
                                         {"--file", "them"}}) {
    HelperProcess helper(words);
    auto lines = helper.rest();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["status"], "error");
    EXPECT_TRUE(
        lines[0]["message"].get<std::string>().starts_with("Usage: quorvel-meeting --list"));
    EXPECT_EQ(helper.wait(), 1);
  }
}

}  // namespace
}  // namespace quorvel::meeting_helper
