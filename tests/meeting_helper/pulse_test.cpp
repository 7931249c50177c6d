/*
 * Runs microphone and computer-audio capture against a private PulseAudio server and changes the
 * server's modules while capture goes on. Sound passes through a Channel to a fake recogniser,
 * whose log counts the samples, and status lines land in a temporary file that the tests read
 * back. A test changes the server, waits for the status line at a given index, then makes the next
 * change, so an extra line in between shifts the rest and fails it.
 */
#include <gtest/gtest.h>

#include "microphone.h"
#include "support.h"
#include "system_audio.h"

namespace quorvel::meeting_helper {
namespace {

using testing::eventually;
using testing::FakeRecogniser;
using testing::Lines;
using testing::PulseServer;

// The member order matters: the server comes up first and sets PULSE_SERVER for what follows, and
// destruction runs backwards, so the channel is gone before the output file and the server are.
struct MeetingPulse : ::testing::Test {
  PulseServer server;
  Lines lines;
  // Shared, because the recogniser moves into the channel while the test goes on reading its log.
  std::shared_ptr<FakeRecogniser::Log> log = std::make_shared<FakeRecogniser::Log>();
  Channel channel{"me", std::make_unique<FakeRecogniser>(log)};

  void SetUp() override { channel.start(); }
  void TearDown() override { channel.finish(); }

  // Waits for a status line like `wanted` after the `seen` first ones.
  bool says(const std::string& status, const nlohmann::json& wanted, std::size_t seen,
            std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return eventually(
        [&] {
          // Only the line at index `seen` is compared, and as a whole. A different line there is
          // not skipped, so the wait then runs out.
          auto said = lines.status(status);
          return said.size() > seen && said[seen] == wanted;
        },
        limit);
  }
};

// The monitor of the micfeed sink is the server's default source, which is where a failed
// microphone falls back to.
const std::string micfeed = "Monitor of Micfeed";

TEST_F(MeetingPulse, AChosenMicrophoneThatGoesAwayAndComesBack) {
  // Kept in a string so that the same command can later bring the source back under the name that
  // was chosen.
  const std::string load =
      "load-module module-sine-source source_name=sine1 "
      "source_properties=device.description=Sine1";
  server.pactl(load);
  auto microphone = Microphone::make(channel, "sine1", [] {});
  microphone->start();
  EXPECT_TRUE(says("microphone", {{"name", "Sine1"}, {"status", "microphone"}}, 0));
  // A status line alone would not show that sound flows, so samples have to arrive too.
  EXPECT_TRUE(eventually([&] { return log->samples() > 16000; }));

  server.pactl("unload-module module-sine-source");
  EXPECT_TRUE(says("microphone",
                   {{"name", micfeed},
                    {"message",
                     "The microphone you chose isn't connected, so Quorvel is "
                     "listening to " +
                         micfeed + " until it is."},
                    {"status", "microphone"}},
                   1));
  server.pactl(load);
  EXPECT_TRUE(says("microphone", {{"name", "Sine1"}, {"status", "microphone"}}, 2));
  microphone->stop();
  // Counted after stop(), so a line written while stopping would fail here.
  EXPECT_EQ(lines.status("microphone").size(), 3u);
}

TEST_F(MeetingPulse, AMicrophoneThatFallsSilentFailsOver) {
  // Nothing writes into the pipe, so this source exists but delivers no sound.
  server.pactl("load-module module-pipe-source source_name=pipe1 file=" +
               (server.folder() / "pipe1").string() +
               " source_properties=device.description=Pipe1");
  auto microphone = Microphone::make(channel, "pipe1", [] {});
  microphone->start();
  EXPECT_TRUE(says("microphone", {{"name", "Pipe1"}, {"status", "microphone"}}, 0));
  EXPECT_TRUE(says("microphone",
                   {{"name", micfeed},
                    {"message",
                     "Pipe1 isn't working: no audio is arriving from it. Quorvel is "
                     "listening to " +
                         micfeed + " and tries it again shortly."},
                    {"status", "microphone"}},
                   1, std::chrono::seconds(9)));
  microphone->stop();
}

TEST_F(MeetingPulse, AComputerAudioOutageAndItsRecoveryAreTwoLines) {
  // This channel shares the log with the fixture's, which gets no sound in this test, so the count
  // shows computer audio alone.
  Channel them{"them", std::make_unique<FakeRecogniser>(log)};
  them.start();
  auto audio = SystemAudio::make(them);
  ASSERT_EQ(audio->start(), std::nullopt);
  EXPECT_TRUE(eventually([&] { return log->samples() > 8000; }));
  // Unloading by module name removes both null sinks, which leaves no output device.
  server.pactl("unload-module module-null-sink");
  EXPECT_TRUE(says("computer-audio",
                   {{"message",
                     "The computer's audio stopped: The output device has no identifier. "
                     "Quorvel keeps trying."},
                    {"status", "computer-audio"}},
                   0));
  server.pactl("load-module module-null-sink sink_name=speakers");
  EXPECT_TRUE(says("computer-audio", {{"status", "computer-audio"}}, 1));
  // The recording works again: audio arrives.
  const std::size_t before = log->samples();
  EXPECT_TRUE(eventually([&] { return log->samples() > before + 8000; }));
  audio->stop();
  them.finish();
  // This counts lines of any status, so the outage and the recovery must be the only output.
  EXPECT_EQ(lines.raw().size(), 2u);
}

}  // namespace
}  // namespace quorvel::meeting_helper
