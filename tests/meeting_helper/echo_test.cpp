#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <random>

#include <gtest/gtest.h>

#include "echo_canceller.h"
#include "echo_gate.h"
#include "fourier.h"
#include "support.h"

namespace quorvel::meeting_helper {
namespace {

std::vector<float> noise(std::size_t n, float amplitude, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<float> d(0, amplitude);
  std::vector<float> v(n);
  for (auto& s : v)
    s = d(generator);
  return v;
}

TEST(MeetingFourier, MatchesTheDirectTransform) {
  Fourier fourier;
  const auto x = noise(512, 1, 3);
  std::array<float, 257> re{}, im{};
  fourier.forward(x.data(), re.data(), im.data());
  for (std::size_t k = 0; k <= 256; ++k) {
    double r = 0, i = 0;
    for (std::size_t n = 0; n < 512; ++n) {
      r += x[n] * std::cos(2 * std::numbers::pi * k * n / 512);
      i -= x[n] * std::sin(2 * std::numbers::pi * k * n / 512);
    }
    EXPECT_NEAR(re[k], r, 1e-3) << k;
    EXPECT_NEAR(im[k], i, 1e-3) << k;
  }
  std::array<float, 512> back{};
  fourier.inverse(re.data(), im.data(), back.data());
  for (std::size_t n = 0; n < 512; ++n) {
    EXPECT_NEAR(back[n], x[n], 1e-5) << n;
  }
}

// The microphone pre-filter without the pre-emphasis, which the suppression's de-emphasis undoes.
std::vector<float> high_passed(const std::vector<float>& x) {
  std::vector<float> y(x.size());
  float p = 0, q = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const float s = x[i] * 32768;
    const float w = s + p;
    const float out = 0.982f * w;
    p = q + 2 * (out - s);
    q = s - 0.964324f * w;
    y[i] = out / 32768;
  }
  return y;
}

TEST(MeetingEchoCanceller, WithoutAReferenceItOnlyFiltersAndDelays) {
  EchoCanceller canceller(16000);
  const auto microphone = noise(16000, 0.1f, 5);
  std::vector<float> out = microphone;
  // Buffers of lengths that are not multiples of 256, with a gap in the middle.
  std::size_t at = 0;
  for (std::size_t n : {100, 300, 1000, 77, 4000}) {
    canceller.cancel(std::span<float>(out.data() + at, n), std::int64_t(at));
    at += n;
  }
  for (std::size_t i = 0; i < 256; ++i)
    ASSERT_EQ(out[i], 0.0f) << i;
  const auto expected = high_passed(microphone);
  for (std::size_t i = 600; i < at; ++i) {
    ASSERT_NEAR(out[i], expected[i - 512], 2e-4) << i;
  }
  // A gap replaces the unfinished block by silence and later output does not shift: the new
  // audio still comes out 512 samples late.
  const auto resumed = noise(4000, 0.1f, 6);
  std::vector<float> later = resumed;
  canceller.cancel(later, std::int64_t(at) + 2600);
  const auto again = high_passed(resumed);
  for (std::size_t i = 600; i + 512 < later.size(); ++i) {
    ASSERT_NEAR(later[i + 512], again[i], 2e-4) << i;
  }
}

TEST(MeetingEchoCanceller, TheComfortNoiseIsTheSameEveryRun) {
  const auto run = [] {
    EchoCanceller canceller(16000);
    const auto reference = noise(512 * 94, 0.3f, 7);
    auto microphone = reference;
    for (auto& s : microphone)
      s *= 0.5f;
    for (std::size_t at = 0; at < reference.size(); at += 512) {
      canceller.hear(std::span<const float>(reference.data() + at, 512), std::int64_t(at));
      canceller.cancel(std::span<float>(microphone.data() + at, 512), std::int64_t(at));
    }
    return microphone;
  };
  EXPECT_EQ(run(), run());
}

// Speech-like reference: noise bursts with pauses, so the loudness envelopes have a shape.
std::vector<float> bursts(std::size_t n, unsigned seed) {
  auto x = noise(n, 0.2f, seed);
  std::mt19937 generator(seed + 1);
  std::uniform_int_distribution<int> length(2000, 9000);
  bool on = true;
  for (std::size_t i = 0; i < n;) {
    const std::size_t end = std::min(n, i + length(generator));
    if (!on) {
      std::fill(x.begin() + i, x.begin() + end, 0.0f);
    }
    on = !on;
    i = end;
  }
  return x;
}

double erle(const std::vector<float>& echo, const std::vector<float>& out, std::size_t from) {
  double e = 0, o = 0;
  for (std::size_t i = from; i + 512 < echo.size(); ++i) {
    e += double(echo[i]) * echo[i];
    o += double(out[i + 512]) * out[i + 512];
  }
  return 10 * std::log10(e / std::max(o, 1e-12));
}

TEST(MeetingEchoCanceller, FindsAHalfSecondEchoAndCancelsIt) {
  EchoCanceller canceller(16000);
  const std::size_t n = 16000 * 16;
  const auto reference = bursts(n, 11);
  const std::size_t delay = 8000;
  std::vector<float> microphone(n, 0.0f);
  for (std::size_t i = delay; i < n; ++i)
    microphone[i] = 0.5f * reference[i - delay];
  auto out = microphone;
  std::int64_t lag_at_7_5 = -1;
  for (std::size_t at = 0; at < n; at += 256) {
    canceller.hear(std::span<const float>(reference.data() + at, 256), std::int64_t(at));
    canceller.cancel(std::span<float>(out.data() + at, 256), std::int64_t(at));
    if (at == 437 * 256)
      lag_at_7_5 = canceller.lag();
  }
  // Nothing before more than compared + reach blocks (about 7.5 s) have gone by.
  EXPECT_EQ(lag_at_7_5, 0);
  // s = 31 blocks: lag = 256·(31 − 12/3).
  EXPECT_EQ(canceller.lag(), 256 * (31 - 4));
  // Relearnt at the new lag, the last quarter is almost free of echo.
  EXPECT_GT(erle(microphone, out, n * 3 / 4), 15);

  // A reset forgets the path but keeps the reference.
  canceller.reset();
  EXPECT_EQ(canceller.lag(), 0);
  const auto strengths = canceller.strengths();
  EXPECT_TRUE(std::ranges::all_of(strengths, [](float s) { return s == 0; }));
}

TEST(MeetingEchoCanceller, AfterAResetItRelearnsFromTheReferenceItKept) {
  EchoCanceller canceller(16000);
  const std::size_t n = 16000 * 8;
  const auto reference = bursts(n, 21);
  std::vector<float> microphone(n, 0.0f);
  for (std::size_t i = 640; i < n; ++i)
    microphone[i] = 0.5f * reference[i - 640];
  auto out = microphone;
  // The reference runs 3 s ahead of the microphone: what the canceller relearns from after the
  // reset was heard before it, so a reset that dropped the ring would leave nothing to learn from
  // until 7 s.
  const std::size_t ahead = 3 * 16000;
  canceller.hear(std::span<const float>(reference.data(), ahead), 0);
  for (std::size_t at = 0; at < n; at += 256) {
    if (at + ahead + 256 <= n) {
      canceller.hear(std::span<const float>(reference.data() + at + ahead, 256),
                     std::int64_t(at + ahead));
    }
    if (at == n / 2) {
      canceller.reset();
    }
    canceller.cancel(std::span<float>(out.data() + at, 256), std::int64_t(at));
  }
  EXPECT_GT(erle(microphone, out, n * 3 / 4), 15);
}

TEST(MeetingEchoCanceller, TakesTwoEchoesOutOfSpeech) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("quorvel-erle-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::vector<std::string> sentences = {
      "the meeting starts at nine and we will review the budget",
      "please send the report to the finance team before friday",
      "we need three more engineers for the new project",
      "the customer asked for a demo of the mobile application",
      "our sales grew by ten percent in the last quarter",
      "let us schedule a call with the marketing department",
      "the server was down for two hours on monday morning",
      "i will write the summary and share it with everyone",
      "can you check the numbers in the spreadsheet again",
      "the deadline for the proposal is the end of the month"};
  std::string parts;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    parts += " '" + testing::speak(folder, "s" + std::to_string(i), sentences[i]).string() + "'";
  }
  const auto speech = folder / "speech.raw";
  ASSERT_EQ(
      std::system(("sox" + parts + " -t f32 -r 16000 -c 1 '" + speech.string() + "'").c_str()), 0);
  std::vector<float> reference(std::filesystem::file_size(speech) / sizeof(float));
  std::FILE* in = std::fopen(speech.c_str(), "rb");
  ASSERT_EQ(std::fread(reference.data(), sizeof(float), reference.size(), in), reference.size());
  std::fclose(in);
  std::filesystem::remove_all(folder);
  reference.resize(reference.size() / 256 * 256);
  ASSERT_GT(reference.size(), 30u * 16000);

  // 40 ms at half the level and 70 ms at a quarter.
  std::vector<float> echo(reference.size(), 0.0f);
  for (std::size_t i = 1120; i < echo.size(); ++i) {
    echo[i] = 0.5f * reference[i - 640] + 0.25f * reference[i - 1120];
  }
  auto out = echo;
  EchoCanceller canceller(16000);
  for (std::size_t at = 0; at < out.size(); at += 256) {
    canceller.hear(std::span<const float>(reference.data() + at, 256), std::int64_t(at));
    canceller.cancel(std::span<float>(out.data() + at, 256), std::int64_t(at));
  }
  EXPECT_GE(erle(echo, out, echo.size() / 2), 15);
}

