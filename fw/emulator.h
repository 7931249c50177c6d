#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "terminal_engine/engine.h"

namespace quorvel::fw {

// A terminal's emulator on a thread of its own, so that the daemon relays output to the views
// while the emulator is still parsing it: output is handed over and the caller goes on, every
// other use waits until what was handed over has been fed.
class Emulator final {
 public:
  // `replies` gets the emulator's answers to the program, `drained` says that the backlog fell
  // under `kMostBacklog` again; both are called on the emulator's thread.
  Emulator(terminal_engine::Engine engine, std::function<void(std::string)> replies,
           std::function<void()> drained);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Past this much output not yet fed, the daemon stops reading the program.
  static constexpr std::size_t kMostBacklog = 4u << 20;

  // Any thread.
  void feed(std::string_view bytes);
  std::size_t backlog() const;

  // Runs `use` on the engine once everything handed over has been fed; the daemon's thread.
  template <class Use>
  auto with(Use&& use) {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return pending_.empty() && !feeding_; });
    return use(engine_);
  }

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable work_, idle_;
  std::string pending_;
  bool feeding_ = false;
  bool stop_ = false;
  terminal_engine::Engine engine_;
  std::function<void(std::string)> replies_;
  std::function<void()> drained_;
  std::thread thread_;
};

}  // namespace quorvel::fw
