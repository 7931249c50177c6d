#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agent_records/provider.h"
#include "token_usage/ledger.h"

// Session logs of the three agents whose tokens are counted, written as their programs write
// them, with the totals a correct scan must find. Shared by the tests, the benchmark and the
// screen runs.
namespace quorvel::testing::usage {

// Lines, each with its line feed. Times are RFC 3339 texts or milliseconds.
std::string codex_meta(std::string_view time, std::string_view forked_from = {});
std::string codex_turn(std::string_view time, std::string_view model);
std::string codex_count(std::string_view time, std::uint64_t total,
                        const token_usage::Tokens& last);
std::string codex_output(std::string_view time, std::string_view output);
std::string codex_message(std::string_view time, std::string_view text);

struct ClaudeUsage {
  std::uint64_t input = 0;
  std::uint64_t cache_creation = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t output = 0;
  std::uint64_t thinking = 0;
};
// An assistant line; an empty id or request id leaves that key out.
std::string claude_assistant(std::string_view time, std::string_view id,
                             std::string_view request_id, std::string_view model,
                             const ClaudeUsage& usage, std::string_view text = "Done.");
std::string claude_user(std::string_view time, std::string_view text);
std::string claude_tool_result(std::string_view time, std::string_view content);

// A planner line; an empty model leaves the key out.
std::string antigravity_planner(std::string_view created_at, std::string_view model,
                                const ClaudeUsage& usage);
std::string antigravity_user(std::string_view created_at, std::string_view text);
std::string antigravity_tool(std::string_view created_at, std::string_view content);

// What a code look-up writes into its result: the marker, the count and, when given, its worth.
std::string marker(std::string_view count, std::string_view worth = {});

// RFC 3339 (UTC) of an instant in ms.
std::string rfc3339(std::int64_t ms);

// The bytes compressed as one zstd frame, through libzstd.
std::string zstd(std::string_view bytes);

// Where each agent keeps a log of the given name under `home`.
std::filesystem::path codex_log(const std::filesystem::path& home, std::string_view name,
                                bool archived = false);
std::filesystem::path claude_log(const std::filesystem::path& home, std::string_view project,
                                 std::string_view name);
std::filesystem::path antigravity_log(const std::filesystem::path& home, std::string_view folder);

struct Options {
  std::size_t codex = 12;
  std::size_t claude = 12;
  std::size_t antigravity = 6;
  // Model calls per log, on average.
  std::size_t calls = 30;
  // Bytes of text per call, on average.
  std::size_t filler = 1500;
  // Every so many calls, a tool result this large (0 for none; lines reach up to 1 MB).
  std::size_t large = 0;
  std::size_t large_every = 25;
  double compressed = 0.1;
  double archived = 0.2;
  double forked = 0.1;
  // Savings markers in about this share of tool results.
  double lookups = 0.3;
  // Lines a scan must pass over: synthetic messages, user lines with usage, calls without
  // ids, planner lines without a model, a folder that is no conversation.
  bool quirks = true;
  std::uint64_t seed = 1;
};

struct Totals {
  token_usage::Summary summary;
  token_usage::Saved saved;
  // Priced savings per agent: tokens and cents.
  std::map<agent::Provider, std::pair<std::uint64_t, std::uint64_t>> priced;
  std::uint64_t logs = 0;
  std::uint64_t lines = 0;
  std::uint64_t bytes = 0;

  void add(const Totals& more);
  // input + output of one month (all months when empty) over the given agent (all when none).
  std::uint64_t tokens(std::string_view month = {},
                       std::optional<agent::Provider> agent = std::nullopt) const;
};

// Writes logs over the six months up to `now` (local time) and gives what they hold. Calls
// fall on days 2 to 27, so their months are the same in every time zone.
Totals write_corpus(const std::filesystem::path& home, const Options& options, const std::tm& now);

// Appends new calls to every `every`-th plain Claude transcript, about `lines` lines in all.
Totals append_claude(const std::filesystem::path& home, std::size_t lines, const std::tm& now,
                     std::uint64_t seed = 2);

}  // namespace quorvel::testing::usage
