#include "lookup/run.h"

#include <csignal>

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/boost_process.h"
#include "base/process.h"

namespace quorvel::lookup {
namespace {

namespace asio = boost::asio;
namespace bp = boost::process::v2;

asio::awaitable<std::optional<std::string>> capture(const std::filesystem::path& program,
                                                    const std::vector<std::string>& arguments,
                                                    const std::filesystem::path& folder,
                                                    std::chrono::milliseconds limit,
                                                    std::size_t max_bytes) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  asio::readable_pipe out(executor);
  boost::system::error_code ec;
  bp::process child = process::start(
      executor, ec, bp::filesystem::path(program.string()), arguments,
      bp::process_stdio{nullptr, out, nullptr},
      bp::process_start_dir{(folder.empty() ? std::filesystem::current_path() : folder).string()},
      process::NewProcessGroup{});
  if (ec)
    co_return std::nullopt;

  std::string output;
  auto read_all = [&]() -> asio::awaitable<bool> {
    char chunk[8192];
    for (;;) {
      auto [error, n] =
          co_await out.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
      // Past the cap the rest is read and dropped, so the child never blocks on a full pipe.
      output.append(chunk, std::min(n, max_bytes - std::min(max_bytes, output.size())));
      if (error == asio::error::eof)
        co_return true;
      if (error)
        co_return false;
    }
  };
  auto wait_exit = [&]() -> asio::awaitable<bool> {
    auto [error, code] = co_await child.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return !error;
  };
  asio::steady_timer deadline(executor, limit);
  auto outcome = co_await ((read_all() && wait_exit()) ||
                           deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (outcome.index() == 0) {
    auto [read_ok, wait_ok] = std::get<0>(outcome);
    if (read_ok && wait_ok)
      co_return output;
  }
  process::end_group(child);
  co_return std::nullopt;
}

}  // namespace

std::optional<std::string> run(const std::filesystem::path& program,
                               const std::vector<std::string>& arguments,
                               const std::filesystem::path& folder, std::chrono::milliseconds limit,
                               std::size_t max_bytes) {
  try {
    asio::io_context context(1);
    auto future = asio::co_spawn(context, capture(program, arguments, folder, limit, max_bytes),
                                 asio::use_future);
    context.run();
    return future.get();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace quorvel::lookup
