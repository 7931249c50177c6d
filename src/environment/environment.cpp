/*
 * Works out one program search path for the process and looks programs up in it. init() asks the
 * login shell for its PATH, merges that with the process's own and some fixed folders, and stores
 * the result under a mutex. PATH() returns the stored value, or computes and stores one without
 * the shell if it is read first. Whichever of the two stores first decides the value, so init()
 * has to run before the first lookup for the shell's folders to count.
 */
#include "environment/environment.h"

#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/boost_process.h"
#include "base/folders.h"
#include "base/paths.h"
#include "base/process.h"

namespace quorvel::environment {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace bp = boost::process::v2;

namespace {

// The length is given because the text starts with a null character: built from the pointer alone,
// the view would be empty.
constexpr std::string_view kMarker{"\0QUORVEL_PATH\0", 14};
constexpr std::size_t kReadLimit = 65536;

// value is empty until the first store; outside the test seam it is written only while empty, with
// mutex held.
struct MergedPath {
  std::mutex mutex;
  std::optional<std::string> value;
};

// Never destroyed: a worker thread may still look a program up while the process exits.
MergedPath& merged_path() {
  static auto& path = *new MergedPath;
  return path;
}

// A variable that is set but empty gives an empty string, not nothing.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr)
    return std::nullopt;
  return std::string(value);
}

// Reads the shell's output to its end (at most the limit) and waits for it, racing the deadline.
asio::awaitable<std::optional<std::string>> probe(const fs::path& shell,
                                                  std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  asio::readable_pipe out(executor);
  boost::system::error_code ec;
  // An interactive login shell runs the user's startup files, which may print text of their own;
  // the marker separates that from the answer. printenv prints the exported value, so the shell's
  // own syntax for lists does not matter. exec puts printenv in the shell's place, so the exit
  // status is its own.
  bp::process shell_process = process::start(
      executor, ec, bp::filesystem::path(shell.string()),
      std::vector<std::string>{"-ilc", "printf '\\0QUORVEL_PATH\\0'; exec /usr/bin/printenv PATH"},
      bp::process_stdio{nullptr, out, nullptr}, process::NewProcessGroup{});
  if (ec)
    co_return std::nullopt;

  std::string output;
  auto read_all = [&]() -> asio::awaitable<bool> {
    char chunk[8192];
    // The buffer shrinks to the room left, so output never exceeds the limit. Reaching it also
    // counts as read; a shell with more to write may then block on the full pipe until the
    // deadline ends it.
    while (output.size() < kReadLimit) {
      auto [error, n] = co_await out.async_read_some(
          asio::buffer(chunk, std::min(sizeof chunk, kReadLimit - output.size())),
          asio::as_tuple(asio::use_awaitable));
      output.append(chunk, n);
      if (error == asio::error::eof)
        co_return true;
      if (error)
        co_return false;
    }
    co_return true;
  };
  int exit_code = -1;
  auto wait_exit = [&]() -> asio::awaitable<bool> {
    auto [error, code] = co_await shell_process.async_wait(asio::as_tuple(asio::use_awaitable));
    exit_code = code;
    co_return !error;
  };
  asio::steady_timer deadline(executor, limit);
  // Reading and waiting run together and both must finish; the timer races the pair, and the side
  // that loses is cancelled. Index 0 means the shell was done in time.
  auto outcome = co_await ((read_all() && wait_exit()) ||
                           deadline.async_wait(asio::as_tuple(asio::use_awaitable)));

  bool finished = outcome.index() == 0;
  if (finished) {
    auto [read_ok, wait_ok] = std::get<0>(outcome);
    if (read_ok && wait_ok && exit_code == 0)
      co_return parse_marked(output);
  }
  // Too slow or failed: end the shell and everything it started, then reap it.
  process::end_group(shell_process);
  co_return std::nullopt;
}

// Empty and relative entries would depend on the working folder, so both merging and lookup ignore
// them.
bool is_absolute_entry(std::string_view entry) {
  return !entry.empty() && entry.front() == '/';
}

}  // namespace

std::optional<std::string> parse_marked(std::string_view output) {
  // The last marker counts, so earlier output cannot stand in for the answer. "hello", the marker,
  // "/usr/bin:/bin" and a line feed give "/usr/bin:/bin".
  auto at = output.rfind(kMarker);
  if (at == std::string_view::npos)
    return std::nullopt;
  auto rest = output.substr(at + kMarker.size());
  auto newline = rest.find('\n');
  // Without a line feed the value may have been cut off at the read limit, so it is refused rather
  // than used in part.
  if (newline == std::string_view::npos || newline == 0)
    return std::nullopt;
  return std::string(rest.substr(0, newline));
}

