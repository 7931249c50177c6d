#include "base/threads.h"

#include <algorithm>
#include <vector>

#include "base/thread_name.h"

namespace quorvel {

void ThreadOwner::stop_running() {
  std::vector<std::function<void()>> stops;
  {
    std::lock_guard lock(mutex_);
    for (auto& entry : entries_)
      if (!entry.done)
        stops.push_back(entry.stop);
  }
  // Outside the lock: a stop may end its thread, which reports here.
  for (auto& stop : stops)
    if (stop)
      stop();
}

ThreadOwner::~ThreadOwner() {
  stop_running();
  std::unique_lock lock(mutex_);
  // Also threads that an earlier drain left running: they still report here.
  changed_.wait(lock, [&] {
    return std::ranges::all_of(entries_, [](const Entry& entry) { return entry.done; });
  });
  for (auto& entry : entries_)
    if (entry.thread.joinable())
      entry.thread.join();
}

void ThreadOwner::run(const std::string& name, const std::function<void()>& body) {
  name_this_thread(name);
  body();
}

std::uint64_t ThreadOwner::add(std::function<void()> stop) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  entries_.push_back(Entry{id, std::move(stop), std::thread(), false, false});
  return id;
}

void ThreadOwner::adopt(std::uint64_t id, std::thread thread) {
  std::lock_guard lock(mutex_);
  for (auto& entry : entries_)
    if (entry.id == id)
      entry.thread = std::move(thread);
}

void ThreadOwner::forget(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  entries_.remove_if([&](const Entry& entry) { return entry.id == id; });
}

void ThreadOwner::finished(std::uint64_t id) {
  // Notified under the lock: an owner waiting at its end may go as soon as it sees this.
  std::lock_guard lock(mutex_);
  for (auto& entry : entries_)
    if (entry.id == id)
      entry.done = true;
  changed_.notify_all();
}

void ThreadOwner::reap() {
  std::list<Entry> ended;
  {
    std::lock_guard lock(mutex_);
    for (auto at = entries_.begin(); at != entries_.end();) {
      auto next = std::next(at);
      // An entry without its thread object yet is still being started by another caller.
      if (at->done && (at->thread.joinable() || at->let_go))
        ended.splice(ended.end(), entries_, at);
      at = next;
    }
  }
  // Each has only its last instructions left to run.
  for (auto& entry : ended)
    if (entry.thread.joinable())
      entry.thread.join();
}

std::size_t ThreadOwner::drain(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  stop_running();
  std::size_t left = 0;
  {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [&] {
      return std::ranges::all_of(entries_, [](const Entry& entry) { return entry.done; });
    });
    for (auto& entry : entries_) {
      if (entry.done)
        continue;
      ++left;
      // Deliberately let go: the process exits without it. Its entry stays for its end.
      if (entry.thread.joinable()) {
        entry.thread.detach();
        entry.let_go = true;
      }
    }
  }
  reap();
  return left;
}

std::size_t ThreadOwner::running() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::ranges::count_if(entries_, [](const Entry& entry) { return !entry.done; }));
}

ThreadOwner& threads() {
  static auto& owner = *new ThreadOwner;
  return owner;
}

std::size_t drain_threads(std::chrono::milliseconds limit) {
  return threads().drain(limit);
}

}  // namespace quorvel
