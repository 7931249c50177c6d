#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace quorvel {

// The worker threads of a process, so that quit can end them within a deadline instead of
// leaving them running into the process's exit. Each comes with a way to ask it to end early
// (closing what it waits on), which is what dropping its owning object does. Any thread.
class ThreadOwner final {
 public:
  ThreadOwner() = default;
  ThreadOwner(const ThreadOwner&) = delete;
  ThreadOwner& operator=(const ThreadOwner&) = delete;
  // Asks every thread to stop and waits for all of them, however long they take.
  ~ThreadOwner();

  // Runs `body` on a new thread named `name`. `stop` asks it to end soon; it may run on any
  // thread, also after the body returned, so it holds only weak references. Throws
  // std::system_error when the system gives no thread.
  template <typename Body>
  void start(std::string_view name, Body body, std::function<void()> stop) {
    reap();
    const std::uint64_t id = add(std::move(stop));
    try {
      std::thread thread([this, id, name = std::string(name), body = std::move(body)]() mutable {
        run(name, [&] {
          body();
          // What the body captured goes before the thread counts as ended.
          { [[maybe_unused]] Body gone = std::move(body); }
        });
        finished(id);
      });
      adopt(id, std::move(thread));
    } catch (...) {
      forget(id);
      throw;
    }
  }

  // Asks every thread to stop and waits until all have ended or `limit` has passed; those still
  // running are left to the process's exit. Gives how many were left.
  std::size_t drain(std::chrono::milliseconds limit);
  // Threads not yet ended.
  std::size_t running() const;

 private:
  // Asks every thread still running to end. Any thread.
  void stop_running();
  struct Entry {
    std::uint64_t id = 0;
    std::function<void()> stop;
    std::thread thread;
    bool done = false;
    bool let_go = false;  // detached by a drain that ran out of time
  };

  static void run(const std::string& name, const std::function<void()>& body);
  std::uint64_t add(std::function<void()> stop);
  void adopt(std::uint64_t id, std::thread thread);
  void forget(std::uint64_t id);
  void finished(std::uint64_t id);
  // Joins the threads that have ended.
  void reap();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::list<Entry> entries_;
  std::uint64_t next_id_ = 1;
};

// The process's owner of its worker threads. Never destroyed: a thread left running by a
// drain still reports its end to it while the process exits.
ThreadOwner& threads();

// How long quit waits for the worker threads, after the workspace writer's own flush.
inline constexpr std::chrono::milliseconds kQuitDrainLimit{2000};

// Quit: stops the process's worker threads and waits at most `limit` for them. Main thread.
std::size_t drain_threads(std::chrono::milliseconds limit);

}  // namespace quorvel
