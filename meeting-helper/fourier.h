#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace quorvel::meeting_helper {

// The 512-point real transform pair: forward is the exact DFT (bins 0 to 256), inverse the exact
// inverse scaled by 1/512. A real FFT of our own, a 256-point complex one and a split; no FFT
// library is in the Debian set this builds from.
class Fourier final {
 public:
  static constexpr std::size_t size = 512;
  static constexpr std::size_t bins = size / 2 + 1;

  Fourier();
  void forward(const float* samples, float* re, float* im);
  void inverse(const float* re, const float* im, float* samples);

 private:
  static constexpr std::size_t half = size / 2;
  void transform(float* re, float* im, bool backwards) const;

  std::array<std::size_t, half> reversed_{};
  std::array<float, half / 2> cos_{};
  std::array<float, half / 2> sin_{};
  std::array<float, half> split_cos_{};
  std::array<float, half> split_sin_{};
  std::array<float, half> packed_re_{};
  std::array<float, half> packed_im_{};
};

}  // namespace quorvel::meeting_helper
