#pragma once

#include <type_traits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvel::core {

// The pool for blocking work (file system, child processes, downloads) of every connection
// thread, so that no thread's own loop waits on it.
boost::asio::thread_pool& blocking_pool();

// Runs `work` on the blocking pool and resumes the caller on its own executor with the result.
template <typename F>
boost::asio::awaitable<std::invoke_result_t<F>> blocking(F work) {
  using R = std::invoke_result_t<F>;
  co_return co_await boost::asio::co_spawn(
      blocking_pool(),
      [work = std::move(work)]() mutable -> boost::asio::awaitable<R> { co_return work(); },
      boost::asio::use_awaitable);
}

}  // namespace quorvel::core
