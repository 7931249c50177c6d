#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/config.h"

// The thread that follows the terminal of a command run and reports whether its shell is back
// at the prompt.
namespace quorvel::command_runs {

// One report of the watcher.
struct Shell {
  std::optional<std::string> cwd;
  bool idle = false;   // the foreground process is the terminal's shell, or the terminal is gone
  bool ended = false;  // the terminal is no longer live
  bool operator==(const Shell&) const = default;
};

// Reads a "terminal.get" reply.
Shell shell_of(const core::Json& reply);

struct Channel;

// The receiving end of a watcher's bounded channel (8 reports). Dropping it ends the watcher at
// once, also in the middle of a request. Main thread only.
class Watch final {
 public:
  explicit Watch(std::shared_ptr<Channel> channel);
  Watch(Watch&&) noexcept = default;
  Watch& operator=(Watch&& other) noexcept;
  ~Watch();

  // A queued report, without waiting.
  std::optional<Shell> try_receive();
  // The watcher has ended and every report it sent has been taken.
  bool closed() const;

 private:
  // Tells the watcher to end now, whatever it is waiting for.
  void drop();

  std::shared_ptr<Channel> channel_;
};

// Starts a watcher thread on the runtime terminal `terminal`: it reports every 300 ms until the
// terminal ends, a request fails, the receiving end is dropped or quit drains the threads.
Watch watch(core::Config config, std::string terminal);

}  // namespace quorvel::command_runs
