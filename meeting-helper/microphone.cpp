/*
 * Keeps the channel supplied from the best microphone that works. refresh() is the centre: it
 * ranks the devices, keeps the current one if it is healthy or has listen() open another, and lets
 * tell() report a changed outcome. It runs at the start, on the device watch's calls and after
 * use() or check(). Its decisions belong on `queue_` while samples travel on `audio_`; the two
 * meet in `ear_`, whose lock guards the active device and the time of the last delivery.
 */
#include "microphone.h"

#include <algorithm>

#include <fmt/format.h>

namespace quorvel::meeting_helper {
namespace {

// Counted from the last buffer delivered, not the last sound: a quiet room still delivers.
constexpr double stall_seconds = 5;
constexpr double back_off_seconds = 10;

}  // namespace

std::shared_ptr<Microphone> Microphone::make(Channel& channel, std::optional<std::string> uid,
                                             std::function<void()> switched, AudioDevices& devices,
                                             Clock& clock) {
  // start() and use() call weak_from_this(), so a shared pointer must own the object from the
  // outset.
  return std::shared_ptr<Microphone>(
      new Microphone(channel, std::move(uid), std::move(switched), devices, clock));
}

Microphone::Microphone(Channel& channel, std::optional<std::string> uid,
                       std::function<void()> switched, AudioDevices& devices, Clock& clock)
    : channel_(channel),
      switched_(std::move(switched)),
      devices_(devices),
      clock_(clock),
      chosen_(std::move(uid)),
      ear_(std::make_shared<Ear>()) {
  ear_->heard = clock_.now();
}

Microphone::~Microphone() {
  // Before the queues go: no delivery is posted to them after this, and the watch's timers are
  // on `queue_`.
  current_.reset();
  // The last reference can be the one a task on `queue_` holds, and a sync from there would wait
  // for itself.
  if (queue_.on_queue()) {
    watch_.reset();
  } else {
    queue_.sync([this] { watch_.reset(); });
  }
}

void Microphone::start() {
  queue_.sync([this] {
    running_ = true;
    refresh();
    // An owning pointer in the callback would form a cycle through `watch_`, and the object would
    // never go.
    std::weak_ptr<Microphone> weak = weak_from_this();
    watch_ = DeviceWatch::make(queue_, devices_, [weak] {
      if (auto microphone = weak.lock()) {
        microphone->refresh();
      }
    });
    watch_->start();
  });
}

void Microphone::use(std::optional<std::string> uid) {
  queue_.post([weak = weak_from_this(), uid = std::move(uid)] {
    auto microphone = weak.lock();
    if (!microphone) {
      return;
    }
    microphone->chosen_ = uid;
    if (uid) {
      // A device the user picks is tried at once, even within its back-off.
      microphone->failures_.erase(*uid);
    }
    microphone->refresh();
  });
}

void Microphone::check() {
  queue_.sync([this] { refresh(); });
}

void Microphone::stop() {
  queue_.sync([this] {
    // Nothing clears this again, so a refresh still waiting on the queue does nothing.
    stopped_ = true;
    if (watch_) {
      watch_->stop();
    }
    current_.reset();
    {
      std::lock_guard hold(ear_->lock);
      ear_->active = 0;
    }
    // What was delivered before the stop is in the channel when this returns.
    audio_.sync([] {});
  });
}

void Microphone::refresh() {
  if (!running_ || stopped_) {
    return;
  }
  const std::vector<InputDevice> devices = devices_.input_devices();
  std::optional<InputDevice> wanted;
  if (chosen_) {
    if (auto found = std::ranges::find(devices, *chosen_, &InputDevice::uid);
        found != devices.end()) {
      wanted = *found;
    }
  }
  std::optional<InputDevice> fallback = devices_.default_input();
  if (fallback) {
    if (auto found = std::ranges::find(devices, fallback->id, &InputDevice::id);
        found != devices.end()) {
      fallback = *found;
    }
  }

  std::vector<InputDevice> candidates;
  const auto add = [&](const InputDevice& device) {
    if (std::ranges::find(candidates, device.id, &InputDevice::id) == candidates.end()) {
      candidates.push_back(device);
    }
  };
  if (wanted) {
    add(*wanted);
  }
  if (fallback) {
    add(*fallback);
  }
  // Virtual devices are used only when they are the chosen one or the default, never as a last
  // resort.
  for (const InputDevice& device : devices) {
    if (!device.is_virtual) {
      add(device);
    }
  }

  bool retained = false;
  if (current_) {
    double since = 0;
    {
      std::lock_guard hold(ear_->lock);
      since = clock_.now() - ear_->heard;
    }
    const bool present =
        std::ranges::find(candidates, current_->device.id, &InputDevice::id) != candidates.end();
    // A device whose format changed is not marked as failed, so it can be reopened in the pass
    // below. One that has delivered nothing for more than 5 s is marked, which gives the other
    // candidates their turn.
    if (present && devices_.input_format(current_->device) == current_->format) {
      if (since > stall_seconds) {
        failures_[current_->device.uid] = {clock_.now(), "no audio is arriving from it"};
      } else {
        retained = true;
      }
    }
  }

  const double t = clock_.now();
  const auto backing_off = [&](const InputDevice& device) {
    auto failed = failures_.find(device.uid);
    return failed != failures_.end() && t - failed->second.at < back_off_seconds;
  };
  bool settled = false;
  // Candidates ahead of the current device are tried before it is kept, so a better one is taken
  // back once its back-off ends. If the chosen one failed at 100 s, a refresh at 106 s keeps the
  // fallback and one at 111 s tries the chosen one again.
  for (const InputDevice& device : candidates) {
    if (retained && device.id == current_->device.id) {
      settled = true;
      break;
    }
    if (backing_off(device)) {
      continue;
    }
    if (listen(device)) {
      settled = true;
      break;
    }
  }
  if (!settled) {
    // A device that failed lately is better than none: when the only microphone stalls, the first
    // pass skips it and this one reopens it.
    for (const InputDevice& device : candidates) {
      // Failures of the first pass are later than t, so those devices get their second try.
      auto failed = failures_.find(device.uid);
      if (failed == failures_.end() || t - failed->second.at >= back_off_seconds) {
        continue;
      }
      if (listen(device)) {
        settled = true;
        break;
      }
    }
  }
  // Nothing could be opened, so the old recording goes too.
  if (!settled && current_) {
    current_.reset();
    std::lock_guard hold(ear_->lock);
    ear_->active = 0;
  }
  tell(devices, wanted, fallback);
}

// Opens one device and makes it current. A failure stores its reason, for the back-off and for
// tell(), and leaves the current recording as it was.
bool Microphone::listen(const InputDevice& device) {
  const auto fail = [&](std::string reason) {
    failures_[device.uid] = {clock_.now(), std::move(reason)};
    return false;
  };
  const std::optional<Format> format = devices_.input_format(device);
  if (!format) {
    return fail("Quorvel can't read its audio format");
  }
  Channel* channel = &channel_;
  auto made =
      Pieces::make(*format, [channel](const AudioBuffer& piece) { channel->append(piece); });
  if (!made) {
    return fail("Quorvel can't read its audio format");
  }
  auto pieces = std::make_shared<Pieces>(std::move(*made));
  SerialQueue* audio = &audio_;
  const std::uint32_t id = device.id;
  auto recording = devices_.record(
      device, *format,
      [ear = ear_, audio, pieces, id, clock = &clock_](std::span<const float> samples) {
        // The samples are copied because the task runs after the callback has returned.
        audio->post(
            [ear, pieces, id, clock, copy = std::vector<float>(samples.begin(), samples.end())] {
              {
                std::lock_guard hold(ear->lock);
                // Drops buffers still queued from a previous device, and those of a new one until
                // `active` names it.
                if (ear->active != id) {
                  return;
                }
                ear->heard = clock->now();
              }
              const Bytes list{reinterpret_cast<const std::byte*>(copy.data()),
                               copy.size() * sizeof(float)};
              pieces->add({&list, 1});
            });
      });
  if (!recording) {
    return fail(fmt::format("it couldn't start (error {})", recording.error()));
  }
  // Comes before `active` lets a new device's audio through.
  channel_.mark_resumed();
  {
    std::lock_guard hold(ear_->lock);
    ear_->active = id;
    ear_->heard = clock_.now();
  }
  // Has to be worked out before `current_` is replaced. Reopening the same device is no switch, so
  // what was learned of the room stays; the first device, or one after a spell with none, does
  // count as a switch.
  const bool same = current_ && current_->device.uid == device.uid;
  // The previous recording is released only here, once the new one has started.
  current_ = Listening{device, *format, std::move(*recording)};
  failures_.erase(device.uid);
  if (!same && switched_) {
    switched_();
  }
  return true;
}

std::string Microphone::reason(const InputDevice& device) const {
  auto failed = failures_.find(device.uid);
  return failed == failures_.end() ? "it stopped" : failed->second.reason;
}

void Microphone::tell(const std::vector<InputDevice>& devices,
                      const std::optional<InputDevice>& wanted,
                      const std::optional<InputDevice>& fallback) {
  std::optional<std::string> name;
  std::optional<std::string> message;
  if (current_) {
    const InputDevice& listened = current_->device;
    name = listened.name;
    // The cases are a chosen device that is absent, a chosen one that is connected but not the one
    // heard, and a default that is not the one heard. When the preferred device is heard, only its
    // name goes out.
    if (chosen_ && !wanted) {
      message = "The microphone you chose isn't connected, so Quorvel is listening to " +
                listened.name + " until it is.";
    } else if (wanted && wanted->id != listened.id) {
      message = wanted->name + " isn't working: " + reason(*wanted) + ". Quorvel is listening to " +
                listened.name + " and tries it again shortly.";
    } else if (!chosen_ && fallback && fallback->id != listened.id) {
      message = fallback->name + ", the system default, isn't working: " + reason(*fallback) +
                ". Quorvel is listening to " + listened.name + " instead.";
    }
  } else if (!devices.empty()) {
    const std::string why = wanted     ? reason(*wanted)
                            : fallback ? reason(*fallback)
                                       : std::string("none of them started");
    message = "No microphone is working: " + why +
              ". Quorvel keeps trying; you can choose another in Microphone.";
  } else {
    message = "No microphone is connected. Quorvel starts listening when one is.";
  }
  auto pair = std::make_pair(name, message);
  // refresh() calls this each time it runs, so a line is written only when the name or the message
  // differs from the last.
  if (said_ && *said_ == pair) {
    return;
  }
  said_ = pair;
  Object line{{"status", "microphone"}};
  if (name) {
    line.emplace("name", *name);
  }
  if (message) {
    line.emplace("message", *message);
  }
  write_line(line);
}

}  // namespace quorvel::meeting_helper
