/*
 * Runs check_ on the queue's context, every 2 s through tick and after device changes through
 * soon. Callbacks hold weak pointers, so a pending one doesn't keep the watch alive, and an empty
 * timer_ marks it as stopped.
 */
#include "device_watch.h"

#include <chrono>

namespace quorvel::meeting_helper {

using namespace std::chrono_literals;

std::shared_ptr<DeviceWatch> DeviceWatch::make(SerialQueue& queue, AudioDevices& devices,
                                               std::function<void()> check) {
  return std::shared_ptr<DeviceWatch>(new DeviceWatch(queue, devices, std::move(check)));
}

DeviceWatch::DeviceWatch(SerialQueue& queue, AudioDevices& devices, std::function<void()> check)
    : queue_(queue), devices_(devices), check_(std::move(check)) {}

void DeviceWatch::start() {
  std::weak_ptr<DeviceWatch> weak = weak_from_this();
  SerialQueue* queue = &queue_;
  block_ = devices_.watch([weak, queue] {
    queue->post([weak] {
      if (auto watch = weak.lock()) {
        watch->soon();
      }
    });
  });
  timer_.emplace(queue_.context(), 2s);
  tick();
}

void DeviceWatch::tick() {
  timer_->async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
    auto watch = weak.lock();
    if (error || !watch || !watch->timer_) {
      return;
    }
    // Counts from the last expiry, not from now, so delays don't add up.
    watch->timer_->expires_at(watch->timer_->expiry() + 2s);
    // Re-arms before the check, which might call stop and empty timer_.
    watch->tick();
    watch->check_();
  });
}

void DeviceWatch::soon() {
  if (!timer_) {
    return;
  }
  // Replacing the timer cancels its wait: changes at 0, 0.2 and 0.4 s give one check at 0.9.
  pending_.emplace(queue_.context(), 500ms);
  pending_->async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
    auto watch = weak.lock();
    if (!error && watch && watch->timer_) {
      watch->check_();
    }
  });
}

void DeviceWatch::stop() {
  block_.reset();
  timer_.reset();
  pending_.reset();
}

}  // namespace quorvel::meeting_helper
