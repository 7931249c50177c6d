#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvel::core {

// Runs `job` on a thread of its own that quit drains (`drain_threads`), so that blocking work
// (file system, child processes, downloads) of a connection thread never holds up that thread's
// loop and never outlives the application's quit. When the system gives no thread, `job` runs on
// the caller's. Any thread.
void run_blocking(std::function<void()> job);

// Runs `work` off the caller's thread and resumes the caller on its own executor with the result.
template <typename F>
boost::asio::awaitable<std::invoke_result_t<F>> blocking(F work) {
  using R = std::invoke_result_t<F>;
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(R)>(
      [](auto handler, F task) {
        using Handler = decltype(handler);
        // Tracked until the answer is posted, so the caller's loop keeps running meanwhile.
        auto executor = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                            boost::asio::execution::outstanding_work.tracked);
        auto held = std::make_shared<Handler>(std::move(handler));
        run_blocking([held = std::move(held), executor = std::move(executor),
                      task = std::move(task)]() mutable {
          R result = task();
          // Nothing of the caller stays with this thread once the answer is on its way.
          auto answer = [handler = std::move(held), result = std::move(result)]() mutable {
            Handler resume = std::move(*handler);
            handler.reset();
            std::move(resume)(std::move(result));
          };
          auto target = std::move(executor);
          boost::asio::post(target, std::move(answer));
        });
      },
      boost::asio::use_awaitable, std::move(work));
}

}  // namespace quorvel::core
