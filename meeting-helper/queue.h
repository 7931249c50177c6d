#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace quorvel::meeting_helper {

// A serial executor on a thread of its own; work posted to it runs one item at a time, in order.
class SerialQueue final {
 public:
  explicit SerialQueue(std::string name);
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;
  // Runs what was already posted, then ends the thread.
  ~SerialQueue();

  void post(std::function<void()> work);

  // Runs `work` on the queue and waits for it; must not be called from the queue itself.
  template <typename Work>
  auto sync(Work work) -> std::invoke_result_t<Work> {
    std::packaged_task<std::invoke_result_t<Work>()> task(std::move(work));
    auto result = task.get_future();
    post([&task] { task(); });
    return result.get();
  }

  boost::asio::io_context& context() { return inner_->context; }
  bool on_queue() const { return std::this_thread::get_id() == id_; }

 private:
  // Shared with the thread, so a queue dropped by its own last work item can let the thread
  // finish on its own.
  struct Inner {
    boost::asio::io_context context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
        context.get_executor()};
  };
  std::shared_ptr<Inner> inner_;
  std::thread thread_;
  std::thread::id id_;
};

}  // namespace quorvel::meeting_helper
