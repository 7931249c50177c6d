#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "json/document.h"

// Running an agent's own program to read its plan limits: a sandbox that lets it write nowhere
// but a private folder, and a supervised run with a time limit. Any thread (a background one:
// everything here blocks).
namespace quorvel::limits {

// A program to start, not yet started.
struct Command {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  // Empty: this process's own.
  std::filesystem::path folder;
  // Added to or replacing this process's environment, and names taken out of it.
  std::vector<std::pair<std::string, std::string>> set;
  std::vector<std::string> remove;
  // Once set, the program is ended as at its time limit (the application is quitting).
  const std::atomic<bool>* stop = nullptr;

  Command& arg(std::string argument) {
    arguments.push_back(std::move(argument));
    return *this;
  }
  Command& env(std::string name, std::string value);
};

// A private temporary folder ("quorvel-limits-" and six characters in the user's temporary
// folder) with an open folder inside it, the only place a program run through `command` may
// write. Made only once a proof run shows that the sandbox holds here. Dropping it removes the
// whole tree, never following links, so the files links point to stay.
class Seal final {
 public:
  // `Seal::new`: none when a folder cannot be made or the proof fails.
  static std::optional<Seal> make();

  Seal(Seal&& other) noexcept;
  Seal& operator=(Seal&& other) noexcept;
  ~Seal();

  // A new folder `name` (0700) right inside the open folder; none when it cannot be made.
  std::optional<std::filesystem::path> folder(std::string_view name) const;
  // The canonical path of the open folder.
  const std::filesystem::path& open() const { return open_; }
  const std::filesystem::path& temporary() const { return temporary_; }

  // `program` under the sandbox, writing only in `open`; the caller adds the program's own
  // arguments, environment and folder.
  static Command command(const std::filesystem::path& open, const std::filesystem::path& program);

 private:
  Seal(std::filesystem::path temporary, std::filesystem::path open)
      : temporary_(std::move(temporary)), open_(std::move(open)) {}
  void remove();

  std::filesystem::path temporary_;
  std::filesystem::path open_;
};

// The sandbox tool (/usr/bin/bwrap on Linux, /usr/bin/sandbox-exec on macOS). Test seam: a test
// may put another tool in its place; an empty path puts the real one back.
const std::filesystem::path& sandbox_tool();
void replace_sandbox_tool_for_testing(std::filesystem::path tool);

// Starts `command` with `input` on its standard input and gives its standard output (at most
// 4 MiB) once it has ended, whatever its exit status; or the sentence for the user: "Couldn't run
// it: …", "It took too long to answer." (it was killed at the limit, with everything it started),
// "Couldn't read its answer.". Without a PATH of its own the command gets the merged search path.
std::expected<std::string, std::string> run(const Command& command, std::string_view input,
                                            std::chrono::seconds limit);

inline constexpr std::size_t kMaxAnswer = 4 * 1024 * 1024;

// Creates `path`, which must not exist yet, with `mode`, and writes `text` into it.
Result<> private_file(const std::filesystem::path& path, std::string_view text,
                      unsigned mode = 0600);

// The JSON value in `path`; none when it cannot be read or parsed.
std::optional<json::Dynamic> json_file(const std::filesystem::path& path);

}  // namespace quorvel::limits
