#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>

namespace quorvel {

// A door between a thread that calls out and the owner of what it calls: once `close` has
// returned, nothing runs through the gate any more and nothing is still running through it. An
// owner closes its gate before it goes, so a thread cannot reach it after that. Any thread.
class Gate final {
 public:
  Gate() = default;
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // Runs `f` unless the gate is closed; false when it was. `f` must not wait for a thread that
  // may be closing the gate.
  template <typename F>
  bool run(F&& f) {
    Frame frame{this, nullptr};
    if (!enter(frame))
      return false;
    struct Leave {
      Gate& gate;
      Frame& frame;
      ~Leave() { gate.leave(frame); }
    } leave{*this, frame};
    std::forward<F>(f)();
    return true;
  }

  // Shuts the gate and waits until no other thread is inside. A `run` on the closing thread's
  // own stack (the callee closing its gate) is not waited for.
  void close();
  bool closed() const;

 private:
  friend class Wake;
  // One entry of the calling thread's list of the gates it is inside.
  struct Frame {
    const Gate* gate;
    const Frame* outer;
  };
  bool enter(Frame& frame);
  void leave(const Frame& frame);
  // How often the calling thread is inside this gate.
  std::size_t inside_here() const;

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t inside_ = 0;
  bool closed_ = false;
};

// A wake-up that a sending thread calls and its receiver switches off: `close` waits out a call
// in flight and then destroys the callback with what it captured, on the closing thread (unless
// the callback closed its own wake; it then goes with the last reference). Any thread.
class Wake final {
 public:
  explicit Wake(std::function<void()> callback) : callback_(std::move(callback)) {}

  // Calls the callback; false once closed.
  bool operator()() {
    return gate_.run([&] {
      if (callback_)
        callback_();
    });
  }
  void close();
  bool closed() const { return gate_.closed(); }

 private:
  Gate gate_;
  std::function<void()> callback_;
};

}  // namespace quorvel
