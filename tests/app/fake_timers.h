#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "app/timers.h"

namespace quorvel::testing {

// Timers on a clock that moves only when the test advances it.
class FakeTimers final : public app::Timers {
 public:
  using ms = std::chrono::milliseconds;

  std::unique_ptr<app::Task> after(ms delay, std::function<void()> step) override {
    auto entry = std::make_shared<Entry>(Entry{now_ + delay, std::move(step), true});
    entries_.push_back(entry);
    return std::make_unique<Handle>(entry);
  }

  // Runs every step that falls due, in time order, moving the clock to each one.
  void advance(ms by) {
    const ms until = now_ + by;
    for (;;) {
      std::shared_ptr<Entry> next;
      for (const auto& entry : entries_)
        if (entry->live && entry->due <= until && (!next || entry->due < next->due))
          next = entry;
      if (!next)
        break;
      now_ = next->due;
      next->live = false;
      std::function<void()> step = next->step;
      step();
    }
    now_ = until;
    std::erase_if(entries_, [](const auto& entry) { return !entry->live; });
  }

  ms now() const { return now_; }
  // Steps still waiting.
  std::size_t waiting() const {
    std::size_t count = 0;
    for (const auto& entry : entries_)
      count += entry->live ? 1 : 0;
    return count;
  }

 private:
  struct Entry {
    ms due;
    std::function<void()> step;
    bool live;
  };
  struct Handle final : app::Task {
    explicit Handle(std::shared_ptr<Entry> shared) : entry(std::move(shared)) {}
    ~Handle() override { entry->live = false; }
    std::shared_ptr<Entry> entry;
  };

  ms now_{0};
  std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace quorvel::testing
