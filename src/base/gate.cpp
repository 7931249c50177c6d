/*
 * Counts the calls in flight under a mutex and turns new ones away once closed. Each thread also
 * links the frames of its current calls through `innermost`, the frames living on its own stack.
 * Walking that list tells how many calls belong to the closing thread.
 */
#include "base/gate.h"

namespace quorvel {

namespace {

thread_local const void* innermost = nullptr;

}  // namespace

std::size_t Gate::inside_here() const {
  std::size_t times = 0;
  for (auto* at = static_cast<const Frame*>(innermost); at != nullptr; at = at->outer)
    times += at->gate == this ? 1 : 0;
  return times;
}

bool Gate::enter(Frame& frame) {
  {
    std::lock_guard lock(mutex_);
    if (closed_)
      return false;
    ++inside_;
  }
  frame.outer = static_cast<const Frame*>(innermost);
  innermost = &frame;
  return true;
}

void Gate::leave(const Frame& frame) {
  innermost = frame.outer;
  // Notified under the lock: the closer may destroy the gate as soon as it sees it idle.
  std::lock_guard lock(mutex_);
  if (--inside_ == 0)
    idle_.notify_all();
}

void Gate::close() {
  const std::size_t own = inside_here();
  std::unique_lock lock(mutex_);
  closed_ = true;
  idle_.wait(lock, [&] { return inside_ <= own; });
}

bool Gate::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void Wake::close() {
  const bool from_inside = gate_.inside_here() > 0;
  gate_.close();
  // Closed from inside its own callback, the function object is still running, so it must not be
  // destroyed here.
  if (!from_inside)
    std::function<void()>().swap(callback_);
}

}  // namespace quorvel
