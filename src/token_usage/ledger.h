#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "agent_records/provider.h"
#include "base/error.h"
#include "json/read.h"
#include "json/writer.h"

namespace quorvel::token_usage {

struct Log;

// Adds with saturation at the largest count instead of wrapping.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? UINT64_MAX : sum;
}

struct Tokens {
  // Every input token, prompt-cache reads and writes included.
  std::uint64_t input = 0;
  // The part of `input` read from the prompt cache.
  std::uint64_t cached = 0;
  std::uint64_t output = 0;
  std::uint64_t reasoning = 0;

  bool empty() const { return input == 0 && cached == 0 && output == 0 && reasoning == 0; }
  void add(const Tokens& other);
  bool operator==(const Tokens&) const = default;
};

// month key ("2025-03") -> model name -> tokens.
using Months = std::map<std::string, std::map<std::string, Tokens>>;

// What the ledger knows of one session log, for one of its two passes.
struct Progress {
  agent::Provider provider = agent::Provider::Codex;
  // Size and modification time (ms) when the log was last read to its end.
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  // Bytes consumed (decompressed bytes for a .zst log), always the end of a complete line.
  std::uint64_t offset = 0;
  // Codex: the model of the latest turn, and the last cumulative total seen.
  std::string model;
  std::uint64_t total = 0;
  // Codex forks: events before this instant (ms) were copied from the parent session.
  std::int64_t copied_until = 0;
  // Claude: the identity of the last message counted.
  std::string message;
  Months months;
  // Tokens saved by code look-ups, by local day key ("2025-03-07").
  std::map<std::string, std::uint64_t> saved;
  std::uint64_t priced_tokens = 0;
  std::uint64_t priced_cents = 0;

  // Counts one event under the local month of `time` (ms since the epoch); all-zero events and
  // times outside the calendar add nothing.
  void add(std::int64_t time, const std::string& model, const Tokens& tokens);
  bool operator==(const Progress&) const = default;
};

// The month tables of the usage page, built from a ledger.
// month key -> agent -> model -> tokens.
using Summary = std::map<std::string, std::map<agent::Provider, std::map<std::string, Tokens>>>;
// day key -> agent -> tokens saved.
using Saved = std::map<std::string, std::map<agent::Provider, std::uint64_t>>;
// agent -> dollars per saved token.
using Rates = std::map<agent::Provider, double>;

// token-usage.json: how far every session log has been read and what was counted from it.
struct Ledger {
  // The version of the rules that filled `mivok`.
  static constexpr std::uint32_t kMivokReading = 1;

  std::map<std::string, Progress> files;
  std::map<std::string, Progress> mivok;
  std::uint32_t mivok_reading = 0;

  // A missing file is an empty ledger. Any thread.
  static Result<Ledger> load(const std::filesystem::path& path);
  // Compact JSON on one line, through an atomic write (file 0600). Any thread.
  Result<> save(const std::filesystem::path& path) const;

  // Brings the ledger up to date with the session logs under `home`; true when it changed.
  // Never fails: what cannot be read is skipped and tried again next time. Stops between lines
  // once `stop` is set, leaving the ledger half read; such a ledger must not be saved. Any thread.
  bool scan(const std::filesystem::path& home, const std::atomic<bool>* stop = nullptr);
  // The same over logs found beforehand (`find_logs`).
  bool scan(const std::vector<Log>& logs, const std::atomic<bool>* stop = nullptr);

  Summary summary() const;
  Saved saved() const;
  Rates rates() const;

  bool operator==(const Ledger&) const = default;
};

// The local month ("2025-03") and day ("2025-03-07") of an instant in ms; none outside the
// calendar.
std::optional<std::string> month_key(std::int64_t time);
std::optional<std::string> day_key(std::int64_t time);

Result<> read(json::Value value, Tokens& out);
Result<> read(json::Value value, Progress& out);
Result<> read(json::Value value, Ledger& out);
void write(json::Writer& out, const Tokens& tokens);
void write(json::Writer& out, const Progress& progress);
void write(json::Writer& out, const Ledger& ledger);

}  // namespace quorvel::token_usage
