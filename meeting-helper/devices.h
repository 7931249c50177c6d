#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio.h"
#include "output.h"

namespace quorvel::meeting_helper {

// An input device: a PulseAudio source.
struct InputDevice {
  std::uint32_t id = 0;
  std::string uid;          // the source's name, what --input and `input` choose by
  std::string name;         // its description
  bool is_virtual = false;  // a monitor of a sink
  bool operator==(const InputDevice&) const = default;
};

// A running record stream; dropping it stops it.
class Recording {
 public:
  virtual ~Recording() = default;
};

// Interleaved float frames, on the device layer's own thread; copy what is kept.
using Delivery = std::function<void(std::span<const float> samples)>;

// The audio devices of the machine, as the capture sources see them. Any thread but the
// deliveries' own.
class AudioDevices {
 public:
  virtual ~AudioDevices() = default;

  virtual std::vector<InputDevice> input_devices() = 0;
  virtual std::optional<InputDevice> default_input() = 0;
  // Mono float at the device's rate, what its recordings deliver.
  virtual std::optional<Format> input_format(const InputDevice& device) = 0;
  // Fails with the server's error number.
  virtual std::expected<std::unique_ptr<Recording>, int> record(const InputDevice& device,
                                                                const Format& format,
                                                                Delivery delivery) = 0;

  // The default sink's name.
  virtual std::expected<std::string, Failure> default_output() = 0;
  virtual std::optional<double> output_rate(const std::string& output) = 0;
  // What the sink plays, down-mixed to mono float at `rate`.
  virtual std::expected<std::unique_ptr<Recording>, Failure> record_output(
      const std::string& output, double rate, Delivery delivery) = 0;

  // Calls `changed` on some thread whenever sinks, sources or the server's defaults change, for
  // as long as the returned handle lives.
  virtual std::shared_ptr<void> watch(std::function<void()> changed) = 0;
};

// The PulseAudio server (PipeWire's too): one threaded main loop for the process.
AudioDevices& pulse_devices();

}  // namespace quorvel::meeting_helper
