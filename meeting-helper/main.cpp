/*
 * Turns the arguments into one action: a usage message, a list of sources, or a session run on its
 * own thread while the main thread serves `main_loop`.
 */
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "arguments.h"
#include "output.h"
#include "sessions.h"

using namespace quorvel::meeting_helper;

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const Scanned scanned = scan(arguments);
  if (std::holds_alternative<UsageError>(scanned)) {
    fail(std::string(usage));
  }
  if (std::holds_alternative<ListSources>(scanned)) {
    list_sources();
    exit_now(0);
  }
  const Options& options = std::get<Options>(scanned);
  // The main thread serves the termination signals; the session runs beside it and ends the
  // process when it returns.
  boost::asio::io_context main_loop;
  // Without the guard, run() would return as soon as no handler was pending, which can be before
  // the session registers one.
  auto work = boost::asio::make_work_guard(main_loop);
  std::thread session([&] {
    if (options.dictate) {
      std::optional<std::filesystem::path> file;
      for (const auto& [source, path] : options.files) {
        // Dictation takes one file, the first given for "me".
        if (source == "me") {
          file = path;
          break;
        }
      }
      run_dictation(main_loop, options.input, file);
    } else {
      run_meeting(main_loop, options);
    }
    exit_now(0);
  });
  main_loop.run();
  session.join();
  return 0;
}
