#include "connectors/run.h"

#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/readable_pipe.hpp>

#include "base/boost_process.h"
#include "base/folders.h"
#include "base/process.h"
#include "base/utf8.h"
#include "environment/environment.h"

namespace quorvel::connectors {

namespace {

namespace asio = boost::asio;
namespace bp = boost::process::v2;

// Counts the drains still reading, so the waiting side can look at the child as soon as both
// streams have ended (which is usually the child ending) instead of at its next poll.
class Readers final {
 public:
  void finished() {
    {
      std::lock_guard lock(mutex_);
      --open_;
    }
    changed_.notify_all();
  }
  // Waits up to `most` for both to end; whether they have.
  bool wait_ended(std::chrono::milliseconds most) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, most, [this] { return open_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int open_ = 2;
};

// Reads `fd` until end of file or the cap, then closes it. Once `ending` is set (the child is
// gone) a stream that stays idle for a poll ends too: whatever still holds it open is not the
// program we asked.
void drain(int fd, std::string& into, const std::atomic<bool>& ending, Readers& readers) {
  char chunk[65536];
  while (into.size() < kOutputLimit) {
    pollfd wanted{fd, POLLIN, 0};
    const int ready = ::poll(&wanted, 1, static_cast<int>(kPoll.count()));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready < 0)
      break;
    if (ready == 0) {
      if (ending.load())
        break;
      continue;
    }
    const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, kOutputLimit - into.size()));
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (n <= 0)
      break;
    into.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  readers.finished();
}

}  // namespace

const Flag& never() {
  static const Flag flag{false};
  return flag;
}

Command command(const std::filesystem::path& program, std::vector<std::string> arguments) {
  Command out;
  out.program = program;
  out.arguments = std::move(arguments);
  out.environment = process::environment_with({{"PATH", environment::PATH()}});
  out.folder = folders::home();
  return out;
}

Result<Ran> run(const Command& command, std::chrono::milliseconds limit, const Flag& cancel) {
  asio::io_context context(1);
  asio::readable_pipe out(context), err(context);
  boost::system::error_code error;
  bp::process child = [&] {
    const bp::process_stdio stdio{nullptr, out, err};
    const bp::process_environment environment(command.environment);
    if (command.folder)
      return process::start(
          context.get_executor(), error, command.program.string(), command.arguments, stdio,
          environment, bp::process_start_dir(command.folder->string()), process::NewProcessGroup{});
    return process::start(context.get_executor(), error, command.program.string(),
                          command.arguments, stdio, environment, process::NewProcessGroup{});
  }();
  if (error)
    return fail(fmt::format("Couldn’t start it: {}", error.message()));

  std::string out_bytes, err_bytes;
  std::atomic<bool> ending{false};
  Readers readers;
  std::thread out_reader, err_reader;
  const int out_fd = out.release(), err_fd = err.release();
  try {
    out_reader =
        std::thread(drain, out_fd, std::ref(out_bytes), std::cref(ending), std::ref(readers));
  } catch (const std::system_error& refused) {
    ::close(out_fd);
    ::close(err_fd);
    process::end_group(child);
    return fail(fmt::format("Couldn’t start it: {}", refused.code().message()));
  }
  try {
    err_reader =
        std::thread(drain, err_fd, std::ref(err_bytes), std::cref(ending), std::ref(readers));
  } catch (const std::system_error& refused) {
    // Without both readers a chatty program could block on a full pipe: end it.
    ::close(err_fd);
    process::end_group(child);
    ending = true;
    out_reader.join();
    return fail(fmt::format("Couldn’t start it: {}", refused.code().message()));
  }

  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool exited = false;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    boost::system::error_code asked;
    const bool running = child.running(asked);
    if (asked)
      break;
    if (!running) {
      exited = true;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || cancel.load())
      break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (!readers.wait_ended(std::min(kPoll, left))) {
      continue;
    }
    // Both streams ended but the child has not been seen gone: it is exiting, so look again soon,
    // backing off to the usual poll should it go on without its streams.
    std::this_thread::sleep_for(std::min({pause, kPoll, left}));
    pause *= 2;
  }

  // Whatever the program started goes with it.
  const auto group = child.id();
  if (exited) {
    if (group > 0)
      ::kill(-group, SIGKILL);
  } else {
    process::end_group(child);
  }
  ending = true;
  out_reader.join();
  err_reader.join();
  if (!exited)
    return fail(cancel.load() ? "Cancelled." : "It took too long to answer.");
  return Ran{utf8::lossy(out_bytes) + utf8::lossy(err_bytes), child.exit_code() == 0};
}

Result<> expect(const Result<Ran>& ran) {
  if (!ran)
    return std::unexpected(ran.error());
  if (ran->success)
    return {};
  return fail(summary(ran->text));
}

std::string summary(std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    line = utf8::trim(line);
    if (!line.empty())
      return std::string(utf8::prefix(line, 200));
  }
  return "It stopped without saying why.";
}

}  // namespace quorvel::connectors
