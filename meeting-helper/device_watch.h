#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/steady_timer.hpp>

#include "devices.h"
#include "queue.h"

namespace quorvel::meeting_helper {

// Calls a capture source's check on its queue 0.5 s after a burst of device changes has settled,
// and every 2 s besides, so stalled audio is noticed when the hardware says nothing.
class DeviceWatch final : public std::enable_shared_from_this<DeviceWatch> {
 public:
  static std::shared_ptr<DeviceWatch> make(SerialQueue& queue, AudioDevices& devices,
                                           std::function<void()> check);

  // On the queue.
  void start();
  void stop();

 private:
  DeviceWatch(SerialQueue& queue, AudioDevices& devices, std::function<void()> check);
  void soon();
  void tick();

  SerialQueue& queue_;
  AudioDevices& devices_;
  std::function<void()> check_;
  std::shared_ptr<void> block_;
  std::optional<boost::asio::steady_timer> timer_;
  std::optional<boost::asio::steady_timer> pending_;
};

}  // namespace quorvel::meeting_helper
