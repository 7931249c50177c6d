#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "agent_records/provider.h"
#include "limits/readers.h"
#include "token_usage/figures.h"

class QObject;

namespace quorvel::app {
class Shell;
}

// The usage section's data: each agent's plan limits and the token scan of the agents' session
// logs. Main thread only.
namespace quorvel::app::settings::usage {

// One agent's plan limits: the last reading (none before the first read of a run; inside it,
// none when the program is not installed), when it finished and whether a read runs.
struct Fetch {
  std::optional<std::optional<limits::Reading>> reading;
  std::int64_t at = 0;
  bool busy = false;
};

// The agents in the order of the plan limits: refresh, status rows and chart columns.
inline constexpr std::array<agent::Provider, 4> kLimitOrder = {
    agent::Provider::Codex, agent::Provider::Claude, agent::Provider::Cursor,
    agent::Provider::Antigravity};

// The last token scan and what the user chose to see of it.
struct TokenScan {
  // None before the first scan of a run has finished; then the months' tokens, or why the scan
  // failed.
  std::optional<std::variant<token_usage::Summary, std::string>> result;
  // When the last scan finished, ms since the epoch.
  std::int64_t at = 0;
  // The month chosen in the tokens card; none means the current one.
  std::optional<std::string> month;
  // Kept from the last scan that succeeded.
  token_usage::Saved saved;
  token_usage::Rates rates;
  bool busy = false;
};

class Usage final {
 public:
  explicit Usage(Shell& shell);
  // A scan still running stops at its next line and saves nothing.
  ~Usage();
  Usage(const Usage&) = delete;
  Usage& operator=(const Usage&) = delete;

  // Starts the reads and the scan that are not already running, then redraws.
  void refresh_usage();
  // Chooses the month at `position` of the recent months, when there is one.
  void choose_month(std::uint64_t position);
  // The section is on screen: while no plan limits were ever asked for, it starts the work.
  void shown();

  const TokenScan& tokens() const { return tokens_; }
  const std::map<agent::Provider, Fetch>& fetches() const { return fetches_; }
  // Some work is under way.
  bool loading() const;

 private:
  Shell& shell_;
  TokenScan tokens_;
  std::map<agent::Provider, Fetch> fetches_;
  // Drops the results of jobs that finish after this is gone.
  std::unique_ptr<QObject> guard_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
};

// The local date and time of an instant in ms; none outside the calendar.
std::optional<std::tm> local_time(std::int64_t ms);

}  // namespace quorvel::app::settings::usage
