#include "fourier.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace quorvel::meeting_helper {

Fourier::Fourier() {
  std::size_t bits = 0;
  while ((std::size_t{1} << bits) < half) {
    ++bits;
  }
  for (std::size_t i = 0; i < half; ++i) {
    std::size_t r = 0;
    for (std::size_t b = 0; b < bits; ++b) {
      r |= ((i >> b) & 1) << (bits - 1 - b);
    }
    reversed_[i] = r;
  }
  for (std::size_t i = 0; i < half / 2; ++i) {
    const double angle = 2 * std::numbers::pi * double(i) / double(half);
    cos_[i] = static_cast<float>(std::cos(angle));
    sin_[i] = static_cast<float>(std::sin(angle));
  }
  for (std::size_t k = 0; k < half; ++k) {
    const double angle = 2 * std::numbers::pi * double(k) / double(size);
    split_cos_[k] = static_cast<float>(std::cos(angle));
    split_sin_[k] = static_cast<float>(std::sin(angle));
  }
}

// In place, radix 2, e^(-2πi/N) forward; unscaled both ways.
void Fourier::transform(float* re, float* im, bool backwards) const {
  for (std::size_t i = 0; i < half; ++i) {
    const std::size_t j = reversed_[i];
    if (j > i) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  const float sign = backwards ? 1.0f : -1.0f;
  for (std::size_t length = 2; length <= half; length <<= 1) {
    const std::size_t step = half / length;
    const std::size_t middle = length / 2;
    for (std::size_t start = 0; start < half; start += length) {
      for (std::size_t k = 0; k < middle; ++k) {
        const float wr = cos_[k * step];
        const float wi = sign * sin_[k * step];
        const std::size_t a = start + k;
        const std::size_t b = a + middle;
        const float tr = re[b] * wr - im[b] * wi;
        const float ti = re[b] * wi + im[b] * wr;
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
}

void Fourier::forward(const float* samples, float* re, float* im) {
  float* zr = packed_re_.data();
  float* zi = packed_im_.data();
  for (std::size_t n = 0; n < half; ++n) {
    zr[n] = samples[2 * n];
    zi[n] = samples[2 * n + 1];
  }
  transform(zr, zi, false);
  for (std::size_t k = 0; k <= half; ++k) {
    const std::size_t a = k % half;
    const std::size_t b = (half - k) % half;
    // The spectra of the even and the odd samples.
    const float er = 0.5f * (zr[a] + zr[b]);
    const float ei = 0.5f * (zi[a] - zi[b]);
    const float orr = 0.5f * (zi[a] + zi[b]);
    const float oi = -0.5f * (zr[a] - zr[b]);
    // X[k] = E[k] + e^(-2πik/512)·O[k]
    const float c = k < half ? split_cos_[k] : -1.0f;
    const float s = k < half ? -split_sin_[k] : 0.0f;
    re[k] = er + (orr * c - oi * s);
    im[k] = ei + (orr * s + oi * c);
  }
  im[0] = 0;
  im[half] = 0;
}

void Fourier::inverse(const float* re, const float* im, float* samples) {
  float* zr = packed_re_.data();
  float* zi = packed_im_.data();
  for (std::size_t k = 0; k < half; ++k) {
    // Bins 0 and 256 count by their real parts only: the output is real.
    const float ar = re[k];
    const float ai = k == 0 ? 0.0f : im[k];
    const float br = re[half - k];
    const float bi = k == 0 ? 0.0f : -im[half - k];  // conj(X[256 - k])
    const float er = 0.5f * (ar + br);
    const float ei = 0.5f * (ai + bi);
    const float dr = 0.5f * (ar - br);
    const float di = 0.5f * (ai - bi);
    // O[k] = (X[k] - conj(X[256 - k])) / 2 · e^(2πik/512)
    const float c = split_cos_[k];
    const float s = split_sin_[k];
    const float orr = dr * c - di * s;
    const float oi = dr * s + di * c;
    zr[k] = er - oi;
    zi[k] = ei + orr;
  }
  transform(zr, zi, true);
  constexpr float scale = 1.0f / half;
  for (std::size_t n = 0; n < half; ++n) {
    samples[2 * n] = zr[n] * scale;
    samples[2 * n + 1] = zi[n] * scale;
  }
}

}  // namespace quorvel::meeting_helper
