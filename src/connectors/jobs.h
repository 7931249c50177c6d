#pragma once

#include <functional>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "base/threads.h"
#include "connectors/run.h"

namespace quorvel::connectors {

// A job's cancel flag, shared with whoever may end it early.
using Cancel = std::shared_ptr<Flag>;
// Hands a finished job's continuation to the thread that started the job; the continuation is
// dropped there when its owner is gone.
using Deliver = std::function<void(std::function<void()>)>;

// Runs connector operations, each on a thread of its own that `owner` keeps (the process's by
// default, which quit drains): draining sets the job's cancel flag, and every program the job
// runs ends within a poll of it, so quitting never waits out a sign-in. Kept off Qt's pool,
// whose jobs the application's exit waits for however long they take.
class Jobs final {
 public:
  explicit Jobs(Deliver deliver, ThreadOwner& owner = threads())
      : deliver_(std::move(deliver)), owner_(owner) {}
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;
  // Ends what the jobs still run; their results are not delivered to anyone who cares.
  ~Jobs() {
    for (const std::weak_ptr<Flag>& started : started_) {
      if (Cancel flag = started.lock())
        flag->store(true);
    }
  }

  // Runs `work(flag)` and hands its result to `done`; `cancel` is the job's flag (a new one when
  // null). False when the system gives no thread: nothing runs and `done` is not called. Main
  // thread.
  template <typename Work, typename Done>
  [[nodiscard]] bool start(Cancel cancel, Work work, Done done) {
    if (!cancel)
      cancel = std::make_shared<Flag>(false);
    std::weak_ptr<Flag> weak = cancel;
    std::erase_if(started_, [](const std::weak_ptr<Flag>& started) { return started.expired(); });
    try {
      owner_.start(
          "connector",
          [cancel, deliver = deliver_, work = std::move(work), done = std::move(done)]() mutable {
            auto result = std::make_shared<decltype(work(*cancel))>(work(*cancel));
            deliver([done = std::move(done), result] { done(std::move(*result)); });
          },
          [weak] {
            if (Cancel flag = weak.lock())
              flag->store(true);
          });
    } catch (const std::system_error&) {
      return false;
    }
    started_.push_back(weak);
    return true;
  }

 private:
  Deliver deliver_;
  ThreadOwner& owner_;
  std::vector<std::weak_ptr<Flag>> started_;
};

}  // namespace quorvel::connectors
