#pragma once

#include <samplerate.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio.h"
#include "clock.h"
#include "output.h"
#include "recogniser.h"

namespace quorvel::meeting_helper {

// The text without white space and line breaks at either end.
std::string trimmed(const std::string& text);

// Root mean square of samples on the full scale of 1.
float level(std::span<const float> samples);

// One piece of a result: one transcript line.
struct Part {
  std::string text;
  double start = 0;
  double end = 0;
  std::optional<int> speaker;
};

// Where results and audio go besides the recogniser; speaker attribution implements it.
class Attribution {
 public:
  virtual ~Attribution() = default;
  // On the channel's producer thread.
  virtual void hear(const AudioBuffer& buffer) = 0;
  // On the results job.
  virtual std::vector<Part> split(const Result& result) = 0;
  virtual std::optional<int> speaker(double start, double end) = 0;
  virtual void finish() = 0;
};

// One transcription stream for one source ("me", "them").
class Channel final {
 public:
  // Called on each converted buffer with its sample position on the channel's clock.
  using Hook = std::function<void(std::span<float> samples, std::int64_t position)>;
  using Keeps = std::function<bool(double start, double end, bool final)>;

  Channel(std::string source, std::unique_ptr<Recogniser> recogniser,
          Clock& clock = system_clock());
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  const std::string& source() const { return source_; }
  double started() const { return started_; }
  // Before the first append.
  void set_started(double started) { started_ = started; }

  // Set after start() and before the first append.
  Hook listen;
  Hook clean;
  Attribution* speakers = nullptr;
  Keeps keeps;

  // Starts the results job.
  void start();
  // On the one producer thread.
  void append(const AudioBuffer& buffer);
  // Ends input and waits for the last lines; a recogniser failure becomes one `error` line.
  void finish();

  // Any thread.
  void set_muted(bool muted);
  void mark_resumed();

  static std::optional<AudioBuffer> first(const AudioBuffer& buffer);
  static void silence(AudioBuffer& buffer);
  static float level(const AudioBuffer& buffer);

 private:
  class Converter;
  void fill(double duration);
  void feed(std::vector<float> samples);
  void results();
  void write(const Result& result, const std::vector<Part>& parts);

  const std::string source_;
  std::unique_ptr<Recogniser> recogniser_;
  Clock& clock_;
  double started_;

  std::mutex flags_;
  bool muted_ = false;
  bool resumed_ = false;

  // Producer side.
  std::unique_ptr<Converter> converter_;
  std::optional<double> offset_;
  double fed_ = 0;

  // The analyzer's input: unbounded, so append never waits on the recogniser.
  std::mutex input_lock_;
  std::condition_variable input_ready_;
  std::deque<std::vector<float>> input_;
  bool ended_ = false;
  std::thread results_;
  std::optional<std::string> failed_;
};

}  // namespace quorvel::meeting_helper
