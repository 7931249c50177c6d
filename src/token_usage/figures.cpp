/*
 * Runs the scan behind the usage page and turns its tables into text. `scan_tokens` loads the
 * ledger, lets it scan, saves it and hands out its three tables. The other functions are pure: the
 * sums that `saved_between` takes from the savings table go to `worth` together with the rates,
 * and `compact` and `dollars` shorten the numbers.
 */
#include "token_usage/figures.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>

#include <fmt/format.h>

#include "base/folders.h"
#include "token_usage/scan.h"

namespace quorvel::token_usage {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// The number must fill the text completely: "03" gives 3, while "03-07" or a leading space gives
// nothing.
template <typename T>
std::optional<T> whole(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

std::string key_of(std::int64_t year, std::int64_t month) {
  return fmt::format("{:04}-{:02}", year, month);
}

}  // namespace

std::expected<Figures, std::string> scan_tokens(const std::atomic<bool>* stop) {
  const auto data = folders::quorvel_data();
  if (!data)
    return std::unexpected("Could not locate Quorvel’s settings.");
  const auto home = folders::home();
  if (!home)
    return std::unexpected("Could not locate your home folder.");
  const auto path = *data / "token-usage.json";
  auto ledger = Ledger::load(path);
  if (!ledger)
    return std::unexpected(
        fmt::format("Could not read saved token usage: {}", ledger.error().text()));
  const bool changed = ledger->scan(*home, stop);
  // Must come before the save: a stopped scan reports a change too, and its ledger is only half
  // read.
  if (stop != nullptr && stop->load())
    return std::unexpected("The token scan was stopped.");
  if (changed) {
    if (auto saved = ledger->save(path); !saved)
      return std::unexpected(fmt::format("Could not save token usage: {}", saved.error().text()));
  }
  return Figures{ledger->summary(), ledger->saved(), ledger->rates()};
}

std::string month_name(std::string_view key, std::string_view format) {
  const std::size_t hyphen = key.find('-');
  if (hyphen == std::string_view::npos)
    return std::string(key);
  std::string_view year_text = key.substr(0, hyphen);
  // `from_chars` does not take a plus sign, so it is dropped first.
  if (year_text.starts_with('+'))
    year_text.remove_prefix(1);
  const auto year = whole<std::int32_t>(year_text);
  const auto month = whole<std::uint32_t>(key.substr(hyphen + 1));
  // A day key such as "2025-03-07" also ends here, because "03-07" is no whole number, and comes
  // back unchanged.
  if (!year || !month || *month < 1 || *month > 12 || !std::chrono::year(*year).ok())
    return std::string(key);
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    // A percent sign at the very end has no letter after it and is copied as it is.
    if (format[i] != '%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    const std::string_view name = kMonths[*month - 1];
    switch (format[++i]) {
      case 'B':
        out += name;
        break;
      case 'b':
        out += name.substr(0, 3);
        break;
      case 'Y':
        out += fmt::format("{}", *year);
        break;
      case 'm':
        out += fmt::format("{:02}", *month);
        break;
      // A month key has no day, so the first stands in for it.
      case 'd':
        out += "01";
        break;
      case '%':
        out += '%';
        break;
      default:
        out += '%';
        out += format[i];
        break;
    }
  }
  return out;
}

std::array<std::string, 6> recent_months(const std::tm& now) {
  // Months are counted from year 0, and `m` is one past the current one. March 2025 gives 2025 *
  // 12 + 3 = 24303, so `i` runs from 24297 (2024-10) to 24302 (2025-03).
  const std::int64_t m = (static_cast<std::int64_t>(now.tm_year) + 1900) * 12 + now.tm_mon + 1;
  std::array<std::string, 6> out;
  for (std::int64_t i = m - 6; i < m; ++i) {
    // Integer division rounds towards zero, so negative counts need their own flooring: -1 belongs
    // to year -1 as month 12.
    const std::int64_t year = i >= 0 ? i / 12 : -((-i + 11) / 12);
    out[static_cast<std::size_t>(i - (m - 6))] = key_of(year, i - year * 12 + 1);
  }
  return out;
}

std::map<agent::Provider, std::uint64_t> saved_between(const Saved& saved, std::string_view first,
                                                       std::string_view last) {
  std::map<agent::Provider, std::uint64_t> out;
  if (first > last)
    return out;
  // The map is ordered by key, so the walk starts at the first day in range and ends at the first
  // one past it.
  for (auto at = saved.lower_bound(std::string(first)); at != saved.end() && at->first <= last;
       ++at) {
    for (const auto& [provider, tokens] : at->second) {
      auto& sum = out[provider];
      sum = saturating_add(sum, tokens);
    }
  }
  return out;
}

double worth(const std::map<agent::Provider, std::uint64_t>& tokens, const Rates& rates) {
  double sum = 0;
  for (const auto& [provider, count] : tokens) {
    // An agent without a rate adds nothing to the sum.
    if (const auto rate = rates.find(provider); rate != rates.end())
      sum += static_cast<double>(count) * rate->second;
  }
  return sum;
}

std::string compact(std::uint64_t n) {
  if (n < 1000)
    return std::to_string(n);
  constexpr std::array<std::string_view, 4> kUnits = {"K", "M", "B", "T"};
  double x = static_cast<double>(n) / 1000.0;
  std::size_t unit = 1;
  // The limit is 999.5 because anything from there on would print as 1000: 999,500 becomes 0.9995
  // of the next unit and reads "1M".
  while (x >= 999.5 && unit < 4) {
    x /= 1000.0;
    ++unit;
  }
  // The limits sit where rounding would add a figure: 9.996 takes one decimal and gives "10.0",
  // not "10.00".
  const int decimals = x < 9.995 ? 2 : x < 99.95 ? 1 : 0;
  std::string text = fmt::format("{:.{}f}", x, decimals);
  // Zeros are cut only behind a decimal point, so "1.50" becomes "1.5" while "120" stays whole.
  if (text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.ends_with('.'))
      text.pop_back();
  }
  return text + std::string(kUnits[unit - 1]);
}

std::string dollars(double x) {
  // Written as a negation so that NaN ends here as well as zero and negative amounts.
  if (!(x > 0))
    return "$0";
  if (x < 0.005)
    return "<$0.01";
  if (x < 9.995)
    return fmt::format("${:.2f}", x);
  if (x < 999.5)
    return fmt::format("${:.0f}", x);
  const double rounded = std::round(x);
  // Converting a double that is too large for the integer type is undefined, hence the cap first.
  return "$" + compact(rounded >= 18446744073709551615.0 ? UINT64_MAX
                                                         : static_cast<std::uint64_t>(rounded));
}

}  // namespace quorvel::token_usage
