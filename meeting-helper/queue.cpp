/*
 * Runs posted work on one thread that drives an io_context, held open by a work guard until
 * destruction.
 */
#include "queue.h"

#include <boost/asio/post.hpp>

#include "base/thread_name.h"

namespace quorvel::meeting_helper {

SerialQueue::SerialQueue(std::string name)
    : inner_(std::make_shared<Inner>()), thread_([inner = inner_, name = std::move(name)] {
        name_this_thread(name);
        inner->context.run();
      }) {
  id_ = thread_.get_id();
}

SerialQueue::~SerialQueue() {
  inner_->work.reset();
  // A thread cannot join itself; its own reference to `inner` keeps the context alive.
  if (on_queue()) {
    thread_.detach();
  } else if (thread_.joinable()) {
    thread_.join();
  }
}

void SerialQueue::post(std::function<void()> work) {
  boost::asio::post(inner_->context, std::move(work));
}

}  // namespace quorvel::meeting_helper
