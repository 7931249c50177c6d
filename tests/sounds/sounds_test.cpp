/*
 * Exercises the sounds module from end to end: the two built-in waves, the files written for them
 * below a cache folder, the import of a picked file and playback by an external player. The tests
 * share a fixture with a temporary home. Playback is checked in two ways: against a fake player
 * script on a replaced search path, and against a private PulseServer whose output is recorded.
 */
#include "sounds/sounds.h"

#include <sys/stat.h>
#include <cstdlib>

#include <gtest/gtest.h>

#include "environment/environment.h"
#include "support/pulse.h"
#include "support/temp_home.h"

namespace quorvel::sounds {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Sounds : public testing::TempHomeTest {
 protected:
  // Restoring here, not in the tests, also covers a test that an ASSERT ended early.
  void TearDown() override { environment::replace_for_testing(std::getenv("PATH")); }

  // A player on the search path that writes `error` and ends with `status`.
  void fake_player(const std::string& error, int status) {
    const fs::path bin = temp.home() / "bin";
    // The error text becomes the format of a shell printf inside single quotes, so it must hold no
    // quote or percent sign. A backslash and n in it come out as a line break.
    testing::write_file(bin / "paplay", "#!/bin/sh\nprintf '" + error + "' >&2\nexit " +
                                            std::to_string(status) + "\n");
    fs::permissions(bin / "paplay", fs::perms::owner_all);
    // This folder becomes the whole search path, so an installed player cannot be picked instead
    // of the script.
    environment::replace_for_testing(bin.string());
  }
};

TEST_F(Sounds, BuiltInSoundsAreWaveFilesOfTheirLength) {
  struct Case {
    std::span<const std::uint8_t> wav;
    std::size_t bytes;
  };
  // Less the 44 header bytes, 52,964 leaves 52,920 bytes, which is 26,460 samples of 16 bits.
  for (const Case& c : {Case{ping_wav(), 52'964}, Case{chime_wav(), 101'472}}) {
    // A wrong size must stop here, since the lines below read fixed offsets.
    ASSERT_EQ(c.wav.size(), c.bytes);
    EXPECT_EQ(std::string(c.wav.begin(), c.wav.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(c.wav.begin() + 8, c.wav.begin() + 12), "WAVE");
    int peak = 0;
    // Samples are stored low byte first. The cast to 16 bits brings back the sign: the bytes 00 C0
    // give 49152, then -16384, which counts as 16384.
    for (std::size_t at = 44; at + 1 < c.wav.size(); at += 2)
      peak = std::max(
          peak,
          std::abs(static_cast<int>(static_cast<std::int16_t>(c.wav[at] | (c.wav[at + 1] << 8)))));
    EXPECT_NEAR(peak, 16384, 2);  // half of full scale
  }
}

TEST_F(Sounds, ABuiltInFileIsRewrittenUnlessItHasTheRightSize) {
  const fs::path caches = temp.home() / "caches";
  const fs::path ping = caches / "Quorvel" / "sounds" / "ping.wav";
  auto written = sound_file(preferences::Sound::of(preferences::Sound::Kind::Ping), caches);
  // The result has two layers: the outer one holds an error on failure, the inner one is empty
  // when there is no file to play, as for Off below.
  ASSERT_TRUE(written && *written);
  EXPECT_EQ(**written, ping);
  EXPECT_EQ(fs::file_size(ping), 52'964u);

  struct Case {
    const char* what;
    std::optional<std::string> content;  // none: deleted
    bool rewritten;
  };
  // Size is the only test of an existing file: 52,964 bytes of x are kept although they are no
  // wave.
  const Case cases[] = {{"deleted", std::nullopt, true},
                        {"shorter", std::string(100, 'x'), true},
                        {"exact size", std::string(52'964, 'x'), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(ping);
    if (c.content)
      testing::write_file(ping, *c.content);
    ASSERT_TRUE(sound_file(preferences::Sound::of(preferences::Sound::Kind::Ping), caches));
    // The filler never begins with RIFF, so that header appears only if the file was written
    // again.
    EXPECT_EQ(testing::read_file(ping).substr(0, 4) == "RIFF", c.rewritten);
    EXPECT_EQ(fs::file_size(ping), 52'964u);
  }

  EXPECT_EQ(sound_file(preferences::Sound::of(preferences::Sound::Kind::Chime), std::nullopt)
                .error()
                .text(),
            "Could not locate a cache folder for sounds");
  // A plain file where a folder must be created makes the preparation fail whatever the user's
  // rights are.
  testing::write_file(temp.home() / "blocked" / "Quorvel", "a file where a folder goes");
  EXPECT_TRUE(
      sound_file(preferences::Sound::of(preferences::Sound::Kind::Chime), temp.home() / "blocked")
          .error()
          .text()
          .starts_with("Could not prepare the chime.wav sound: "));
  // The star removes the outer layer, so this expects success without a file.
  EXPECT_FALSE(*sound_file(preferences::Sound::of(preferences::Sound::Kind::Off), caches));
}

TEST_F(Sounds, APickedFileIsCopiedUnderTheEventsName) {
  const fs::path folder = temp.quorvel_data() / "sounds";
  testing::write_file(temp.home() / "Bell.AIFF", "aiff bytes");
  testing::write_file(temp.home() / "tune.ogg", "ogg bytes");
  testing::write_file(temp.home() / "noextension", "bytes");

  auto copy = import(temp.home() / "Bell.AIFF", folder, SoundEvent::Completed);
  ASSERT_TRUE(copy) << copy.error().text();
  // The name comes from the event and the extension from the source in lower case.
  EXPECT_EQ(*copy, folder / "completed.aiff");
  EXPECT_EQ(testing::read_file(*copy), "aiff bytes");
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(*copy).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Picking the copy itself keeps it.
  ASSERT_TRUE(import(*copy, folder, SoundEvent::Completed));
  // Source and target are the same file here, so emptying the target before the copy would lose
  // the sound.
  EXPECT_EQ(testing::read_file(*copy), "aiff bytes");

  // One has an extension outside the list, the other has none.
  for (const char* refused : {"tune.ogg", "noextension"})
    EXPECT_EQ(import(temp.home() / refused, folder, SoundEvent::NeedsYou).error().text(),
              "Choose a WAV, AIFF, MP3, M4A, AAC or CAF sound.");
  // The extension is allowed, so the failure comes from the copy itself.
  EXPECT_TRUE(import(temp.home() / "gone.wav", folder, SoundEvent::NeedsYou)
                  .error()
                  .text()
                  .starts_with("Could not copy the sound: "));

  preferences::Sound custom = preferences::Sound::of(preferences::Sound::Kind::Custom);
  // Nothing was stored under this name, because the imports for this event above all failed.
  custom.custom = folder / "needs-you.mp3";
  EXPECT_EQ(sound_file(custom, std::nullopt).error().text(),
            "Your sound file is missing. Choose it again.");
}

TEST_F(Sounds, ThePlayersFailureIsItsOwnErrorOutput) {
  struct Case {
    std::string error;
    int status;
    std::optional<std::string> expected;
  };
  // White space around the player's output is trimmed, and a silent failure leaves just the
  // prefix.
  const Case cases[] = {{"", 0, std::nullopt},
                        {"", 1, "Could not play the sound: "},
                        {"  Failed to open audio file.\\n", 1,
                         "Could not play the sound: Failed to open audio file."}};
  testing::write_file(temp.home() / "a.wav", "x");
  for (const Case& c : cases) {
    fake_player(c.error, c.status);
    const Result<> played = play(temp.home() / "a.wav");
    // Success becomes an empty optional, so one comparison covers both outcomes.
    EXPECT_EQ(played ? std::optional<std::string>() : played.error().text(), c.expected);
  }
  environment::replace_for_testing((temp.home() / "empty").string());
  EXPECT_EQ(play(temp.home() / "a.wav").error().text(),
            "Could not play the sound: no sound player was found (paplay, pw-play or aplay)");
}

TEST_F(Sounds, PlaysThroughTheSoundServer) {
  testing::PulseServer server(temp.home() / "pulse");
  ASSERT_TRUE(server.ready());
  auto file =
      sound_file(preferences::Sound::of(preferences::Sound::Kind::Ping), temp.home() / "caches");
  ASSERT_TRUE(file && *file);
  // Recording has to start before playback, because the recorder only catches what passes while it
  // runs.
  server.start_recording();
  const Result<> played = play(**file);
  EXPECT_TRUE(played) << played.error().text();
  const std::vector<std::int16_t> samples = server.stop_recording();
  // The threshold of 1000 lies far below the wave's peak of about 16384 and above faint noise.
  const auto loud = std::count_if(samples.begin(), samples.end(),
                                  [](std::int16_t s) { return std::abs(s) > 1000; });
  EXPECT_GT(loud, 1000);

  // With the server gone the player says why.
  server.stop();
  const Result<> failed = play(**file);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("Could not play the sound: "));
  // Longer than the prefix means that the player's own words were added.
  EXPECT_GT(failed.error().text().size(), std::string("Could not play the sound: ").size());
}

}  // namespace
}  // namespace quorvel::sounds
