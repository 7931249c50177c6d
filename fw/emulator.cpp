/*
 * Parses a program's output on a thread of its own. feed appends to pending_ and wakes run, which
 * swaps the whole buffer out and parses it with the mutex released, so feeding does not wait for
 * parsing. Meanwhile feeding_ stays set, which keeps users of with away from engine_ although
 * pending_ is already empty.
 */
#include "emulator.h"

#include <utility>

#include "base/thread_name.h"

namespace quorvel::fw {

Emulator::Emulator(terminal_engine::Engine engine, std::function<void(std::string)> replies,
                   std::function<void()> drained)
    : engine_(std::move(engine)),
      replies_(std::move(replies)),
      drained_(std::move(drained)),
      thread_([this] { run(); }) {}

Emulator::~Emulator() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  thread_.join();
}

void Emulator::feed(std::string_view bytes) {
  {
    std::lock_guard lock(mutex_);
    pending_.append(bytes);
  }
  work_.notify_one();
}

std::size_t Emulator::backlog() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

void Emulator::run() {
  name_this_thread("fw emulator");
  std::string piece;
  std::unique_lock lock(mutex_);
  while (true) {
    work_.wait(lock, [this] { return stop_ || !pending_.empty(); });
    // Stopping comes before pending output: what is still queued is dropped, not fed.
    if (stop_)
      return;
    const bool was_behind = pending_.size() > kMostBacklog;
    piece.clear();
    std::swap(piece, pending_);
    feeding_ = true;
    lock.unlock();
    engine_.feed(piece);
    std::string answers = engine_.responses();
    lock.lock();
    feeding_ = false;
    // With 5 MiB taken and 1 MiB arrived meanwhile, drained_ is called; with another 5 MiB
    // arrived, a later round reports it.
    const bool behind = pending_.size() > kMostBacklog;
    if (pending_.empty())
      idle_.notify_all();
    // The callbacks run unlocked, so they may take the mutex again through feed or backlog.
    lock.unlock();
    if (!answers.empty())
      replies_(std::move(answers));
    if (was_behind && !behind)
      drained_();
    lock.lock();
  }
}

}  // namespace quorvel::fw
