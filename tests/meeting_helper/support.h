#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clock.h"
#include "recogniser.h"

namespace quorvel::meeting_helper::testing {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(double start = 1000) : now_(start) {}
  double now() const override { return now_; }
  void advance(double seconds) { now_ = now_ + seconds; }

 private:
  std::atomic<double> now_;
};

// A temporary file the output lines go to while it lives.
class Lines final {
 public:
  Lines();
  ~Lines();
  std::vector<std::string> raw() const;
  std::vector<nlohmann::json> all() const;
  // Lines with this status.
  std::vector<nlohmann::json> status(const std::string& status) const;

 private:
  std::filesystem::path path_;
  int descriptor_;
};

// Records what it is fed and answers with the results it was given.
class FakeRecogniser final : public Recogniser {
 public:
  struct Log {
    std::mutex lock;
    std::vector<std::vector<float>> chunks;
    std::vector<Result> next;  // given out with the next feed
    std::vector<Result> last;  // given out by finish
    std::optional<std::string> fail_feed;
    std::optional<std::string> fail_finish;
    std::size_t samples() {
      std::lock_guard hold(lock);
      std::size_t n = 0;
      for (auto& c : chunks)
        n += c.size();
      return n;
    }
  };
  explicit FakeRecogniser(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  std::expected<void, std::string> feed(std::span<const float> samples,
                                        std::vector<Result>& results) override;
  std::expected<void, std::string> finish(std::vector<Result>& results) override;

 private:
  std::shared_ptr<Log> log_;
};

// Pointers to the strings, ending in a null one, for posix_spawn.
std::vector<char*> c_strings(std::vector<std::string>& strings);

// Polls until `done` holds or `limit` passes.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// A private PulseAudio server: the null sinks "speakers" (the default) and "micfeed", whose
// monitor is the default source. PULSE_SERVER names it for this process and its children.
class PulseServer final {
 public:
  PulseServer();
  ~PulseServer();
  // pactl with these arguments; its standard output.
  std::string pactl(const std::string& arguments) const;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  int pid_ = -1;
};

// Speech made by flite into a 16 kHz wav file in `folder`.
std::filesystem::path speak(const std::filesystem::path& folder, const std::string& name,
                            const std::string& text, const std::string& voice = "slt");

}  // namespace quorvel::meeting_helper::testing
