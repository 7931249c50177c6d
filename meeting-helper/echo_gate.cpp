/*
 * Tells echo from speech on two scales. EchoGate judges one microphone buffer against what the
 * computer played around that moment, with a threshold learned from earlier ratios; Loudness
 * judges a longer stretch from the peaks of its slots. Both need the computer's audio of a moment
 * before they are asked about it. The static helpers take no lock, so members call them with it
 * held.
 */
#include "echo_gate.h"

#include <algorithm>
#include <cmath>

namespace quorvel::meeting_helper {
namespace {

constexpr double kept_seconds = 2;
constexpr std::size_t most_ratios = 400;
constexpr std::size_t most_spoken = 50;
constexpr float silent = 0.003f;
constexpr double slot = 0.1;

float sorted_at(std::vector<float> values, std::size_t index) {
  std::ranges::sort(values);
  return values[index];
}

}  // namespace

void EchoGate::hear(float level, double at) {
  std::lock_guard hold(lock_);
  played_.emplace_back(level, at);
  // Entries are expected in time order: the search stops at the first one inside the window.
  const auto first = std::ranges::find_if(
      played_, [&](const auto& entry) { return entry.second >= at - kept_seconds; });
  played_.erase(played_.begin(), first);
}

bool EchoGate::is_echo(float level, double at) {
  std::lock_guard hold(lock_);
  std::optional<float> loudest;
  for (const auto& [played, when] : played_) {
    if (when >= at - 0.35 && when <= at + 0.1) {
      loudest = std::max(loudest.value_or(played), played);
    }
  }
  if (!loudest || *loudest <= silent) {
    return false;
  }
  const float ratio = level / *loudest;
  // The ratio is kept whatever the verdict, speech included; the lower quartile below still
  // follows the echo while enough buffers carry echo alone.
  ratios_.push_back(ratio);
  if (ratios_.size() > most_ratios) {
    ratios_.erase(ratios_.begin(), ratios_.end() - most_ratios);
  }
  // With eight ratios of 0.1 the quartile is 0.1 and the threshold 0.25: against 0.1 played, a
  // level of 0.02 is echo and 0.03 is not.
  const float threshold =
      ratios_.size() < 8 ? 0.625f : 2.5f * sorted_at(ratios_, ratios_.size() / 4);
  return ratio < threshold;
}

void EchoGate::forget() {
  std::lock_guard hold(lock_);
  ratios_.clear();
}

std::size_t EchoGate::ratio_count() const {
  std::lock_guard hold(lock_);
  return ratios_.size();
}

// Both end slots count: 0.25 to 0.41 s gives slots 2 to 4. A negative start is cut to 0.
std::optional<std::pair<std::size_t, std::size_t>> Loudness::steps(double from, double to) {
  if (to <= 0) {
    return std::nullopt;
  }
  const auto first = static_cast<std::size_t>(std::floor(std::max(from, 0.0) / slot));
  const auto last = static_cast<std::size_t>(std::floor(std::max(to, 0.0) / slot));
  if (last < first) {
    return std::nullopt;
  }
  return std::make_pair(first, last);
}

float Loudness::loudest(double from, double to, const std::vector<float>& slots) {
  const auto range = steps(from, to);
  float most = 0;
  if (!range) {
    return most;
  }
  for (std::size_t i = range->first; i <= range->second && i < slots.size(); ++i) {
    most = std::max(most, slots[i]);
  }
  return most;
}

void Loudness::raise(std::vector<float>& slots, float level, double from, double to) {
  const auto range = steps(from, to);
  if (!range) {
    return;
  }
  if (slots.size() <= range->second) {
    slots.resize(range->second + 1, 0.0f);
  }
  for (std::size_t i = range->first; i <= range->second; ++i) {
    slots[i] = std::max(slots[i], level);
  }
}

void Loudness::heard(float level, double from, double to) {
  std::lock_guard hold(lock_);
  raise(microphone_, level, from, to);
}

void Loudness::played(float level, double from, double to) {
  std::lock_guard hold(lock_);
  raise(computer_, level, from, to);
}

bool Loudness::is_yours(double from, double to, bool final) {
  std::lock_guard hold(lock_);
  const float mine = loudest(from, to, microphone_);
  const float theirs = loudest(from - 0.35, to, computer_);
  if (theirs > silent) {
    // While the computer is audible, the user must exceed 15% of their median level, so 0.015 for
    // a median of 0.1. Until something is learned, every result passes.
    return spoken_.empty() || mine > 0.15f * sorted_at(spoken_, spoken_.size() / 2);
  }
  // Learned only while the computer is silent, so that echo can't pull the median down.
  if (final && mine > 0) {
    spoken_.push_back(mine);
    if (spoken_.size() > most_spoken) {
      spoken_.erase(spoken_.begin());
    }
  }
  return true;
}

void Loudness::forget() {
  std::lock_guard hold(lock_);
  spoken_.clear();
}

std::size_t Loudness::spoken_count() const {
  std::lock_guard hold(lock_);
  return spoken_.size();
}

}  // namespace quorvel::meeting_helper
