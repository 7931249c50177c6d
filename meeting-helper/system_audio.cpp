/*
 * Keeps a recording of the default output running and feeds its samples to the channel. Starting,
 * stopping and checking run on queue_, so they never overlap and share the recording's state
 * without a lock. Samples arrive in the recording's callback, which notes the time in the shared
 * Ear and posts a mono buffer to audio_, where it is appended. refresh compares that time and the
 * current device with what create set up, and rebuilds by calling end and then create.
 */
#include "system_audio.h"

namespace quorvel::meeting_helper {
namespace {

constexpr double stall_seconds = 5;

}  // namespace

std::shared_ptr<SystemAudio> SystemAudio::make(Channel& channel, AudioDevices& devices,
                                               Clock& clock) {
  return std::shared_ptr<SystemAudio>(new SystemAudio(channel, devices, clock));
}

SystemAudio::SystemAudio(Channel& channel, AudioDevices& devices, Clock& clock)
    : channel_(channel), devices_(devices), clock_(clock), ear_(std::make_shared<Ear>()) {
  ear_->heard = clock_.now();
}

SystemAudio::~SystemAudio() {
  recording_.reset();
  // The last reference can go away on queue_ itself, for instance the one the watch callback
  // locks; a sync from there would wait for itself.
  if (queue_.on_queue()) {
    watch_.reset();
  } else {
    queue_.sync([this] { watch_.reset(); });
  }
}

std::optional<Failure> SystemAudio::start() {
  return queue_.sync([this]() -> std::optional<Failure> {
    if (auto failure = create()) {
      end();
      return failure;
    }
    // This object owns the watch, so a strong pointer in its callback would keep both alive
    // forever.
    std::weak_ptr<SystemAudio> weak = weak_from_this();
    watch_ = DeviceWatch::make(queue_, devices_, [weak] {
      if (auto audio = weak.lock()) {
        audio->refresh();
      }
    });
    watch_->start();
    return std::nullopt;
  });
}

void SystemAudio::stop() {
  queue_.sync([this] {
    stopped_ = true;
    if (watch_) {
      watch_->stop();
    }
    end();
    // Waits for the appends already posted, so it has to follow end().
    audio_.sync([] {});
  });
}

void SystemAudio::check() {
  queue_.sync([this] { refresh(); });
}

std::optional<Failure> SystemAudio::create() {
  auto output = devices_.default_output();
  if (!output) {
    return output.error();
  }
  const std::optional<double> rate = devices_.output_rate(*output);
  if (!rate || *rate <= 0) {
    return Failure{"The computer's audio has no sample rate."};
  }
  channel_.mark_resumed();
  {
    std::lock_guard hold(ear_->lock);
    // Gives the new recording the full stall time; with the old value the next refresh would
    // rebuild again at once.
    ear_->heard = clock_.now();
  }
  SerialQueue* audio = &audio_;
  Channel* channel = &channel_;
  auto recording = devices_.record_output(
      *output, *rate,
      [ear = ear_, audio, channel, clock = &clock_, rate = *rate](std::span<const float> samples) {
        {
          std::lock_guard hold(ear->lock);
          ear->heard = clock->now();
        }
        // The buffer is built before posting because the span only views the samples and the task
        // runs later.
        audio->post(
            [channel, rate, buffer = mono_buffer(rate, samples)] { channel->append(buffer); });
      });
  if (!recording) {
    return recording.error();
  }
  recording_ = std::move(*recording);
  output_ = *output;
  rate_ = *rate;
  return std::nullopt;
}

void SystemAudio::end() {
  recording_.reset();
  output_.reset();
  rate_.reset();
}

void SystemAudio::refresh() {
  if (stopped_) {
    return;
  }
  double elapsed = 0;
  {
    std::lock_guard hold(ear_->lock);
    elapsed = clock_.now() - ear_->heard;
  }
  // With samples last heard at 100, a check at 105 keeps the recording and one at 105.1 rebuilds
  // it.
  bool rebuild = !recording_ || elapsed > stall_seconds;
  if (!rebuild) {
    auto output = devices_.default_output();
    rebuild = !output_ || !output || *output != *output_;
  }
  if (!rebuild) {
    const std::optional<double> rate = devices_.output_rate(*output_);
    rebuild = !rate_ || !rate || *rate <= 0 || *rate != *rate_;
  }
  if (!rebuild) {
    return;
  }
  end();
  if (auto failure = create()) {
    end();
    tell("The computer's audio stopped: " + failure->description + " Quorvel keeps trying.");
  } else {
    tell(std::nullopt);
  }
}

void SystemAudio::tell(std::optional<std::string> message) {
  // Repeated failures with the same text write one line; recovery writes a line without a message.
  if (message == said_) {
    return;
  }
  said_ = message;
  Object line{{"status", "computer-audio"}};
  if (message) {
    line.emplace("message", *message);
  }
  write_line(line);
}

}  // namespace quorvel::meeting_helper