std::optional<std::string> login_path(const fs::path& shell, std::chrono::milliseconds limit) {
  try {
    asio::io_context context(1);
    auto future = asio::co_spawn(context, probe(shell, limit), asio::use_future);
    // Runs the probe on this thread until it is finished; only then is the future ready. Calling
    // get() first would wait forever, as nothing else drives the context.
    context.run();
    return future.get();
  } catch (const std::exception&) {
    // An exception inside the probe comes out of get() and counts as no answer, which lets init()
    // carry on with the other sources.
    return std::nullopt;
  }
}

fs::path login_shell() {
  if (auto shell = env("SHELL")) {
    fs::path path(*shell);
    std::error_code ec;
    if (path.is_absolute() && fs::is_regular_file(path, ec))
      return path;
  }
  return "/bin/zsh";
}

// Earlier sources win: login, process, the home folder's .local/bin, then the fixed folders. A
// repeated folder keeps its first place, so login "/a:/b" and process "/b:/c" begin the result
// with "/a:/b:/c".
std::string merge(const std::optional<std::string>& login,
                  const std::optional<std::string>& process, const std::optional<fs::path>& home) {
  std::vector<fs::path> list;
  auto add = [&](const fs::path& entry) {
    for (const auto& seen : list) {
      if (same_path(seen, entry))
        return;
    }
    list.push_back(entry);
  };
  for (const auto* source : {&login, &process}) {
    if (!source->has_value())
      continue;
    std::string_view rest = **source;
    while (true) {
      auto colon = rest.find(':');
      auto entry = rest.substr(0, colon);
      if (is_absolute_entry(entry))
        add(fs::path(entry));
      // With no colon left, entry was the whole rest, so the last folder is handled before
      // leaving.
      if (colon == std::string_view::npos)
        break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (home)
    add(*home / ".local/bin");
  for (const char* fallback :
       {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
    add(fallback);
  }
  std::string joined;
  for (const auto& entry : list) {
    // A folder whose name holds ":" cannot be written into a search path; leave it out rather
    // than lose the whole value.
    if (entry.native().find(':') != std::string::npos)
      continue;
    if (!joined.empty())
      joined += ':';
    joined += entry.native();
  }
  return joined;
}

// Computed with the lock held, so two early readers get the same value. Storing it here means a
// later init() no longer changes it.
std::string PATH() {
  auto& path = merged_path();
  std::lock_guard lock(path.mutex);
  if (!path.value)
    path.value = merge(std::nullopt, env("PATH"), folders::home());
  return *path.value;
}

void init() {
  // The shell is asked before the lock is taken, so a thread calling PATH() meanwhile is not held
  // up for the 3 seconds.
  auto login = login_path(login_shell(), std::chrono::seconds(3));
  auto merged = merge(login, env("PATH"), folders::home());
  auto& path = merged_path();
  std::lock_guard lock(path.mutex);
  if (!path.value)
    path.value = std::move(merged);
}

void replace_for_testing(std::string value) {
  auto& path = merged_path();
  std::lock_guard lock(path.mutex);
  // Overwrites whatever is stored, unlike init().
  path.value = std::move(value);
}

Result<fs::path> find_program(std::string_view name, std::string_view search_path,
                              std::string_view not_found) {
  auto missing = [&] {
    return fail(not_found.empty() ? fmt::format("Could not find {}", name)
                                  : std::string(not_found));
  };
  // stat follows links, so a link to a program counts. The regular-file test is needed because
  // folders usually carry the execute bit too.
  auto runnable = [](const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
  };
  if (name.empty())
    return missing();
  // A relative name with a slash fails here without a search, as it would otherwise depend on the
  // working folder.
  if (name.find('/') != std::string_view::npos) {
    fs::path path(name);
    if (path.is_absolute() && runnable(path))
      return path;
    return missing();
  }
  std::string_view rest = search_path;
  while (true) {
    auto colon = rest.find(':');
    auto entry = rest.substr(0, colon);
    if (is_absolute_entry(entry)) {
      fs::path candidate = fs::path(entry) / name;
      // The first match in list order wins; an entry that does not exist or holds no runnable file
      // is passed over.
      if (runnable(candidate))
        return candidate;
    }
    if (colon == std::string_view::npos)
      break;
    rest.remove_prefix(colon + 1);
  }
  return missing();
}

Result<fs::path> find_program(std::string_view name) {
  // PATH() returns a copy that lives until this call ends, so the view of it stays valid
  // throughout the search.
  return find_program(name, PATH());
}

}  // namespace quorvel::environment
