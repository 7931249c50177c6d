/*
 * Latches the end of a session and dispatches command lines read from a descriptor. The detached
 * reader thread, the signal callback and direct calls meet in one Shared block, whose mutex guards
 * the flag and the handlers. Once set, the flag is not cleared. The word "stop" and the end of
 * input both fire it.
 */
#include "stop.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <thread>

#include "base/thread_name.h"

namespace quorvel::meeting_helper {
namespace {

// The UTF-8 forms of the space separators beyond the ASCII space.
constexpr std::array<std::string_view, 17> wide_blanks = {
    "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000", "\t"};

// Gives the length in bytes, as U+00A0 takes two and U+3000 three; 0 ends the loops in
// `trim_blanks`.
std::size_t blank_prefix(std::string_view s) {
  if (s.starts_with(' ')) {
    return 1;
  }
  for (auto blank : wide_blanks) {
    if (s.starts_with(blank)) {
      return blank.size();
    }
  }
  return 0;
}

std::size_t blank_suffix(std::string_view s) {
  if (s.ends_with(' ')) {
    return 1;
  }
  for (auto blank : wide_blanks) {
    if (s.ends_with(blank)) {
      return blank.size();
    }
  }
  return 0;
}

}  // namespace

// The result points into `line`, whose text must outlive it.
std::string_view trim_blanks(std::string_view line) {
  while (std::size_t n = blank_prefix(line)) {
    line.remove_prefix(n);
  }
  while (std::size_t n = blank_suffix(line)) {
    line.remove_suffix(n);
  }
  return line;
}

Stop::Stop() : shared_(std::make_shared<Shared>()) {}

void Stop::handle(std::string word, Handler handler) {
  std::lock_guard hold(shared_->lock);
  shared_->handlers.insert_or_assign(std::move(word), std::move(handler));
}

void Stop::watch(boost::asio::io_context& main, int descriptor) {
  // The reader blocks in read(2) and cannot be woken; it holds only the shared state, and the
  // process may end while it waits.
  std::thread(read, shared_, descriptor).detach();
  signals_ = std::make_unique<boost::asio::signal_set>(main, SIGINT, SIGTERM);
  signals_->async_wait([shared = shared_](const boost::system::error_code& error, int) {
    // Destroying the signal set ends the wait with an error, which must not count as a stop.
    if (!error) {
      fire(*shared);
    }
  });
}

void Stop::read(std::shared_ptr<Shared> shared, int descriptor) {
  name_this_thread("quorvel.stdin");
  std::string pending;
  std::array<char, 4096> chunk{};
  bool open = true;
  while (open) {
    const ssize_t n = ::read(descriptor, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      open = false;
      if (pending.empty()) {
        break;
      }
      // A last line without its line feed still counts.
      pending += '\n';
    } else {
      pending.append(chunk.data(), static_cast<std::size_t>(n));
    }
    std::size_t end = 0;
    // A read may end inside a line: "sto" stays in `pending` until "p" and a line feed complete
    // it.
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line.ends_with('\r')) {
        line.pop_back();
      }
      const std::string_view command = trim_blanks(line);
      if (command == "stop") {
        fire(*shared);
        return;
      }
      if (command.empty()) {
        continue;
      }
      const auto space = command.find(' ');
      // Only the first ASCII space splits: "a b c" gives the word "a" and the argument "b c".
      const std::string_view word = command.substr(0, space);
      const std::string argument =
          space == std::string_view::npos ? std::string() : std::string(command.substr(space + 1));
      Handler handler;
      {
        std::lock_guard hold(shared->lock);
        if (auto found = shared->handlers.find(word); found != shared->handlers.end()) {
          handler = found->second;
        }
      }
      // Runs on a copy with the lock released, so a handler may call `fire` or `handle` without
      // deadlock. Unknown words are ignored.
      if (handler) {
        handler(argument);
      }
    }
  }
  fire(*shared);
}

void Stop::fire() {
  fire(*shared_);
}

// Static, so the reader and the signal callback need only the shared state, not a living Stop.
void Stop::fire(Shared& shared) {
  {
    std::lock_guard hold(shared.lock);
    shared.stopped = true;
  }
  shared.woken.notify_all();
}

void Stop::wait() {
  std::unique_lock hold(shared_->lock);
  // The predicate lets a `fire` that came before this call return it at once.
  shared_->woken.wait(hold, [&] { return shared_->stopped; });
}

bool Stop::stopped() const {
  std::lock_guard hold(shared_->lock);
  return shared_->stopped;
}

}  // namespace quorvel::meeting_helper
