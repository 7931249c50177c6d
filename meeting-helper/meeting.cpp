#include "devices.h"
#include "output.h"
#include "sessions.h"

namespace quorvel::meeting_helper {

void run_meeting(boost::asio::io_context&, const Options&) {
  fail("Couldn't start transcription: meetings aren't built into this version yet.");
}

void list_sources() {
  Value::Array inputs;
  const auto fallback = pulse_devices().default_input();
  for (const InputDevice& device : pulse_devices().input_devices()) {
    inputs.push_back(Object{{"default", fallback && fallback->id == device.id},
                            {"name", device.name},
                            {"uid", device.uid}});
  }
  write_line(Object{{"displays", Value::Array{}}, {"inputs", inputs}, {"windows", Value::Array{}}});
}

}  // namespace quorvel::meeting_helper
