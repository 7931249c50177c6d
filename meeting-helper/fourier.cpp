/*
 * Wraps two KissFFT plans, one per direction, and converts between its complex pairs and separate
 * real and imaginary arrays. Both directions work through `spectrum_`, so two threads must not use
 * one object at once.
 */
#include "fourier.h"

#include <new>

namespace quorvel::meeting_helper {

void Fourier::Free::operator()(kiss_fftr_state* state) const {
  kiss_fftr_free(state);
}

// If only one plan is allocated, the throw still frees it, because both members are already
// constructed.
Fourier::Fourier()
    : forward_(kiss_fftr_alloc(static_cast<int>(size), 0, nullptr, nullptr)),
      backward_(kiss_fftr_alloc(static_cast<int>(size), 1, nullptr, nullptr)) {
  // A 512-point plan is a few kilobytes; failing to get them is running out of memory.
  if (!forward_ || !backward_)
    throw std::bad_alloc();
}

void Fourier::forward(const float* samples, float* re, float* im) {
  kiss_fftr(forward_.get(), samples, spectrum_.data());
  for (std::size_t k = 0; k < bins; ++k) {
    re[k] = spectrum_[k].r;
    im[k] = spectrum_[k].i;
  }
}

void Fourier::inverse(const float* re, const float* im, float* samples) {
  for (std::size_t k = 0; k < bins; ++k)
    spectrum_[k] = {re[k], im[k]};
  kiss_fftri(backward_.get(), spectrum_.data(), samples);
  constexpr float scale = 1.0f / static_cast<float>(size);
  for (std::size_t n = 0; n < size; ++n)
    samples[n] *= scale;
}

}  // namespace quorvel::meeting_helper
