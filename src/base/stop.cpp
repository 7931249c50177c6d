/*
 * Passes a single stop request on to registered hooks, with one mutex guarding the flag, the map
 * and the hooks' run.
 */
#include "base/stop.h"

#include <utility>

namespace quorvel {

void Stop::request() {
  // The hooks run under the lock, so a hook that is being removed is not running any more.
  std::lock_guard lock(mutex_);
  if (requested_)
    return;
  requested_ = true;
  for (auto& [id, hook] : hooks_)
    hook();
}

bool Stop::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

Stop::Hook Stop::on_request(std::function<void()> hook) const {
  std::lock_guard lock(mutex_);
  // Tested under the same lock that registers, so a request cannot slip in between and miss the
  // hook.
  if (requested_) {
    hook();
    return {};
  }
  const std::uint64_t id = next_id_++;
  hooks_.emplace(id, std::move(hook));
  return Hook(this, id);
}

Stop::Hook::Hook(Hook&& other) noexcept
    : stop_(std::exchange(other.stop_, nullptr)), id_(other.id_) {}

Stop::Hook& Stop::Hook::operator=(Hook&& other) noexcept {
  if (this != &other) {
    // The hook held so far is taken out first, or it would stay registered with no owner.
    remove();
    stop_ = std::exchange(other.stop_, nullptr);
    id_ = other.id_;
  }
  return *this;
}

Stop::Hook::~Hook() {
  remove();
}

void Stop::Hook::remove() {
  if (!stop_)
    return;
  // The `Stop` must outlive its hooks, since this reaches into it.
  std::lock_guard lock(stop_->mutex_);
  stop_->hooks_.erase(id_);
  stop_ = nullptr;
}

}  // namespace quorvel
