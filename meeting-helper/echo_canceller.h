#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "fourier.h"

namespace quorvel::meeting_helper {

// Takes the computer's echo out of the microphone: a partitioned frequency-domain adaptive filter
// of 256-sample blocks, a delay search on loudness envelopes that re-aims it, and a suppression
// of what is left with comfort noise. Positions are samples of the session at `rate`; samples are
// floats on the full scale of 1. Any thread: every call holds the lock throughout.
class EchoCanceller final {
 public:
  static constexpr std::size_t block = 256;
  static constexpr std::size_t bins = Fourier::bins;
  using Spectrum = std::array<float, bins>;

  explicit EchoCanceller(double rate);

  // The computer's audio, the reference.
  void hear(std::span<const float> samples, std::int64_t at);
  // Rewrites microphone samples in place, echo-free and 512 samples late.
  void cancel(std::span<float> samples, std::int64_t at);
  // Forgets the echo path, keeping the reference heard so far.
  void reset();

  std::int64_t lag() const;
  std::vector<float> strengths() const;

 private:
  std::array<float, block> take(const std::array<float, block>& b, std::int64_t at);
  void find(std::int64_t d);
  float reference(std::int64_t p) const;
  void shift_partitions(int shift);
  std::vector<float> strengths_locked() const;

  const float rate_;
  const int span_;
  const int compared_;
  const int reach_;
  mutable std::mutex lock_;
  Fourier fourier_;
  std::vector<float> played_;
  std::int64_t played_end_ = 0;
  std::vector<float> waiting_;
  std::optional<std::int64_t> waiting_start_;
  std::deque<float> done_;
  std::int64_t lag_ = 0;
  std::int64_t blocks_ = 0;
  std::vector<Spectrum> weights_re_, weights_im_;
  std::vector<Spectrum> played_re_, played_im_;
  Spectrum power_{};
  Spectrum error_average_{};
  Spectrum echo_average_{};
  float correlation_ = 1;
  float echo_spread_ = 1;
  float leak_ = 0;
  bool adapted_ = false;
  float learned_ = 0;
  std::array<float, 2> notch_{};
  float last_microphone_ = 0;
  float last_error_ = 0;
  float last_echo_ = 0;
  std::array<float, 2 * block> window_{};
  std::array<float, block> previous_error_{}, previous_echo_{}, previous_played_{};
  std::array<float, block> overlap_{};
  std::deque<Spectrum> recent_;
  Spectrum coupling_{};
  Spectrum frames_{};
  Spectrum echo_left_{};
  Spectrum gains_{};
  Spectrum noise_{};
  std::uint32_t seed_ = 1;
  std::vector<float> loudness_;
  std::optional<int> found_;
};

// A list minus its mean.
std::vector<float> centred(std::vector<float> values);

}  // namespace quorvel::meeting_helper
