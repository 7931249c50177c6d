/*
 * Removes from microphone audio the echo of what the machine plays. hear stores played samples in
 * a ring by position; cancel cuts microphone samples into blocks for take, which predicts the echo
 * with an adaptive filter split into partitions by delay, subtracts it, learns from the error and
 * damps what remains in each frequency bin. Where no partition stands out, find looks for the
 * delay by comparing loudness over time. Both streams must count positions on the same clock, and
 * played audio should arrive before the microphone block it echoes in, as unheard positions read
 * as silence. The public methods hold lock_; the helpers rely on it.
 */
#include "echo_canceller.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace quorvel::meeting_helper {
namespace {

constexpr std::size_t frame = 2 * EchoCanceller::block;
// Works in the 16-bit range; fixed limits further down, such as 256000 and 1e6, assume this scale.
constexpr float scale_in = 32768.0f;
constexpr float scale_out = 1.0f / 32768.0f;
constexpr float spectral = 1.0f / 262144.0f;  // 2^-18

int blocks_of(double rate, double seconds) {
  // At a rate of 16000, 0.192 s is 3072 samples or 12 blocks, 1.5 s rounds to 94 and 6 s is 375.
  // At least one block keeps later divisions and indexes valid.
  return std::max(1, static_cast<int>(std::lround(rate * seconds / 256)));
}

void fill(EchoCanceller::Spectrum& s, float value) {
  s.fill(value);
}

}  // namespace

std::vector<float> centred(std::vector<float> values) {
  if (values.empty()) {
    return values;
  }
  // Without the mean, a correlation compares how loudness rises and falls and not how high it is.
  const float mean = std::accumulate(values.begin(), values.end(), 0.0f) / values.size();
  for (float& v : values) {
    v -= mean;
  }
  return values;
}

EchoCanceller::EchoCanceller(double rate)
    : rate_(static_cast<float>(rate)),
      span_(blocks_of(rate, 0.192)),
      compared_(blocks_of(rate, 6)),
      reach_(blocks_of(rate, 1.5)),
      played_(static_cast<std::size_t>(rate * 8)),
      done_(block, 0.0f),
      weights_re_(span_),
      weights_im_(span_),
      played_re_(span_),
      played_im_(span_),
      loudness_(compared_ + 1, 0.0f) {
  for (std::size_t i = 0; i < frame; ++i) {
    // The window is applied before the transform and again after it. The squares of its two halves
    // add up to 1, so overlapping frames restore the level.
    window_[i] = static_cast<float>(std::sin((i + 0.5) * std::numbers::pi / frame));
  }
  fill(coupling_, 1);
  // Starting at 8 makes the first update of coupling_ weigh 1/9, so a single frame can't replace
  // the starting value.
  fill(frames_, 8);
  fill(gains_, 1);
}

float EchoCanceller::reference(std::int64_t p) const {
  const auto length = static_cast<std::int64_t>(played_.size());
  // Just the last ring length is held: with 128000 slots and an end of 200000, positions 72000 to
  // 199999 are real and others read as 0.
  if (p < 0 || p >= played_end_ || p < played_end_ - length) {
    return 0;
  }
  return played_[static_cast<std::size_t>(p % length)];
}

void EchoCanceller::hear(std::span<const float> samples, std::int64_t at) {
  std::lock_guard hold(lock_);
  const auto length = static_cast<std::int64_t>(played_.size());
  if (length == 0 || at < 0) {
    return;
  }
  // Clears the slots of a skipped stretch, which still hold samples from a ring length ago; one
  // length at most needs it.
  for (std::int64_t p = played_end_; p < at && p < played_end_ + length; ++p) {
    played_[static_cast<std::size_t>(p % length)] = 0;
  }
  for (std::size_t i = 0; i < samples.size(); ++i) {
    played_[static_cast<std::size_t>((at + std::int64_t(i)) % length)] = samples[i] * scale_in;
  }
  // Audio that arrives late for earlier positions must not move the end back.
  played_end_ = std::max(played_end_, at + static_cast<std::int64_t>(samples.size()));
}

