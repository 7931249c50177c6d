/*
 * Synthesises the two built-in sounds in memory as complete WAV files. ping_wav and chime_wav each
 * keep a function-local static that render fills on the first call; that initialisation is
 * thread-safe, and the returned spans point into the static vectors. render mixes in floating
 * point, measures the peak, then writes a 44-byte header followed by the scaled samples.
 */
#include <cmath>
#include <numbers>
#include <vector>

#include "sounds/sounds.h"

namespace quorvel::sounds {

namespace {

constexpr int kRate = 44100;

struct Tone {
  double frequency;
  double start;  // seconds
};

// A bell-like mix: each tone enters with a short attack and decays to silence by the end.
std::vector<std::uint8_t> render(std::size_t samples, std::initializer_list<Tone> tones) {
  const double length = static_cast<double>(samples) / kRate;
  std::vector<double> mix(samples, 0.0);
  for (const Tone& tone : tones) {
    for (std::size_t i = 0; i < samples; ++i) {
      const double t = static_cast<double>(i) / kRate - tone.start;
      if (t < 0)
        continue;
      // The time from the tone's entry to the end of the sound. A tone starting at or after the
      // end never reaches this division, since its t stays negative.
      const double ring = length - tone.start;
      // The level climbs over 4 ms, about 176 samples, to avoid a click.
      const double attack = std::min(1.0, t / 0.004);
      // The exponential alone would still leave about 0.7% at the end; the linear factor takes it
      // to zero.
      const double decay = std::exp(-5.0 * t / ring) * (1.0 - t / ring);
      mix[i] += attack * decay * std::sin(2 * std::numbers::pi * tone.frequency * t);
    }
  }
  // Overlapping tones add up, so the scale has to wait for the whole mix. A silent mix gets 0
  // instead of a division by zero.
  double peak = 0;
  for (const double value : mix)
    peak = std::max(peak, std::abs(value));
  // Peak at half of full scale.
  const double scale = peak > 0 ? 16384.0 / peak : 0;

  const std::uint32_t data = static_cast<std::uint32_t>(samples * 2);
  std::vector<std::uint8_t> out;
  out.reserve(44 + data);
  // Lowest byte first, as WAV requires.
  auto put = [&](std::uint32_t value, int bytes) {
    for (int b = 0; b < bytes; ++b)
      out.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
  };
  auto tag = [&](const char* text) { out.insert(out.end(), text, text + 4); };
  tag("RIFF");
  // The size field counts what follows it: 26460 samples give 52920 data bytes and 52956 here, in
  // a file of 52964.
  put(36 + data, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(1, 2);  // PCM
  put(1, 2);  // one channel
  put(kRate, 4);
  put(kRate * 2, 4);
  put(2, 2);
  put(16, 2);
  tag("data");
  put(data, 4);
  for (const double value : mix) {
    // A positive peak scales to 16384 and is clamped to 16383.
    const auto sample =
        static_cast<std::int16_t>(std::clamp(std::lround(value * scale), -16384L, 16383L));
    put(static_cast<std::uint16_t>(sample), 2);
  }
  return out;
}

}  // namespace

std::span<const std::uint8_t> ping_wav() {
  // 0.60 s: 52,964 bytes with the header.
  static const std::vector<std::uint8_t> wav = render(26460, {{880, 0}, {1319, 0.12}});
  return wav;
}

std::span<const std::uint8_t> chime_wav() {
  // About 1.15 s: 101,472 bytes with the header.
  static const std::vector<std::uint8_t> wav =
      render(50714, {{1047, 0}, {1319, 0.12}, {1568, 0.24}});
  return wav;
}

}  // namespace quorvel::sounds