TEST(MeetingEchoGate, LearnsTheRoomAndKeepsItsCaps) {
  EchoGate gate;
  EXPECT_FALSE(gate.is_echo(0.1f, 1));  // no computer audio near
  EXPECT_EQ(gate.ratio_count(), 0u);
  gate.hear(0.002f, 1);
  EXPECT_FALSE(gate.is_echo(0.001f, 1));  // practically silent
  gate.hear(0.5f, 1.05);
  // The first seven audible calls: 0.6 of the computer is echo, 0.7 is not.
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(gate.is_echo(i % 2 ? 0.35f : 0.3f, 1), i % 2 == 0) << i;
  }
  // Outside −0.35 … +0.1 s nothing is near.
  EXPECT_FALSE(gate.is_echo(0.01f, 1.5));
  EXPECT_FALSE(gate.is_echo(0.01f, 0.9));
  for (int i = 0; i < 500; ++i)
    gate.is_echo(0.05f, 1);
  EXPECT_EQ(gate.ratio_count(), 400u);
  // Ratios cluster at 0.1: up to 2.5 × 0.1 is echo.
  EXPECT_TRUE(gate.is_echo(0.12f, 1));
  EXPECT_FALSE(gate.is_echo(0.13f, 1));
  gate.forget();
  EXPECT_EQ(gate.ratio_count(), 0u);
}

