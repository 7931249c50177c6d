#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "core/config.h"
#include "terminal/session.h"
#include "theme/palette.h"

class QObject;
class QTimer;

namespace quorvel::terminal {

// A session's work on the Qt event loop of the main thread: the connection's wake-ups arrive as
// queued calls, which go with the loop when it is destroyed. Made and destroyed on the main
// thread.
class MainLoop final : public Session::Loop {
 public:
  MainLoop();
  ~MainLoop() override;
  void post(std::function<void()> step) override;
  void post_after(std::chrono::milliseconds delay, std::function<void()> step) override;
  void set_timer(std::chrono::milliseconds delay, std::function<void()> step) override;

 private:
  std::unique_ptr<QObject> context_;
  QTimer* timer_;
  std::function<void()> step_;
};

// A session that runs on the main thread's event loop. Main thread only.
Result<std::shared_ptr<Session>> open_session(core::Config config,
                                              std::optional<std::string> address,
                                              std::filesystem::path cwd, theme::Theme theme);

}  // namespace quorvel::terminal
