#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

namespace quorvel::meeting_helper {

// The latch that ends a session, and the reader of its standard-input commands.
class Stop final {
 public:
  using Handler = std::function<void(const std::string& argument)>;

  Stop();

  // Registers before `watch`; a later handler for the same word replaces the earlier one.
  void handle(std::string word, Handler handler);

  // Reads command lines from `descriptor` on a thread of its own, and turns SIGINT and SIGTERM
  // on `main` into `fire`. Call once.
  void watch(boost::asio::io_context& main, int descriptor = 0);

  // Any thread; only the first call does anything.
  void fire();
  // Returns once `fire` was called.
  void wait();
  bool stopped() const;

 private:
  struct Shared {
    mutable std::mutex lock;
    std::condition_variable woken;
    bool stopped = false;
    std::map<std::string, Handler, std::less<>> handlers;
  };
  static void read(std::shared_ptr<Shared> shared, int descriptor);
  static void fire(Shared& shared);

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<boost::asio::signal_set> signals_;
};

// A command line without its blanks; spaces, tabs and the other Unicode space separators count.
std::string_view trim_blanks(std::string_view line);

}  // namespace quorvel::meeting_helper
