/*
 * Runs the real capture executable in dictation mode and reads its events directly, with no window
 * involved. A polling loop notes which kinds of event arrive, plays a recorded sentence once
 * capture has started, and closes the process's input after final words so that it stops by
 * itself. The checks follow when the process has ended or the time is up.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "meeting/capture.h"
#include "meeting_helper/process.h"
#include "meeting_helper/support.h"

namespace quorvel::meeting {
namespace {

using meeting_helper::testing::PulseServer;

// The real capture executable in dictation mode on a private sound server: what is played into
// the microphone arrives as provisional and then final words, and closing its input ends it.
TEST(CaptureLive, DictationThroughTheRealHelper) {
  PulseServer server;
  const auto speech = meeting_helper::testing::speak(
      server.folder(), "budget", "the meeting starts at nine and we will review the budget");
  auto dictate =
      Dictate::start(std::string(QUORVEL_BUILD_DIR) + "/bin/quorvel-meeting", std::nullopt, {});
  ASSERT_TRUE(dictate) << dictate.error().text();

  bool started = false, provisional = false;
  std::optional<std::string> microphone;
  std::string final_text;
  bool stopped = false, ended = false;
  bool played = false;
  // Bounds the loop, so a helper that never ends shows up as failed checks instead of a hang.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ended && std::chrono::steady_clock::now() < until) {
    // Receiving doesn't block, which lets the loop look at its deadline between events.
    auto event = dictate->events().try_receive();
    if (!event) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (std::holds_alternative<Event::Ended>(event->value)) {
      ended = true;
      continue;
    }
    const auto& value = std::get<Line>(event->value).value;
    if (const auto* mic = std::get_if<Line::Microphone>(&value))
      microphone = mic->name;
    if (std::holds_alternative<Line::Started>(value))
      started = true;
    if (std::holds_alternative<Line::Stopped>(value))
      stopped = true;
    if (const auto* segment = std::get_if<Segment>(&value)) {
      EXPECT_EQ(segment->source, Source::Me);
      if (!segment->final) {
        provisional = true;
      } else {
        final_text += segment->text + " ";
        // Closing the input asks the helper to finish; the loop goes on reading until the end
        // event, so that later words and "stopped" are still collected.
        dictate->close_stdin();
      }
    }
    if (started && !played) {
      // Set before playing so the sentence is played only once. The loop stands still during
      // playback and reads the events afterwards.
      played = true;
      ASSERT_EQ(std::system(("paplay -d micfeed '" + speech.string() + "'").c_str()), 0);
    }
  }
  EXPECT_EQ(microphone, "Monitor of Micfeed");
  EXPECT_TRUE(started);
  EXPECT_TRUE(provisional);
  // Three of the four words are enough, since recognition may miss one.
  EXPECT_TRUE(
      meeting_helper::testing::heard(final_text, {"meeting", "nine", "review", "budget"}, 3))
      << final_text;
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace quorvel::meeting
