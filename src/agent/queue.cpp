/*
 * Lets any thread wake coroutines waiting on one io_context. A ringer raises the epoch and posts a
 * single handler, which cancels the timers of all current waiters; `wait` compares epochs first,
 * so a ring that came earlier is not slept through. Ringers hold the shared state themselves and
 * may outlive the service.
 */
#include "agent/queue.h"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvel::agent {

namespace asio = boost::asio;

struct Wakeup::Shared {
  std::mutex mutex;
  bool open = true;
  bool posted = false;
  std::optional<asio::any_io_executor> executor;
  std::atomic<std::uint64_t> epoch{0};
  // Touched on the io_context's thread only.
  std::vector<asio::steady_timer*> waiting;
};

Wakeup::Wakeup(asio::execution_context& context)
    : asio::execution_context::service(context), shared_(std::make_shared<Shared>()) {}

Wakeup::~Wakeup() {
  shutdown();
}

void Wakeup::shutdown() {
  std::lock_guard lock(shared_->mutex);
  shared_->open = false;
  // Ringers can still be called later, so the executor is dropped along with `open`.
  shared_->executor.reset();
}

Wakeup& Wakeup::of(const asio::any_io_executor& executor) {
  auto& context = asio::query(executor, asio::execution::context);
  auto& wakeup = asio::use_service<Wakeup>(context);
  std::lock_guard lock(wakeup.shared_->mutex);
  if (!wakeup.shared_->executor && wakeup.shared_->open)
    wakeup.shared_->executor = executor;
  return wakeup;
}

std::function<void()> Wakeup::ringer() const {
  return [shared = shared_] {
    // Raised before the early return, so a ring that posts nothing still shows in the epoch.
    shared->epoch.fetch_add(1, std::memory_order_acq_rel);
    std::lock_guard lock(shared->mutex);
    if (!shared->open || !shared->executor || shared->posted)
      return;
    // One posted handler wakes everyone; further rings before it runs change nothing.
    shared->posted = true;
    asio::post(*shared->executor, [shared] {
      {
        std::lock_guard inner(shared->mutex);
        shared->posted = false;
        if (!shared->open)
          return;
      }
      // Cancelling only queues the waits' completions; no coroutine resumes inside this loop, so
      // `waiting` does not change under it.
      for (auto* timer : shared->waiting)
        timer->cancel();
    });
  };
}

std::uint64_t Wakeup::epoch() const {
  return shared_->epoch.load(std::memory_order_acquire);
}

asio::awaitable<void> Wakeup::wait(std::uint64_t seen, std::chrono::steady_clock::duration limit) {
  if (epoch() != seen || limit <= std::chrono::steady_clock::duration::zero())
    co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // Leaves the list also when the coroutine is destroyed while it waits.
  struct Registration {
    std::shared_ptr<Shared> shared;
    asio::steady_timer* timer;
    ~Registration() { std::erase(shared->waiting, timer); }
  } registration{shared_, &timer};
  // A ring after the epoch check is not lost: its handler runs on this same thread, so only after
  // the coroutine has suspended with its timer listed.
  shared_->waiting.push_back(&timer);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace quorvel::agent
