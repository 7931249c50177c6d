#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "channel.h"
#include "clock.h"
#include "device_watch.h"
#include "devices.h"
#include "queue.h"

namespace quorvel::meeting_helper {

// Listens to one input device for the "me" channel and moves to another when it is missing,
// fails to start or falls silent.
class Microphone final : public std::enable_shared_from_this<Microphone> {
 public:
  static std::shared_ptr<Microphone> make(Channel& channel, std::optional<std::string> uid,
                                          std::function<void()> switched,
                                          AudioDevices& devices = pulse_devices(),
                                          Clock& clock = system_clock());
  ~Microphone();

  // Not on the microphone's own queue.
  void start();
  void stop();
  // Any thread; none follows the default input.
  void use(std::optional<std::string> uid);
  // Runs a refresh now and waits for it; what the device watch calls.
  void check();

 private:
  struct Listening {
    InputDevice device;
    Format format;
    std::unique_ptr<Recording> recording;
  };
  struct Failed {
    double at = 0;
    std::string reason;
  };
  // Shared with the deliveries, which may outlive the microphone by a moment.
  struct Ear {
    std::mutex lock;
    std::uint32_t active = 0;
    double heard = 0;
  };

  Microphone(Channel& channel, std::optional<std::string> uid, std::function<void()> switched,
             AudioDevices& devices, Clock& clock);
  void refresh();
  bool listen(const InputDevice& device);
  void tell(const std::vector<InputDevice>& devices, const std::optional<InputDevice>& wanted,
            const std::optional<InputDevice>& fallback);
  std::string reason(const InputDevice& device) const;

  Channel& channel_;
  std::function<void()> switched_;
  AudioDevices& devices_;
  Clock& clock_;
  std::optional<std::string> chosen_;
  std::optional<Listening> current_;
  std::map<std::string, Failed> failures_;
  std::shared_ptr<DeviceWatch> watch_;
  bool running_ = false;
  bool stopped_ = false;
  std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> said_;
  std::shared_ptr<Ear> ear_;
  // Last, so they end first: nothing queued runs on a half-destroyed microphone.
  SerialQueue audio_{"quorvel.mic.audio"};
  SerialQueue queue_{"quorvel.mic"};
};

}  // namespace quorvel::meeting_helper
