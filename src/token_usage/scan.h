#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent_records/provider.h"
#include "base/error.h"
#include "json/document.h"

namespace quorvel::token_usage {

// What code look-ups write into their tool results, ahead of the tokens they saved.
inline constexpr std::string_view kMarker = "[mivok] tokens saved \xE2\x89\x88 ";

// The savings reported in one log line. Sums saturate.
struct Lookups {
  std::uint64_t tokens = 0;
  // Of `tokens`, those that came with a dollar value, and the sum of those values in cents.
  std::uint64_t priced_tokens = 0;
  std::uint64_t priced_cents = 0;

  // Every marker in the strings of `value` (arrays and objects searched through).
  void add(json::Value value);
  void add_text(std::string_view text);
};

// A file's size and modification time (ms since the epoch, 0 when unknown).
struct Stamp {
  std::uint64_t size = 0;
  std::int64_t modified = 0;
};

// One session log to read.
struct Log {
  agent::Provider provider = agent::Provider::Codex;
  // Its records' key in both maps of the ledger.
  std::string key;
  std::filesystem::path path;
  // Taken while the folder was listed; none when it could not be read.
  std::optional<Stamp> stamp;
};

using Visit =
    std::function<void(std::vector<Log>&, const std::filesystem::path&, std::optional<Stamp>)>;

// Hands the regular files in `folder` and in its folders down to `depth` levels below to
// `visit`, with their stamps; links are never followed, and what cannot be listed is skipped.
void walk(const std::filesystem::path& folder, int depth, std::vector<Log>& list,
          const Visit& visit);

// Every log under `home`: Codex sessions, then archived Codex sessions, then Claude Code
// projects, then Antigravity conversations.
std::vector<Log> find_logs(const std::filesystem::path& home);

// Whether a folder name reads as a UUID (hyphenated, braced or bare hex).
bool is_uuid(std::string_view name);

// Complete lines of a log from an offset, read in 8 KiB blocks; a .zst log is decompressed on
// the way and its offsets count decompressed bytes.
class LineReader final {
 public:
  class Source;
  explicit LineReader(std::unique_ptr<Source> source);
  LineReader(LineReader&&) noexcept;
  LineReader& operator=(LineReader&&) noexcept;
  ~LineReader();

  // The next line with its line feed, valid until the next call; none at the end, before a line
  // that has no line feed yet, or after a read error.
  std::optional<std::string_view> next();
  bool failed() const { return failed_; }
  // Drops `count` bytes; false when the stream ends first or fails.
  bool skip(std::uint64_t count);

 private:
  bool fill();

  std::unique_ptr<Source> source_;
  std::vector<char> block_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  // A line that crossed blocks; reused for every such line.
  std::string line_;
  bool failed_ = false;
};

// The log holds fewer bytes than the offset asked for: it was truncated or replaced.
struct Shorter {};

Result<std::variant<LineReader, Shorter>> open(const std::filesystem::path& path,
                                               std::uint64_t offset);

}  // namespace quorvel::token_usage