// Rewrites samples in place, two blocks late: done_ starts with one block of zeros, and take
// returns the block before the one it is given. Between calls done_ and waiting_ together hold one
// block, so a call of any size gets its full count back.
void EchoCanceller::cancel(std::span<float> samples, std::int64_t at) {
  std::lock_guard hold(lock_);
  // The position jumped, so the unfinished block can't be completed. Equal zeros in done_ keep the
  // number of samples out in step with those in.
  if (!waiting_start_ || at != *waiting_start_ + static_cast<std::int64_t>(waiting_.size())) {
    done_.insert(done_.end(), waiting_.size(), 0.0f);
    waiting_.clear();
    waiting_start_ = at;
  }
  for (float s : samples) {
    waiting_.push_back(s * scale_in);
  }
  std::size_t used = 0;
  while (waiting_.size() - used >= block) {
    std::array<float, block> b;
    std::copy_n(waiting_.begin() + used, block, b.begin());
    const auto out = take(b, *waiting_start_);
    done_.insert(done_.end(), out.begin(), out.end());
    used += block;
    *waiting_start_ += block;
  }
  waiting_.erase(waiting_.begin(), waiting_.begin() + used);
  const std::size_t n = samples.size();
  const std::size_t missing = n > done_.size() ? n - done_.size() : 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i < missing) {
      samples[i] = 0;
    } else {
      samples[i] = done_.front() * scale_out;
      done_.pop_front();
    }
  }
}

// Forgets the learned filter, delay and gains but keeps the played ring and the samples under way,
// so positions and output counts stay in step.
void EchoCanceller::reset() {
  std::lock_guard hold(lock_);
  for (int j = 0; j < span_; ++j) {
    fill(weights_re_[j], 0);
    fill(weights_im_[j], 0);
  }
  fill(power_, 0);
  fill(error_average_, 0);
  fill(echo_average_, 0);
  fill(echo_left_, 0);
  correlation_ = echo_spread_ = 1;
  leak_ = 0;
  adapted_ = false;
  learned_ = 0;
  fill(coupling_, 1);
  fill(frames_, 8);
  fill(gains_, 1);
  lag_ = 0;
  found_.reset();
}

std::int64_t EchoCanceller::lag() const {
  std::lock_guard hold(lock_);
  return lag_;
}

std::vector<float> EchoCanceller::strengths() const {
  std::lock_guard hold(lock_);
  return strengths_locked();
}

// The caller holds lock_. Squared weights summed for each partition show at which delay the echo
// sits.
std::vector<float> EchoCanceller::strengths_locked() const {
  std::vector<float> energy(span_, 0.0f);
  for (int j = 0; j < span_; ++j) {
    for (std::size_t k = 0; k < bins; ++k) {
      energy[j] += weights_re_[j][k] * weights_re_[j][k] + weights_im_[j][k] * weights_im_[j][k];
    }
  }
  return energy;
}

// Moves the filter along the delay axis without losing what it learned: with a shift of 2,
// partition 5 becomes 3 while lag_ grows by 512, so its weights still stand for the same delay.
void EchoCanceller::shift_partitions(int shift) {
  if (shift > 0) {
    for (auto* w : {&weights_re_, &weights_im_}) {
      w->erase(w->begin(), w->begin() + shift);
      w->insert(w->end(), shift, Spectrum{});
    }
  } else if (shift < 0) {
    for (auto* w : {&weights_re_, &weights_im_}) {
      w->insert(w->begin(), -shift, Spectrum{});
      w->resize(span_);
    }
  }
  lag_ += 256 * shift;
}