TEST(MeetingLoudness, StepsAndOwnVoice) {
  EXPECT_EQ(Loudness::steps(0.25, 0.31), std::make_pair(std::size_t{2}, std::size_t{3}));
  EXPECT_EQ(Loudness::steps(-1, 0), std::nullopt);
  EXPECT_EQ(Loudness::steps(-1, 0.05), std::make_pair(std::size_t{0}, std::size_t{0}));
  EXPECT_EQ(Loudness::loudest(-2, -1, {1.0f}), 0.0f);

  Loudness loudness;
  // Over playback, before anything was learned, a segment is the user's.
  loudness.played(0.4f, 0, 1);
  loudness.heard(0.02f, 0, 1);
  EXPECT_TRUE(loudness.is_yours(0.2, 0.8, true));
  EXPECT_EQ(loudness.spoken_count(), 0u);
  // Over a quiet computer: final segments teach the voice, provisional ones do not.
  loudness.heard(0.3f, 5, 6);
  EXPECT_TRUE(loudness.is_yours(5, 6, false));
  EXPECT_EQ(loudness.spoken_count(), 0u);
  for (int i = 0; i < 60; ++i)
    EXPECT_TRUE(loudness.is_yours(5, 6, true));
  EXPECT_EQ(loudness.spoken_count(), 50u);
  // Now faint microphone audio over playback is the computer's: 0.02 < 0.15 × 0.3.
  EXPECT_FALSE(loudness.is_yours(0.2, 0.8, true));
  loudness.heard(0.1f, 0, 1);
  EXPECT_TRUE(loudness.is_yours(0.2, 0.8, true));
  loudness.forget();
  EXPECT_EQ(loudness.spoken_count(), 0u);
}

}  // namespace
}  // namespace quorvel::meeting_helper
