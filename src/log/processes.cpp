// The portable view of a terminal's processes: pgrep and lsof.

#include <algorithm>
#include <string>
#include <vector>

#include <boost/asio/connect_pipe.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/readable_pipe.hpp>

#include "base/boost_process.h"
#include "base/process.h"
#include "base/utf8.h"
#include "environment/environment.h"
#include "log/locate.h"

namespace quorvel::log {

namespace {

namespace asio = boost::asio;
namespace bp = boost::process::v2;

// Their output is a few lines per process; anything far beyond that is cut.
constexpr std::size_t kOutputLimit = 4 * 1024 * 1024;

// The program's standard output, whatever its exit status; empty when it cannot be run.
std::string output_of(std::string_view program, const std::vector<std::string>& arguments) {
  auto path = environment::find_program(program);
  if (!path)
    return {};
  asio::io_context context;
  asio::readable_pipe out(context);
  boost::system::error_code error;
  bp::process child =
      process::start(context.get_executor(), error, bp::filesystem::path(path->string()), arguments,
                     bp::process_stdio{nullptr, out, nullptr});
  if (error)
    return {};
  std::string text;
  char chunk[8192];
  while (text.size() < kOutputLimit) {
    // The end of the child's output arrives as an error too, so that is how the loop ordinarily
    // ends; the bytes are appended before the error is looked at. A chunk is added whole, so the
    // text can pass kOutputLimit by less than one chunk.
    const std::size_t got = out.read_some(asio::buffer(chunk), error);
    text.append(chunk, got);
    if (error)
      break;
  }
  // Closed before the wait: a child cut off at the limit may still be writing, and would block on
  // a full pipe while this thread waited for its exit.
  out.close(error);
  child.wait(error);
  return utf8::lossy(text);
}

class ToolProcesses final : public Processes {
 public:
  std::vector<std::string> children(std::string_view pid) override {
    std::vector<std::string> out;
    const std::string text = output_of("pgrep", {"-P", std::string(pid)});
    for (const auto word : utf8::words(text)) {
      if (std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }))
        out.emplace_back(word);
    }
    return out;
  }

  std::vector<std::string> open_files(std::string_view pid) override {
    std::vector<std::string> out;
    // With -F, lsof writes one field per line, led by a character that tells which field it is:
    // "p12" is dropped and "n/tmp/a" gives "/tmp/a". The options -n and -P keep it from looking up
    // host and port names.
    const std::string text = output_of("lsof", {"-nP", "-p", std::string(pid), "-Fn"});
    std::string_view rest = text;
    while (!rest.empty()) {
      const auto feed = rest.find('\n');
      std::string_view line = rest.substr(0, feed);
      rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
      if (feed != std::string_view::npos && line.ends_with('\r'))
        line.remove_suffix(1);
      if (line.starts_with('n'))
        out.emplace_back(line.substr(1));
    }
    return out;
  }
};

}  // namespace

std::unique_ptr<Processes> tool_processes() {
  return std::make_unique<ToolProcesses>();
}

#if !defined(__linux__)
// On Linux the /proc reader defines this name, so the guard keeps the two definitions apart.
std::unique_ptr<Processes> system_processes() {
  return tool_processes();
}
#endif

}  // namespace quorvel::log