std::array<float, EchoCanceller::block> EchoCanceller::take(const std::array<float, block>& b,
                                                            std::int64_t at) {
  std::array<float, frame> buffer{};
  Spectrum re{}, im{};

  // Loudness of the block, for the delay search.
  ++blocks_;
  {
    float energy = 0;
    for (float x : b)
      energy += x * x;
    // The 1000 avoids the logarithm of 0 and puts silence at 3, so faint noise hardly moves the
    // curve.
    loudness_[static_cast<std::size_t>((at / 256) % (compared_ + 1))] = std::log10(1000 + energy);
  }

  // High-pass, then pre-emphasis.
  std::array<float, block> m;
  for (std::size_t i = 0; i < block; ++i) {
    const float x = b[i];
    // Takes out any constant offset; the 0.9 step after it lifts high frequencies. Played samples
    // get the same lift below, and it is undone before suppression.
    const float w = x + notch_[0];
    const float y = 0.982f * w;
    notch_[0] = notch_[1] + 2 * (y - x);
    notch_[1] = x - 0.964324f * w;
    m[i] = y - 0.9f * last_microphone_;
    last_microphone_ = y;
  }

  // Reference spectra, partition j a block older than j - 1.
  for (int j = 0; j < span_; ++j) {
    // Spectra are made afresh from the ring for each block, so a changed lag_ takes effect without
    // shifting stored ones.
    const std::int64_t s = at - lag_ - 256 * (j + 1);
    float previous = reference(s - 1);
    for (std::size_t k = 0; k < frame; ++k) {
      const float r = reference(s + std::int64_t(k));
      buffer[k] = r - 0.9f * previous;
      previous = r;
    }
    fourier_.forward(buffer.data(), played_re_[j].data(), played_im_[j].data());
  }

  // Echo estimate and error.
  for (std::size_t k = 0; k < bins; ++k) {
    float yr = 0, yi = 0;
    for (int j = 0; j < span_; ++j) {
      const float wr = weights_re_[j][k], wi = weights_im_[j][k];
      const float xr = played_re_[j][k], xi = played_im_[j][k];
      yr += wr * xr - wi * xi;
      yi += wr * xi + wi * xr;
    }
    re[k] = yr;
    im[k] = yi;
  }
  fourier_.inverse(re.data(), im.data(), buffer.data());
  std::array<float, block> y, e;
  for (std::size_t i = 0; i < block; ++i) {
    // Multiplying spectra convolves in a circle, which spoils the first half of the frame; the
    // second half is the true echo estimate.
    y[i] = buffer[block + i];
    e[i] = m[i] - y[i];
  }

  Spectrum error_re{}, error_im{}, echo_re{}, echo_im{};
  // Zeros in the first half line the error up with the half that was kept, as the weight update
  // requires.
  buffer.fill(0);
  std::copy(e.begin(), e.end(), buffer.begin() + block);
  fourier_.forward(buffer.data(), error_re.data(), error_im.data());
  std::copy(y.begin(), y.end(), buffer.begin() + block);
  fourier_.forward(buffer.data(), echo_re.data(), echo_im.data());
  Spectrum rf{}, yf{}, xf{};
  for (std::size_t k = 0; k < bins; ++k) {
    rf[k] = spectral * (error_re[k] * error_re[k] + error_im[k] * error_im[k]);
    yf[k] = spectral * (echo_re[k] * echo_re[k] + echo_im[k] * echo_im[k]);
    xf[k] = spectral * (played_re_[0][k] * played_re_[0][k] + played_im_[0][k] * played_im_[0][k]);
  }

  float sey = 0, see = 0, syy = 0, sxx = 0;
  for (std::size_t i = 0; i < block; ++i) {
    sey += e[i] * y[i];
    see += e[i] * e[i];
    syy += y[i] * y[i];
    const float r = reference(at - lag_ + std::int64_t(i));
    sxx += r * r;
  }

  const float smoothing = 0.35f / span_;
  for (std::size_t k = 0; k < bins; ++k) {
    power_[k] = (1 - smoothing) * power_[k] + smoothing * xf[k];
  }

  const float a = 256 / rate_;
  float pey = 0, pyy = 0;
  for (std::size_t k = 0; k < bins; ++k) {
    // Uses departures from the running averages, so steady background noise doesn't pass for echo
    // that rises and falls with the estimate.
    const float de = rf[k] - error_average_[k];
    const float dy = yf[k] - echo_average_[k];
    pey += de * dy;
    pyy += dy * dy;
    error_average_[k] = (1 - a) * error_average_[k] + a * rf[k];
    echo_average_[k] = (1 - a) * echo_average_[k] + a * yf[k];
  }
  pyy = std::sqrt(pyy);

  // At most 128 / rate_, or 0.008 at 16000, and less when the estimated echo is weak, so silence
  // barely moves the leak estimate.
  const float alpha = see > 0 ? std::min(syy * 512 / rate_, see * 128 / rate_) / see : 0;
  echo_spread_ = std::max(1.0f, (1 - alpha) * echo_spread_ + alpha * pyy);
  correlation_ = (1 - alpha) * correlation_ + alpha * pey / std::max(pyy, 1e-9f);
  correlation_ = std::clamp(correlation_, 0.005f * echo_spread_, echo_spread_);
  // Estimated share of the echo that gets past the filter; with the clamp above it stays between
  // 0.005 and 0.5.
  leak_ = std::min(correlation_ / echo_spread_, 0.5f);

  float rer = (1e-4f * sxx + 3 * leak_ * syy) / std::max(see, 1.0f);
  // An error that still resembles the echo estimate holds echo, so this likeness sets a lower
  // bound on the learning rate.
  rer = std::max(rer, sey * sey / (see * syy + 1));
  rer = std::min(rer, 0.5f);

  // Early steps add at most 0.25 each to learned_, so with 12 partitions this takes at least 49
  // blocks. Until then leak_ is too raw to steer the step.
  if (!adapted_ && learned_ > span_ && leak_ > 0.03f) {
    adapted_ = true;
  }

  Spectrum mu{};
  if (adapted_) {
    for (std::size_t k = 0; k < bins; ++k) {
      // Local speech raises the error power rf but not the echo yf, so the step shrinks while
      // someone talks and the weights aren't pulled away.
      const float r = std::min(0.5f * (rf[k] + 1), leak_ * yf[k]);
      mu[k] = (0.7f * r + 0.3f * rer * (rf[k] + 1)) / ((rf[k] + 1) * (power_[k] + 10));
    }
  } else {
    // Learns just while something is played: 256000 over 256 samples is an RMS of about 32 on the
    // 16-bit scale.
    const float step = sxx > 256000 && see > 0 ? std::min(0.25f * sxx, 0.25f * see) / see : 0.0f;
    for (std::size_t k = 0; k < bins; ++k) {
      mu[k] = step / (power_[k] + 10);
    }
    learned_ += step;
  }

  // Larger partitions learn faster.
  std::vector<float> weight(span_);
  float largest = 0;
  for (int j = 0; j < span_; ++j) {
    float energy = 0;
    for (std::size_t k = 0; k < bins; ++k) {
      energy += weights_re_[j][k] * weights_re_[j][k] + weights_im_[j][k] * weights_im_[j][k];
    }
    weight[j] = std::sqrt(1 + energy);
    largest = std::max(largest, weight[j]);
  }
  float total = 0;
  for (float& p : weight) {
    // A tenth of the largest weight keeps empty partitions learning, so an echo at a new delay can
    // still be picked up.
    p += 0.1f * largest;
    total += p;
  }
  for (int j = 0; j < span_; ++j) {
    const float factor = spectral * 0.99f * weight[j] / total;
    auto& wr = weights_re_[j];
    auto& wi = weights_im_[j];
    for (std::size_t k = 0; k < bins; ++k) {
      // conj(X)·E
      const float xr = played_re_[j][k], xi = played_im_[j][k];
      const float gr = xr * error_re[k] + xi * error_im[k];
      const float gi = xr * error_im[k] - xi * error_re[k];
      wr[k] += factor * mu[k] * gr;
      wi[k] += factor * mu[k] * gi;
    }
    fourier_.inverse(wr.data(), wi.data(), buffer.data());
    // Cuts the partition's response back to one block in time; otherwise the circular product
    // would wrap later parts into the estimate.
    std::fill(buffer.begin() + block, buffer.end(), 0.0f);
    fourier_.forward(buffer.data(), wr.data(), wi.data());
  }

  if (blocks_ % reach_ == 0) {
    const auto strongest = [&](const std::vector<float>& energy) {
      auto sorted = energy;
      std::ranges::sort(sorted);
      const auto top = std::ranges::max_element(energy);  // the first on ties
      return std::make_tuple(int(top - energy.begin()), *top, sorted[span_ / 2]);
    };
    auto [index, top, median] = strongest(strengths_locked());
    if (adapted_ && top > 4 * median) {
      int shift = 0;
      // Brings a late peak to a third of the span: with 12 partitions, index 9 shifts by 5 to
      // index 4. A peak at 0 or 1 moves later instead, by no more than lag_ allows, to leave room
      // for echo that arrives earlier.
      if (index > span_ / 2) {
        shift = index - span_ / 3;
      } else if (index <= 1 && lag_ >= 1) {
        shift = -static_cast<int>(std::min<std::int64_t>(lag_ / 256, span_ / 3 - index));
      }
      shift_partitions(shift);
      std::tie(index, top, median) = strongest(strengths_locked());
    }
    // Still no partition above four times the median, so the filter may be looking at the wrong
    // delay.
    if (!(adapted_ && top > 4 * median)) {
      find(at / 256);
    }
  }

  // Residual echo suppression on windowed frames.
  std::array<float, frame> eo_frame, yo_frame, ro_frame;
  for (std::size_t i = 0; i < block; ++i) {
    // Undoes the 0.9 pre-emphasis, so the output has its natural tone.
    last_error_ = e[i] + 0.9f * last_error_;
    last_echo_ = y[i] + 0.9f * last_echo_;
    eo_frame[block + i] = last_error_;
    yo_frame[block + i] = last_echo_;
    ro_frame[block + i] = reference(at - lag_ + std::int64_t(i));
    eo_frame[i] = previous_error_[i];
    yo_frame[i] = previous_echo_[i];
    ro_frame[i] = previous_played_[i];
  }
  for (std::size_t i = 0; i < block; ++i) {
    previous_error_[i] = eo_frame[block + i];
    previous_echo_[i] = yo_frame[block + i];
    previous_played_[i] = ro_frame[block + i];
  }
  for (std::size_t i = 0; i < frame; ++i) {
    eo_frame[i] *= window_[i];
    yo_frame[i] *= window_[i];
    ro_frame[i] *= window_[i];
  }
  Spectrum ef_re{}, ef_im{}, yw_re{}, yw_im{}, rw_re{}, rw_im{};
  fourier_.forward(eo_frame.data(), ef_re.data(), ef_im.data());
  fourier_.forward(yo_frame.data(), yw_re.data(), yw_im.data());
  fourier_.forward(ro_frame.data(), rw_re.data(), rw_im.data());
  Spectrum reference_power{};
  for (std::size_t k = 0; k < bins; ++k) {
    reference_power[k] = rw_re[k] * rw_re[k] + rw_im[k] * rw_im[k];
  }
  recent_.push_front(reference_power);
  // Two filter lengths of played power are kept, so reverberation that outlasts the filter is
  // still counted as echo.
  if (recent_.size() > static_cast<std::size_t>(2 * span_)) {
    recent_.pop_back();
  }
  // Scaled to the block's length so echo fades equally fast at any rate: 0.6 for each 16 ms.
  const float decay = std::pow(0.6f, (256 / rate_) / 0.016f);
  for (std::size_t k = 0; k < bins; ++k) {
    const float p = ef_re[k] * ef_re[k] + ef_im[k] * ef_im[k];
    float wmax = 0;
    for (const auto& r : recent_) {
      wmax = std::max(wmax, r[k]);
    }
    if (wmax > 1e6f) {
      frames_[k] += 1;
      const float q = p / wmax;
      // After 200 counted frames a lower ratio is followed quickly and a higher one at 0.005,
      // because local speech raises the ratio without any more echo.
      if (q < coupling_[k] && frames_[k] > 208) {
        coupling_[k] = 0.7f * coupling_[k] + 0.3f * q;
      } else {
        const float beta = std::max(1 / frames_[k], 0.005f);
        coupling_[k] = (1 - beta) * coupling_[k] + beta * q;
      }
    }
    const float yw = yw_re[k] * yw_re[k] + yw_im[k] * yw_im[k];
    // Takes the largest of the filter's leak, the coupled recent playback and the fading earlier
    // estimate, so one that is too low can't let echo through.
    echo_left_[k] =
        std::max({std::max(leak_, 0.05f) * yw, wmax * coupling_[k], decay * echo_left_[k]});
    // Removes three times the estimate: power 100 with echo 20 gives 0.4. The floor keeps the gain
    // above 0.
    float g = p > 0 ? 1 - 3 * echo_left_[k] / p : 1;
    g = std::clamp(g, 0.003f, 1.0f);
    // Falls at once but rises halfway, from 0.4 towards 1 by way of 0.7, so returning echo is cut
    // without delay.
    if (g > gains_[k]) {
      g = (g + gains_[k]) / 2;
    }
    gains_[k] = g;
    // Follows dips quickly and climbs 1% a block, so speech hardly lifts the noise floor.
    if (noise_[k] == 0 || p < noise_[k]) {
      noise_[k] = 0.7f * noise_[k] + 0.3f * p;
    } else {
      noise_[k] = 1.01f * noise_[k];
    }
    // A xorshift generator, which would stay at 0 for good if seed_ were ever 0.
    seed_ ^= seed_ << 13;
    seed_ ^= seed_ >> 17;
    seed_ ^= seed_ << 5;
    const double phase = 2 * std::numbers::pi * double(seed_) / 4294967296.0;
    // Replaces the background noise that the gain takes out: g² of the noise plus 1 - g² adds up
    // to its full power, so the background doesn't pump.
    const float amount = std::sqrt(noise_[k] * (1 - g * g));
    ef_re[k] = g * ef_re[k] + amount * static_cast<float>(std::cos(phase));
    ef_im[k] = g * ef_im[k] + amount * static_cast<float>(std::sin(phase));
  }

  // Overlap-add: the processed previous block.
  fourier_.inverse(ef_re.data(), ef_im.data(), buffer.data());
  std::array<float, block> out;
  for (std::size_t i = 0; i < block; ++i) {
    out[i] = overlap_[i] + buffer[i] * window_[i];
    overlap_[i] = buffer[block + i] * window_[block + i];
  }
  return out;
}

