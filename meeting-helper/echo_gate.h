#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quorvel::meeting_helper {

// Tells, buffer by buffer, whether the microphone carries only a quiet copy of what the computer
// plays. Levels are RMS on the full scale of 1, times seconds of the session. Any thread.
class EchoGate final {
 public:
  void hear(float level, double at);
  bool is_echo(float level, double at);
  // After a change of microphone: what was learned of the room goes.
  void forget();
  std::size_t ratio_count() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::pair<float, double>> played_;
  std::vector<float> ratios_;
};

// Loudness envelopes of both sources in 0.1 s slots, and the test whether a "me" result is the
// user's own speech rather than the computer heard through the microphone. Any thread.
class Loudness final {
 public:
  void heard(float level, double from, double to);
  void played(float level, double from, double to);
  bool is_yours(double from, double to, bool final);
  // After a change of microphone.
  void forget();
  std::size_t spoken_count() const;

  static std::optional<std::pair<std::size_t, std::size_t>> steps(double from, double to);
  static float loudest(double from, double to, const std::vector<float>& slots);

 private:
  static void raise(std::vector<float>& slots, float level, double from, double to);

  mutable std::mutex lock_;
  std::vector<float> microphone_;
  std::vector<float> computer_;
  std::vector<float> spoken_;
};

}  // namespace quorvel::meeting_helper
