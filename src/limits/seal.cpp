/*
 * Runs a program under the platform's sandbox tool and collects what it prints. `Seal::make`
 * builds a temporary tree and hands it out only after a trial run, started through the same
 * `command` and `execute` as later ones, has shown where writing works and where it does not. A
 * command from `Seal::command` is then completed by the caller and given to `run`, which turns the
 * outcome into output or a sentence for the user. The Seal owns the tree, so it has to outlive the
 * programs that write there.
 */
#include "limits/seal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <boost/asio.hpp>

#include "base/boost_process.h"
#include "base/process.h"
#include "environment/environment.h"
#include "limits/platform.h"

namespace quorvel::limits {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace bp = boost::process::v2;

namespace {

// A local static exists from its first use, whatever the order of start-up. `sandbox_tool` reads
// it at each call, so a replacement counts from the next command made.
fs::path& tool_override() {
  static fs::path tool;
  return tool;
}

// How a run ended: its exit status (none when it was killed or its state could not be asked),
// its output, or why it could not be started.
struct Ran {
  std::optional<int> status;
  std::string out;
  std::optional<std::string> failure;
};

std::vector<std::string> environment_of(const Command& command) {
  std::vector<std::pair<std::string, std::string>> set = command.set;
  const bool has_path =
      std::any_of(set.begin(), set.end(), [](const auto& entry) { return entry.first == "PATH"; });
  // Only `set` is looked at: a PATH merely inherited from this process is replaced.
  if (!has_path)
    set.emplace_back("PATH", environment::PATH());
  return process::environment_with(set, command.remove);
}

// Starts the command with pipes on its standard input and output and the null device on its
// standard error, in a process group of its own, and watches it until it ends or `limit` passes.
Ran execute(const Command& command, std::string_view input,
            std::optional<std::chrono::milliseconds> limit) {
  Ran ran;
  try {
    asio::io_context context(1);
    asio::writable_pipe to_child(context);
    asio::readable_pipe from_child(context);
    boost::system::error_code error;
    const std::vector<std::string> environment = environment_of(command);
    const bp::process_start_dir folder{
        (command.folder.empty() ? fs::current_path() : command.folder).string()};
    bp::process child = process::start(
        context.get_executor(), error, bp::filesystem::path(command.program.string()),
        command.arguments, bp::process_stdio{to_child, from_child, nullptr}, folder,
        bp::process_environment(environment), process::NewProcessGroup{},
        process::UnblockBrokenPipe{});
    if (error) {
      ran.failure = error.message();
      return ran;
    }
    const auto start = std::chrono::steady_clock::now();

    // Writing blocks for as long as the program does not read, so it gets its own thread and the
    // limit below is still checked. Closing the pipe tells the program that its input has ended.
    // Write errors are ignored because a program may end without reading everything.
    std::thread writer([&to_child, text = std::string(input)] {
      process::block_broken_pipe_signal();
      boost::system::error_code ignored;
      asio::write(to_child, asio::buffer(text), ignored);
      to_child.close(ignored);
    });
    // The reader owns what it reads and the descriptor (not an object of this call's context),
    // so that it may outlive the call when a program left something behind that keeps the pipe
    // open.
    struct Reading {
      std::string bytes;
    };
    auto reading = std::make_shared<Reading>();
    std::thread reader([reading, fd = from_child.release()] {
      char chunk[8192];
      while (reading->bytes.size() < kMaxAnswer) {
        // Asks for no more than the room left, so a longer answer is cut at exactly `kMaxAnswer`
        // bytes; the descriptor is then closed.
        const std::size_t want = std::min(sizeof chunk, kMaxAnswer - reading->bytes.size());
        const ssize_t n = ::read(fd, chunk, want);
        if (n < 0 && errno == EINTR)
          continue;
        if (n <= 0)
          break;
        reading->bytes.append(chunk, static_cast<std::size_t>(n));
      }
      ::close(fd);
    });

    // Without a limit (the proof) nothing can end it early, so it is simply waited for.
    if (!limit && command.stop == nullptr) {
      boost::system::error_code waited;
      child.wait(waited);
      if (!waited)
        ran.status = child.exit_code();
      writer.join();
      reader.join();
      ran.out = std::move(reading->bytes);
      return ran;
    }
    for (;;) {
      boost::system::error_code asked;
      const bool running = child.running(asked);
      // Checked before the stop flag and the limit, so a program that finished during the last
      // sleep still gives its answer.
      if (!asked && !running) {
        ran.status = child.exit_code();
        writer.join();
        reader.join();
        ran.out = std::move(reading->bytes);
        return ran;
      }
      const bool stopped = command.stop != nullptr && command.stop->load();
      // `status` stays empty on this path, and `run` reports that as too slow, also for a set
      // `stop` or a failed state query. The group is ended before the writer is joined, since its
      // write could otherwise stay blocked on a program that does not read. The reader is not
      // waited for, and what it read is dropped.
      if (asked || stopped || (limit && std::chrono::steady_clock::now() - start >= *limit)) {
        process::end_group(child);
        writer.join();
        reader.detach();
        ran.failure.reset();
        return ran;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  } catch (const std::exception& failure) {
    ran.failure = failure.what();
    return ran;
  }
}

// Removes the tree without following links.
void remove_tree(const fs::path& root) {
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace

Command& Command::env(std::string name, std::string value) {
  for (auto& entry : set) {
    if (entry.first == name) {
      entry.second = std::move(value);
      return *this;
    }
  }
  set.emplace_back(std::move(name), std::move(value));
  return *this;
}

const fs::path& sandbox_tool() {
  static const fs::path standard = platform::kSandboxTool;
  return tool_override().empty() ? standard : tool_override();
}

void replace_sandbox_tool_for_testing(fs::path tool) {
  tool_override() = std::move(tool);
}

std::optional<Seal> Seal::make() {
  // `mkdtemp` fills in the X's in place, so this string is both template and result. It makes the
  // folder accessible to its owner only, which also shields the 0777 folders created inside.
  std::string pattern = (fs::temp_directory_path() / "quorvel-limits-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return std::nullopt;
  std::error_code error;
  const fs::path temporary = fs::canonical(pattern, error);
  if (error) {
    remove_tree(pattern);
    return std::nullopt;
  }
  // From here the Seal owns the tree, and each early return below removes it through the
  // destructor; the failure above had to do so by hand.
  Seal seal(temporary, temporary / "open");
  const fs::path shut = temporary / "shut";
  if (::mkdir(seal.open_.c_str(), 0777) != 0 || ::mkdir(shut.c_str(), 0777) != 0)
    return std::nullopt;

  Command proof = command(seal.open_, "/bin/sh");
  // With `sh -c`, the word after the script becomes $0, so `open` is $1, `shut` is $2 and the
  // platform's own arguments start at $3.
  proof.arg("-c")
      .arg(std::string(platform::kProofScript))
      .arg("proof")
      .arg(seal.open_.string())
      .arg(shut.string());
  for (std::string& argument : platform::proof_arguments())
    proof.arg(std::move(argument));
  const Ran ran = execute(proof, {}, std::nullopt);
  struct stat info {};
  // Exit status 0 alone is not enough: the file must exist in `open` and be absent from its
  // sibling `shut`. A run without a status fails the first test.
  const bool held = ran.status == 0 && ::stat((seal.open_ / "proof").c_str(), &info) == 0 &&
                    ::stat((shut / "proof").c_str(), &info) != 0;
  if (!held)
    return std::nullopt;
  return seal;
}

// The source is left with empty paths; its destructor would otherwise delete the tree that has
// just changed hands.
Seal::Seal(Seal&& other) noexcept
    : temporary_(std::exchange(other.temporary_, {})), open_(std::exchange(other.open_, {})) {}

Seal& Seal::operator=(Seal&& other) noexcept {
  if (this != &other) {
    remove();
    temporary_ = std::exchange(other.temporary_, {});
    open_ = std::exchange(other.open_, {});
  }
  return *this;
}

Seal::~Seal() {
  remove();
}

void Seal::remove() {
  if (!temporary_.empty())
    remove_tree(temporary_);
  temporary_.clear();
}

std::optional<fs::path> Seal::folder(std::string_view name) const {
  fs::path made = open_ / name;
  // A folder that already exists counts as a failure, so a name cannot be shared by two calls.
  if (::mkdir(made.c_str(), 0700) != 0)
    return std::nullopt;
  return made;
}

Command Seal::command(const fs::path& open, const fs::path& program) {
  return platform::sealed(sandbox_tool(), open, program);
}

std::expected<std::string, std::string> run(const Command& command, std::string_view input,
                                            std::chrono::seconds limit) {
  Ran ran = execute(command, input, limit);
  if (ran.failure)
    return std::unexpected(fmt::format("Couldn't run it: {}", *ran.failure));
  if (!ran.status)
    return std::unexpected("It took too long to answer.");
  return std::move(ran.out);
}

Result<> private_file(const fs::path& path, std::string_view text, unsigned mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0)
    return fail(Error::from_errno(errno));
  // The mode is not left to the process's mask.
  ::fchmod(fd, mode);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      // Taken before `close`, which may change errno.
      Error failure = Error::from_errno(errno);
      ::close(fd);
      return fail(std::move(failure));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0)
    return fail(Error::from_errno(errno));
  return {};
}

std::optional<json::Dynamic> json_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad())
    return std::nullopt;
  // Parses without exceptions: malformed or empty text gives a discarded value, reported as none.
  json::Dynamic value = json::Dynamic::parse(text.str(), nullptr, false);
  if (value.is_discarded())
    return std::nullopt;
  return value;
}

}  // namespace quorvel::limits