void EchoCanceller::find(std::int64_t d) {
  // Too few blocks have passed for a full microphone window and the longest delay behind it.
  if (d <= compared_ + reach_) {
    return;
  }
  std::vector<float> microphone(compared_);
  for (int i = 0; i < compared_; ++i) {
    const std::int64_t blk = d - compared_ + 1 + i;
    microphone[i] = loudness_[static_cast<std::size_t>(blk % (compared_ + 1))];
  }
  // Blocks d - compared - reach + 1 … d.
  std::vector<float> played(compared_ + reach_);
  int active = 0;
  for (int i = 0; i < compared_ + reach_; ++i) {
    const std::int64_t blk = d - compared_ - reach_ + 1 + i;
    float energy = 0;
    for (std::int64_t p = 256 * blk; p < 256 * blk + 256; ++p) {
      const float r = reference(p);
      energy += r * r;
    }
    played[i] = std::log10(1000 + energy);
    active += played[i] > 5 ? 1 : 0;
  }
  // Needs playback in more blocks than half the window; a mostly quiet stretch could match
  // anywhere, so the earlier finding is dropped too.
  if (active <= compared_ / 2) {
    found_.reset();
    return;
  }
  microphone = centred(std::move(microphone));
  const auto norm = [](const std::vector<float>& v) {
    return std::sqrt(std::inner_product(v.begin(), v.end(), v.begin(), 0.0f));
  };
  const float microphone_norm = norm(microphone);
  std::optional<float> best;
  int best_delay = 0;
  for (int s = 0; s <= reach_; ++s) {
    // Blocks d - compared + 1 - s … d - s sit at reach - s … in `played`.
    std::vector<float> window(played.begin() + (reach_ - s),
                              played.begin() + (reach_ - s) + compared_);
    window = centred(std::move(window));
    const float window_norm = norm(window);
    // A nearly flat loudness curve has no shape to match, and dividing by its tiny norm would blow
    // noise up.
    if (microphone_norm > 1 && window_norm > 1) {
      const float correlation =
          std::inner_product(window.begin(), window.end(), microphone.begin(), 0.0f) /
          (microphone_norm * window_norm);
      if (!best || correlation > *best) {
        best = correlation;
        best_delay = s;
      }
    }
  }
  if (!best || *best <= 0.4f) {
    found_.reset();
    return;
  }
  // Two searches in a row must agree within one block: 40 then 41 is accepted, while 40 then 45
  // starts over from 45.
  if (!found_ || std::abs(*found_ - best_delay) > 1) {
    found_ = best_delay;
    return;
  }
  const std::int64_t candidate = 256 * std::int64_t(best_delay);
  found_ = best_delay;
  // The delay already falls in the first half of the filter, so the learned weights stay.
  if (lag_ <= candidate && candidate <= lag_ + 256 * (span_ / 2)) {
    return;
  }
  // Leaves a third of the span ahead of the echo: a delay of 40 blocks with 12 partitions gives a
  // lag of 36 blocks. The old weights belong to other delays, so learning starts again.
  lag_ = std::max<std::int64_t>(0, candidate - 256 * (span_ / 3));
  for (int j = 0; j < span_; ++j) {
    fill(weights_re_[j], 0);
    fill(weights_im_[j], 0);
  }
  adapted_ = false;
  learned_ = 0;
}

}  // namespace quorvel::meeting_helper
