/*
 * Follows audio through a Channel, from append() to the recogniser and on to the JSON lines of its
 * results, and tests the buffer helpers beneath it. The channel works out each buffer's position
 * from the clock, fills long pauses with zeros and passes the samples to a FakeRecogniser, whose
 * log the tests read. The listen and clean hooks see the audio on the way. Recognition runs on
 * another thread, so tests call finish() before they rely on the log.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "audio.h"
#include "channel.h"
#include "support.h"

namespace quorvel::meeting_helper {
namespace {

using testing::FakeClock;
using testing::FakeRecogniser;
using testing::Lines;

AudioBuffer tone(double rate, double seconds, float value, std::uint32_t channels = 1) {
  // A fractional number of frames is cut off. The buffer is interleaved, so the loop below runs
  // over frames times channels.
  const auto frames = static_cast<std::uint32_t>(rate * seconds);
  auto buffer = AudioBuffer::make({rate, channels, Sample::float32, true}, frames);
  buffer->set_frames(frames);
  for (std::uint32_t i = 0; i < frames * channels; ++i) {
    // Channel 0 carries `value`, the others its negative.
    buffer->floats()[i] = i % channels == 0 ? value : -value;
  }
  return std::move(*buffer);
}

struct MeetingChannel : ::testing::Test {
  FakeClock clock;
  std::shared_ptr<FakeRecogniser::Log> log = std::make_shared<FakeRecogniser::Log>();
  std::unique_ptr<Channel> channel =
      std::make_unique<Channel>("me", std::make_unique<FakeRecogniser>(log), clock);
  std::vector<std::int64_t> positions;

  void SetUp() override {
    channel->start();
    // The hook has run by the time append() returns, which is why tests can read `positions`
    // straight away without finishing the channel.
    channel->listen = [this](std::span<float>, std::int64_t position) {
      positions.push_back(position);
    };
  }
  std::vector<std::size_t> chunk_sizes() {
    // Finishing first lets the recogniser take everything queued, so the log can then be read
    // without its lock. No audio can be appended after this.
    channel->finish();
    std::vector<std::size_t> sizes;
    for (auto& c : log->chunks)
      sizes.push_back(c.size());
    return sizes;
  }
};

TEST_F(MeetingChannel, OffsetOfTheFirstBufferAndGapsAfterARestart) {
  struct Case {
    double arrives;  // after `started`, of a 0.5 s first buffer
    std::int64_t position;
  };
  // A buffer's arrival marks its end. At 3.0 s a 0.5 s buffer began at 2.5 s, which is position
  // 2.5 * 16000 = 40000. At 0.2 s it would have begun before the start, so the position is held at
  // 0.
  for (const Case c : {Case{0.2, 0}, Case{3.0, 40000}}) {
    FakeClock at(0);
    auto log2 = std::make_shared<FakeRecogniser::Log>();
    Channel ch("me", std::make_unique<FakeRecogniser>(log2), at);
    ch.start();
    std::int64_t seen = -1;
    ch.listen = [&](std::span<float>, std::int64_t position) { seen = position; };
    // An empty buffer must not count as the first one, or it would fix the offset too early.
    ch.append(AudioBuffer::make(speech_format, 0).value());  // nothing at all
    at.advance(c.arrives);
    ch.append(tone(16000, 0.5, 0.1f));
    EXPECT_EQ(seen, c.position) << c.arrives;
    ch.finish();
  }

  clock.advance(0.5);
  channel->append(tone(16000, 0.5, 0.1f));
  // A restart with a short pause leaves it unfilled, a long one is filled before the new audio.
  channel->mark_resumed();
  // The buffer arrives at 1.04 s and so began at 0.54 s, 0.04 s after the audio before it. That is
  // too short to fill, and the new audio simply continues at 8000.
  clock.advance(0.54);
  channel->append(tone(16000, 0.5, 0.1f));
  channel->mark_resumed();
  channel->append(AudioBuffer::make(speech_format, 0).value());  // keeps `resumed`
  // Arrival at 13.5 s means a beginning at 13.0 s, or 208000. The audio so far ends at 16000, so
  // 192000 zeros go in between; the 0.04 s skipped before is made up here.
  clock.advance(12.46);
  channel->append(tone(16000, 0.5, 0.1f));
  ASSERT_EQ(positions.size(), 3u);
  EXPECT_EQ(positions[1], 8000);
  EXPECT_NEAR(positions[2], 16000 + 192000, 1);
  const auto sizes = chunk_sizes();
  ASSERT_EQ(sizes.size(), 4u);
  EXPECT_NEAR(sizes[2], 192000, 1);
  EXPECT_TRUE(std::ranges::all_of(log->chunks[2], [](float s) { return s == 0; }));
}

TEST_F(MeetingChannel, LongGapsComeInThirtySecondPieces) {
  clock.advance(0.5);
  channel->append(tone(16000, 0.5, 0.1f));
  channel->mark_resumed();
  // The buffer arrives at 76 s and began at 75.5 s, while the earlier audio ends at 0.5 s. The gap
  // of 75 s is 1200000 samples, fed as two pieces of 480000 and a rest of 240000.
  clock.advance(75.5);
  channel->append(tone(16000, 0.5, 0.1f));
  EXPECT_EQ(chunk_sizes(), (std::vector<std::size_t>{8000, 480000, 480000, 240000, 8000}));
}

TEST_F(MeetingChannel, StereoGivesItsLeftChannelAndMuteSilencesOnlyTheTranscript) {
  std::vector<float> cleaned;
  channel->clean = [&](std::span<float> samples, std::int64_t) {
    // Overwritten at each call, so it ends up with the buffer appended while muted.
    cleaned.assign(samples.begin(), samples.end());
  };
  channel->append(tone(16000, 0.1, 0.25f, 2));
  channel->set_muted(true);
  channel->append(tone(16000, 0.1, 0.5f));
  ASSERT_EQ(chunk_sizes().size(), 2u);
  EXPECT_TRUE(std::ranges::all_of(log->chunks[0], [](float s) { return s == 0.25f; }));
  // The hooks hear the real audio while muted.
  EXPECT_TRUE(std::ranges::all_of(cleaned, [](float s) { return s == 0.5f; }));
  EXPECT_TRUE(std::ranges::all_of(log->chunks[1], [](float s) { return s == 0; }));
}

TEST_F(MeetingChannel, ResampledAudioKeepsItsLength) {
  for (int i = 0; i < 20; ++i) {
    channel->append(tone(48000, 0.1, 0.1f));
  }
  // Read before finish(), when some audio may still be queued, so only the upper limit is checked
  // on it; the lower one needs the finished log.
  const std::size_t fed = log->samples();
  channel->finish();
  // 2 s at 16 kHz, less what the converter still holds.
  EXPECT_GT(log->samples(), 31000u);
  EXPECT_LE(fed, 32000u);
}

TEST_F(MeetingChannel, LinesOfResults) {
  Lines lines;
  // The filter gets times already moved by the channel's offset: the last result starts at 9 for
  // the recogniser but at 9 + 2.5 = 11.5 here, so it is refused.
  channel->keeps = [](double start, double, bool) { return start < 10; };
  clock.advance(3.0);
  {
    std::lock_guard hold(log->lock);
    // The 0.5 s buffer arrives at 3.0 s, which gives an offset of 2.5 s. The first end becomes
    // 1.234 + 2.5 = 3.734 and is written as 3.73. Text is trimmed, and one of blanks alone still
    // gives a line, with empty text.
    log->next = {{"  hello there \n", 0, 1.234, false, {}}, {" ", 1, 2, false, {}}};
    log->last = {{"later words", 9, 12.5, true, {}}};
  }
  channel->append(tone(16000, 0.5, 0.1f));
  channel->finish();
  EXPECT_EQ(lines.raw(),
            (std::vector<std::string>{
                R"({"end":3.73,"final":false,"source":"me","start":2.5,"text":"hello there"})",
                R"({"end":4.5,"final":false,"source":"me","start":3.5,"text":""})",
                // Kept out by the filter: the line stays, its text goes.
                R"({"end":15,"final":true,"source":"me","start":11.5,"text":""})"}));
}

TEST_F(MeetingChannel, ARecogniserFailureIsOneErrorLine) {
  Lines lines;
  {
    std::lock_guard hold(log->lock);
    // After the first failure the second buffer brings no further line, finish() doesn't report
    // its own failure and the last result is not written.
    log->fail_feed = "the decoder couldn't process audio";
    log->fail_finish = "never asked";
    log->last = {{"never written", 0, 1, true, {}}};
  }
  channel->append(tone(16000, 0.5, 0.1f));
  channel->append(tone(16000, 0.5, 0.1f));
  channel->finish();
  EXPECT_EQ(
      lines.raw(),
      std::vector<std::string>{
          R"({"message":"Transcription stopped early: the decoder couldn't process audio.","status":"error"})"});
}

TEST(MeetingAudio, LevelFirstAndSilence) {
  auto stereo = tone(16000, 0.01, 0.5f, 2);
  // The right channel holds -0.5, so the level goes by magnitude and opposite channels don't
  // cancel out.
  EXPECT_FLOAT_EQ(Channel::level(stereo), 0.5f);
  auto mono = Channel::first(stereo);
  ASSERT_TRUE(mono);
  EXPECT_EQ(mono->format().channels, 1u);
  EXPECT_EQ(mono->frames(), stereo.frames());
  // Audio that is already mono gives nothing, and neither does the int16 buffer further down.
  EXPECT_FALSE(Channel::first(tone(16000, 0.01, 0.5f)));
  auto pcm = AudioBuffer::make({16000, 1, Sample::int16, true}, 4).value();
  pcm.set_frames(4);
  auto* s = reinterpret_cast<std::int16_t*>(pcm.data(0));
  // Full scale for int16 is 32768, so -16384 has to give the same 0.5 as the float buffer.
  s[0] = s[1] = s[2] = s[3] = -16384;
  EXPECT_FLOAT_EQ(Channel::level(pcm), 0.5f);
  EXPECT_FALSE(Channel::first(pcm));
  Channel::silence(stereo);
  EXPECT_EQ(Channel::level(stereo), 0.0f);
  EXPECT_EQ(Channel::level(AudioBuffer::make(speech_format, 8).value()), 0.0f);
}

TEST(MeetingAudio, PiecesOfEightyFiveMilliseconds) {
  // The length is cut to whole frames: 4096 at 48000 Hz is 85.33 ms, which at 44100 Hz is 3763.2
  // and at 16000 Hz 1365.3. At 1 Hz not even one frame fits, so make() refuses the format.
  EXPECT_EQ(piece_frames(48000), 4096u);
  EXPECT_EQ(piece_frames(44100), 3763u);
  EXPECT_EQ(piece_frames(16000), 1365u);
  EXPECT_FALSE(Pieces::make({1, 1, Sample::float32, true}, [](const AudioBuffer&) {}));

  std::vector<std::uint32_t> delivered;
  std::vector<float> firsts;
  auto pieces = Pieces::make({48000, 1, Sample::float32, true}, [&](const AudioBuffer& piece) {
    delivered.push_back(piece.frames());
    firsts.push_back(piece.floats()[0]);
  });
  std::vector<float> samples(5000);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = float(i);
  const auto add = [&](std::size_t frames) {
    // Bytes carries a length in bytes, hence 4 for each float sample.
    const Bytes list{reinterpret_cast<const std::byte*>(samples.data()), frames * 4};
    pieces->add({&list, 1});
  };
  // Seven times 512 is 3584, short of a piece. The eighth call reaches exactly 4096 and delivers
  // at once, without waiting for more.
  for (int i = 0; i < 7; ++i)
    add(512);
  EXPECT_TRUE(delivered.empty());
  add(512);
  EXPECT_EQ(delivered, std::vector<std::uint32_t>{4096});
  add(5000);
  EXPECT_EQ(delivered, (std::vector<std::uint32_t>{4096, 4096}));
  // 5000 - 4096 = 904 frames stay in the buffer for the next piece.
  EXPECT_EQ(pieces->buffer().frames(), 904u);
  EXPECT_EQ(firsts[1], 0.0f);
  // Less than a frame, or a list with fewer buffers than the format, is left alone.
  add(0);
  // A planar format needs one Bytes for each channel. A single one for two channels adds nothing,
  // while two give one piece and the same rest of 904 frames.
  auto planar = Pieces::make({48000, 2, Sample::float32, false}, [&](const AudioBuffer&) {});
  const Bytes one{reinterpret_cast<const std::byte*>(samples.data()), 5000 * 4};
  planar->add({&one, 1});
  EXPECT_EQ(planar->buffer().frames(), 0u);
  const Bytes two[] = {one, one};
  planar->add(two);
  EXPECT_EQ(planar->buffer().frames(), 5000u - 4096u);
}

}  // namespace
}  // namespace quorvel::meeting_helper
