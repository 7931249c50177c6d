#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "agent_records/provider.h"
#include "token_usage/ledger.h"

// The figures of the usage page: the scan job's tables and the labels made from them.
namespace quorvel::token_usage {

struct Figures {
  Summary summary;
  Saved saved;
  Rates rates;
};

// Loads token-usage.json from the data folder, brings it up to date with the logs under the home
// folder, saves it when that changed it, and gives its tables; or the sentence the page shows. A
// ledger that does not read is left untouched. Once `stop` is set it ends early and saves
// nothing. Blocking: a background thread only.
std::expected<Figures, std::string> scan_tokens(const std::atomic<bool>* stop = nullptr);

// The month of a key ("2025-03") through a date format ("%B %Y", "%b") with English month names,
// whatever the locale; a key that is no month comes back as it is.
std::string month_name(std::string_view key, std::string_view format);

// The month of `now` and the five before it, oldest first.
std::array<std::string, 6> recent_months(const std::tm& now);

// The savings per agent of the days from `first` to `last`, both included, keys compared as
// text; empty when `first` comes after `last`.
std::map<agent::Provider, std::uint64_t> saved_between(const Saved& saved, std::string_view first,
                                                       std::string_view last);

// What the saved tokens are worth at the agents' rates, in dollars.
double worth(const std::map<agent::Provider, std::uint64_t>& tokens, const Rates& rates);

// A count in at most three figures: 999, 1.23K, 12.3K, 1.5M.
std::string compact(std::uint64_t n);

// Dollars: $0, <$0.01, $3.40, $120, $1.23K.
std::string dollars(double x);

}  // namespace quorvel::token_usage
