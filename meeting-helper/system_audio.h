#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "channel.h"
#include "clock.h"
#include "device_watch.h"
#include "devices.h"
#include "queue.h"

namespace quorvel::meeting_helper {

// Records what the computer plays, the default sink's monitor, for the "them" channel, and
// rebuilds the recording when audio stops arriving, the default sink changes or its rate does.
class SystemAudio final : public std::enable_shared_from_this<SystemAudio> {
 public:
  static std::shared_ptr<SystemAudio> make(Channel& channel,
                                           AudioDevices& devices = pulse_devices(),
                                           Clock& clock = system_clock());
  ~SystemAudio();

  // Not on the source's own queue. A failed first start is not retried.
  std::optional<Failure> start();
  void stop();
  // Runs a check now and waits for it; what the device watch calls.
  void check();

 private:
  struct Ear {
    std::mutex lock;
    double heard = 0;
  };
  SystemAudio(Channel& channel, AudioDevices& devices, Clock& clock);
  std::optional<Failure> create();
  void end();
  void refresh();
  void tell(std::optional<std::string> message);

  Channel& channel_;
  AudioDevices& devices_;
  Clock& clock_;
  std::unique_ptr<Recording> recording_;
  std::optional<std::string> output_;
  std::optional<double> rate_;
  std::shared_ptr<DeviceWatch> watch_;
  bool stopped_ = false;
  std::optional<std::string> said_;
  std::shared_ptr<Ear> ear_;
  SerialQueue audio_{"quorvel.sys.audio"};
  SerialQueue queue_{"quorvel.sys"};
};

}  // namespace quorvel::meeting_helper
