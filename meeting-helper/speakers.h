#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "channel.h"
#include "queue.h"

namespace quorvel::meeting_helper {

// One stretch of one voice on the diarizer's own timeline, in seconds.
struct VoiceSegment {
  int voice = 0;
  double start = 0;
  double end = 0;
};

// A streaming speaker-diarization model. Called on the speakers' queue only.
class Diarizer {
 public:
  virtual ~Diarizer() = default;
  virtual std::expected<void, std::string> process(std::span<const float> samples, double rate) = 0;
  // Finalized segments first, then tentative ones, speaker by speaker.
  virtual std::vector<VoiceSegment> timeline() const = 0;
  virtual void finish() = 0;
};

using DiarizerLoader = std::function<std::expected<std::unique_ptr<Diarizer>, std::string>(
    const std::filesystem::path& folder)>;

// The diarizer this platform has: none on Linux.
std::expected<std::unique_ptr<Diarizer>, std::string> load_diarizer(
    const std::filesystem::path& folder);

// Numbers the voices in the computer's audio. Until the model is ready, or after it failed, every
// answer is "no speaker".
class Speakers final : public Attribution {
 public:
  explicit Speakers(std::filesystem::path folder, DiarizerLoader loader = load_diarizer);
  ~Speakers() override;

  // Returns once the model has loaded or failed to.
  void wait_loaded();

  void hear(const AudioBuffer& buffer) override;
  std::vector<Part> split(const Result& result) override;
  std::optional<int> speaker(double from, double to) override { return speaker(from, to, false); }
  std::optional<int> speaker(double from, double to, bool keep);
  void finish() override;

 private:
  std::optional<int> voice(double from, double to) const;
  int number(int voice);

  SerialQueue queue_{"quorvel.speakers"};
  std::thread loading_;
  std::unique_ptr<Diarizer> diarizer_;
  double origin_ = 0;
  double given_ = 0;
  std::map<int, int> numbers_;
};

}  // namespace quorvel::meeting_helper
