#pragma once

#include <sys/types.h>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::testing {

// A private PulseAudio server for one test: a null sink on a socket in `folder`, reached through
// PULSE_SERVER while the fixture lives, and a recording of that sink's monitor. The daemon and
// the recorder are ended by their process ids.
class PulseServer {
 public:
  explicit PulseServer(std::filesystem::path folder);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // The server answered on its socket.
  bool ready() const { return ready_; }
  // Records the monitor (16-bit mono, 44.1 kHz) until `stop_recording`.
  void start_recording();
  std::vector<std::int16_t> stop_recording();
  // Waits until the recording holds a sample louder than `level`, at most `limit`; gives how
  // long that took.
  std::optional<std::chrono::microseconds> wait_for_sound(std::chrono::milliseconds limit,
                                                          int level = 500) const;
  // Ends the server, as a sound server that went away.
  void stop();

 private:
  std::filesystem::path folder_;
  std::optional<std::string> previous_server_;
  pid_t daemon_ = -1;
  pid_t recorder_ = -1;
  bool ready_ = false;
};

// Starts `argv` (an absolute program first) with this process's environment; -1 on failure.
pid_t spawn_program(const std::vector<std::string>& argv, const std::filesystem::path& out = {});
// Ends a child by its id and reaps it.
void end_program(pid_t& pid);

}  // namespace quorvel::testing
