/*
 * Runs a child process while the caller blocks and gives back its output. run() limits it by time
 * and run_until() by a stop request; both go through run_to_end, which drives the coroutine
 * `capture` on an io_context of its own in the calling thread. `capture` races the child's output
 * and exit against two timers and reports the winner as an Outcome, which the public functions
 * turn into their own result types.
 */
#include "lookup/run.h"

#include <csignal>
#include <memory>

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/boost_process.h"
#include "base/process.h"
#include "base/stop.h"

namespace quorvel::lookup {
namespace {

namespace asio = boost::asio;
namespace bp = boost::process::v2;

// Starts out as NotStarted, so an early return or a caught exception needs to fill in only
// `error`. `ended` may hold partial output for the other kinds and counts only with Ended.
struct Outcome {
  enum class Kind { Ended, NotStarted, TimedOut, Stopped };
  Kind kind = Kind::NotStarted;
  Ended ended;
  Error error{""};
};

// Runs `launch` until it ends, `deadline` passes or `stop` is requested.
asio::awaitable<Outcome> capture(const Launch& launch, asio::steady_timer::time_point deadline,
                                 const Stop* stop) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  asio::readable_pipe out(executor);
  bp::filesystem::path program(launch.program.string());
  const bp::process_start_dir start_dir{
      (launch.folder.empty() ? std::filesystem::current_path() : launch.folder).string()};
  boost::system::error_code ec;
  // A given environment replaces the inherited one as a whole. The new process group is what lets
  // end_group reach the child's own children as well.
  const auto start = [&](auto stdio) {
    if (launch.environment.empty())
      return process::start(executor, ec, program, launch.arguments, stdio, start_dir,
                            process::NewProcessGroup{});
    return process::start(executor, ec, program, launch.arguments, stdio, start_dir,
                          bp::process_environment(launch.environment), process::NewProcessGroup{});
  };
  const bool reading = launch.output > 0;
  // The order is input, output, error. Without reading there is no pipe at all, and read_all
  // succeeds at once.
  bp::process child = reading ? start(bp::process_stdio{nullptr, out, nullptr})
                              : start(bp::process_stdio{nullptr, nullptr, nullptr});
  Outcome outcome;
  if (ec) {
    outcome.error = Error::from_code(std::error_code(ec.value(), std::system_category()));
    co_return outcome;
  }

  // With a cap of 10000 and 8192 bytes held, a full chunk adds min(8192, 10000 - 8192) = 1808
  // bytes, and later chunks add none.
  const std::size_t max_bytes = launch.output;
  auto read_all = [&]() -> asio::awaitable<bool> {
    if (!reading)
      co_return true;
    char chunk[8192];
    for (;;) {
      auto [error, n] =
          co_await out.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
      // Past the cap the rest is read and dropped, so the child never blocks on a full pipe.
      outcome.ended.out.append(
          chunk, std::min(n, max_bytes - std::min(max_bytes, outcome.ended.out.size())));
      // End of file comes only when every process holding the write end has closed it, so a
      // background process that inherited the output keeps the read going after the child's exit.
      if (error == asio::error::eof)
        co_return true;
      if (error)
        co_return false;
    }
  };
  auto wait_exit = [&]() -> asio::awaitable<bool> {
    auto [error, code] = co_await child.async_wait(asio::as_tuple(asio::use_awaitable));
    outcome.ended.status = code;
    co_return !error;
  };
  asio::steady_timer timer(executor, deadline);
  // Shared with the hook's posted step, which may run after this frame is gone.
  auto stopped =
      std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
  Stop::Hook hook;
  // The hook only posts: the cancel then runs on the context's thread, as one asio timer must not
  // be used from two threads at once. Cancelling completes the wait on `stopped`, which otherwise
  // never expires.
  if (stop)
    hook = stop->on_request(
        [executor, stopped] { asio::post(executor, [stopped] { stopped->cancel(); }); });
  // Reading and waiting run side by side and both must finish; the first of the three alternatives
  // to complete cancels the others. Index 0 is the child, 1 the deadline, 2 the stop. Errors
  // arrive as values, so a failed read does not cut the wait for the exit short.
  auto first = co_await ((read_all() && wait_exit()) ||
                         timer.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                         stopped->async_wait(asio::as_tuple(asio::use_awaitable)));
  if (first.index() == 0) {
    auto [read_ok, wait_ok] = std::get<0>(first);
    if (read_ok && wait_ok) {
      outcome.kind = Outcome::Kind::Ended;
      co_return outcome;
    }
  }
  // A failed read or wait also gets here, counts as TimedOut and ends the group.
  outcome.kind = first.index() == 2 ? Outcome::Kind::Stopped : Outcome::Kind::TimedOut;
  process::end_group(child);
  co_return outcome;
}

Outcome run_to_end(const Launch& launch, asio::steady_timer::time_point deadline,
                   const Stop* stop) {
  try {
    asio::io_context context(1);
    auto future = asio::co_spawn(context, capture(launch, deadline, stop), asio::use_future);
    // Returns once the coroutine has finished and no work is left, so get() does not block, and
    // `launch`, held by reference, outlives its use. get() rethrows what `capture` threw, which
    // becomes NotStarted below.
    context.run();
    return future.get();
  } catch (const std::exception& error) {
    Outcome failed;
    failed.error = Error(error.what());
    return failed;
  }
}

}  // namespace

std::optional<std::string> run(const std::filesystem::path& program,
                               const std::vector<std::string>& arguments,
                               const std::filesystem::path& folder, std::chrono::milliseconds limit,
                               std::size_t max_bytes) {
  Launch launch{program, arguments, folder, {}, max_bytes};
  // The deadline is fixed before the start, so the time taken to start the program counts towards
  // the limit.
  Outcome outcome = run_to_end(launch, asio::steady_timer::clock_type::now() + limit, nullptr);
  if (outcome.kind != Outcome::Kind::Ended)
    return std::nullopt;
  return std::move(outcome.ended.out);
}

Result<Ended> run_until(const Launch& launch, const Stop& stop) {
  // With the stop already requested, no process is started.
  if (stop.requested())
    return fail("The program was stopped");
  // The largest time point means the deadline timer never fires.
  Outcome outcome = run_to_end(launch, asio::steady_timer::time_point::max(), &stop);
  switch (outcome.kind) {
    case Outcome::Kind::Ended:
      return std::move(outcome.ended);
    case Outcome::Kind::NotStarted:
      return std::unexpected(std::move(outcome.error));
    case Outcome::Kind::TimedOut:
    case Outcome::Kind::Stopped:
      break;
  }
  return fail("The program was stopped");
}

}  // namespace quorvel::lookup
