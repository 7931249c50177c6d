#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include <kiss_fftr.h>

namespace quorvel::meeting_helper {

// The 512-point real transform pair on KissFFT's real transform: forward gives bins 0 to 256,
// inverse is scaled by 1/512 so that it undoes forward.
class Fourier final {
 public:
  static constexpr std::size_t size = 512;
  static constexpr std::size_t bins = size / 2 + 1;

  Fourier();
  void forward(const float* samples, float* re, float* im);
  void inverse(const float* re, const float* im, float* samples);

 private:
  struct Free {
    void operator()(kiss_fftr_state* state) const;
  };
  std::unique_ptr<kiss_fftr_state, Free> forward_;
  std::unique_ptr<kiss_fftr_state, Free> backward_;
  std::array<kiss_fft_cpx, bins> spectrum_{};
};

}  // namespace quorvel::meeting_helper
