/*
 * Checks how token figures are turned into text and summed, from plain functions up to a whole
 * scan. The first tests give compact counts, dollar amounts, month keys and day ranges fixed
 * inputs. The next builds a ledger by hand and reads its summary, savings and rates. The
 * ScanTokens tests then run scan_tokens on a temporary home and look at both the returned figures
 * and the ledger file, which must be created on a first run, left alone when damaged and not
 * written by a stopped scan.
 */
#include "token_usage/figures.h"

#include <sys/stat.h>
#include <atomic>

#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "token_usage/corpus.h"
#include "token_usage/zone.h"

namespace quorvel::token_usage {
namespace {

namespace fs = std::filesystem;
using agent::Provider;
using testing::read_file;
using testing::write_file;
namespace corpus = testing::usage;

TEST(Figures, CompactCounts) {
  // Three significant digits with trailing zeros dropped, and rounding may carry: 9994 is 9.994K
  // and gives 9.99K, while 9995 rounds up to 10K. The carry can also reach the next unit, so
  // 999'500 becomes 1M, not 1000K. T is the largest unit, so the highest count keeps its long
  // whole part.
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1K"},
      {1234, "1.23K"},
      {9994, "9.99K"},
      {9995, "10K"},
      {12345, "12.3K"},
      {99'949, "99.9K"},
      {99'950, "100K"},
      {999'499, "999K"},
      {999'500, "1M"},
      {1'500'000, "1.5M"},
      {2'000'000'000, "2B"},
      {UINT64_MAX, "18446744T"},
  };
  for (const auto& [n, text] : cases)
    EXPECT_EQ(compact(n), text) << n;
}

TEST(Figures, Dollars) {
  // Negative amounts show as $0, and a positive one under half a cent as <$0.01 so that it doesn't
  // look like nothing. Small amounts keep both decimals ($3.40), but 9.995 rounds to $10 without
  // cents.
  const std::pair<double, std::string> cases[] = {
      {0, "$0"},       {-3, "$0"},       {0.004, "<$0.01"},  {0.005, "$0.01"},
      {3.4, "$3.40"},  {9.994, "$9.99"}, {9.995, "$10"},     {120.4, "$120"},
      {999.4, "$999"}, {999.5, "$1K"},   {1234.4, "$1.23K"},
  };
  for (const auto& [x, text] : cases)
    EXPECT_EQ(dollars(x), text) << x;
}

TEST(Figures, MonthNamesInEnglishAndBadKeysAsTheyAre) {
  // A leading plus on the year is accepted. A month outside 1 to 12, a missing part or a stray
  // character gives the key back unchanged.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"2025-03", "%B %Y", "March 2025"},
      {"2025-03", "%b", "Mar"},
      {"2025-12", "%B %Y", "December 2025"},
      {"+2025-01", "%b %Y", "Jan 2025"},
      {"2025-13", "%B %Y", "2025-13"},
      {"2025-00", "%b", "2025-00"},
      {"2025", "%b", "2025"},
      {"x-03", "%b", "x-03"},
      {"2025-3x", "%b", "2025-3x"},
  };
  for (const auto& [key, format, text] : cases)
    EXPECT_EQ(month_name(key, format), text) << key << " " << format;
}

TEST(Figures, RecentMonthsEndWithTheCurrentOne) {
  const auto months = [](int year, int month) {
    std::tm now{};
    now.tm_year = year - 1900;
    now.tm_mon = month - 1;
    now.tm_mday = 15;
    return recent_months(now);
  };
  // Oldest first, and the count back from March crosses into the previous year.
  EXPECT_EQ(months(2025, 3), (std::array<std::string, 6>{"2024-10", "2024-11", "2024-12", "2025-01",
                                                         "2025-02", "2025-03"}));
  EXPECT_EQ(months(2025, 1), (std::array<std::string, 6>{"2024-08", "2024-09", "2024-10", "2024-11",
                                                         "2024-12", "2025-01"}));
  EXPECT_EQ(months(2025, 12).front(), "2025-07");
}

TEST(Figures, SavedBetweenDaysAndTheirWorth) {
  const Saved saved = {{"2025-02-28", {{Provider::Claude, 1}}},
                       {"2025-03-01", {{Provider::Codex, 10}, {Provider::Claude, 20}}},
                       {"2025-03-31", {{Provider::Codex, 100}}},
                       {"2025-04-01", {{Provider::Codex, 1000}}}};
  using Sums = std::map<Provider, std::uint64_t>;
  // Both end days are included: 10 from 1 March and 100 from 31 March make 110 for Codex.
  EXPECT_EQ(saved_between(saved, "2025-03-01", "2025-03-31"),
            (Sums{{Provider::Codex, 110}, {Provider::Claude, 20}}));
  EXPECT_EQ(saved_between(saved, "2025-03-01", "2025-03-01"),
            (Sums{{Provider::Codex, 10}, {Provider::Claude, 20}}));
  // An empty start sorts before any day, so the range is open at that end.
  EXPECT_EQ(saved_between(saved, "", "2025-02-28"), (Sums{{Provider::Claude, 1}}));
  EXPECT_TRUE(saved_between(saved, "2025-03-02", "2025-03-01").empty());

  const Rates rates = {{Provider::Codex, 0.5}};
  // 4 tokens at 0.5 give 2.0; the 100 Claude tokens have no rate and add nothing.
  EXPECT_DOUBLE_EQ(worth({{Provider::Codex, 4}, {Provider::Claude, 100}}, rates), 2.0);
  EXPECT_EQ(worth({{Provider::Claude, 100}}, rates), 0.0);
  EXPECT_EQ(worth({{Provider::Codex, 4}}, {}), 0.0);
}

TEST(Figures, TablesAddUpOverLogsOfOneAgent) {
  Ledger ledger;
  Progress a{.provider = Provider::Claude};
  a.months["2025-03"]["m"] = Tokens{.input = 1, .output = 2};
  Progress b = a;
  // 2 + UINT64_MAX must stop at the largest value, where plain addition would wrap to 1.
  b.months["2025-03"]["m"].output = UINT64_MAX;
  ledger.files = {{"claude/a", a}, {"claude/b", b}};
  EXPECT_EQ(ledger.summary(),
            (Summary{{"2025-03",
                      {{Provider::Claude, {{"m", Tokens{.input = 2, .output = UINT64_MAX}}}}}}}));
  Progress c{.provider = Provider::Codex, .priced_tokens = 200, .priced_cents = 150};
  c.saved["2025-03-02"] = 300;
  Progress d{.provider = Provider::Codex, .priced_tokens = 100, .priced_cents = 0};
  d.saved["2025-03-02"] = 5;
  Progress e{.provider = Provider::Claude};
  e.saved["2025-03-02"] = 1;
  ledger.mivok = {{"codex/c", c}, {"codex/d", d}, {"claude/e", e}};
  EXPECT_EQ(ledger.saved(),
            (Saved{{"2025-03-02", {{Provider::Codex, 305}, {Provider::Claude, 1}}}}));
  // Cents and tokens are summed over the agent's logs before dividing: 150 + 0 cents over 200 +
  // 100 tokens is $1.50 / 300. An average of the two logs' own rates would differ. Claude has no
  // priced tokens and so no entry.
  EXPECT_EQ(ledger.rates(), (Rates{{Provider::Codex, 1.5 / 300}}));
}

class ScanTokens : public testing::TempHomeTest {
 protected:
  fs::path ledger() const { return temp.quorvel_data() / "token-usage.json"; }
};

TEST_F(ScanTokens, AFirstStartWritesAnEmptyLedgerAndThenLeavesItAlone) {
  const auto figures = scan_tokens();
  ASSERT_TRUE(figures) << figures.error();
  EXPECT_TRUE(figures->summary.empty() && figures->saved.empty() && figures->rates.empty());
  EXPECT_EQ(read_file(ledger()), R"({"files":{},"mivok":{},"mivok_reading":1})");
  struct stat before {};
  ::stat(ledger().c_str(), &before);
  ASSERT_TRUE(scan_tokens());
  struct stat after {};
  ::stat(ledger().c_str(), &after);
  // Replacing the file would give it another inode, so an equal one shows the second scan did not
  // swap in a new ledger.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(ScanTokens, ADamagedLedgerIsShownAndNeverRewritten) {
  // This log gives the scan something new to save, so an untouched ledger is down to the read
  // error.
  write_file(corpus::claude_log(temp.home(), "p", "s.jsonl"),
             corpus::claude_assistant("2025-03-07T12:00:00Z", "msg_1", "", "m", {.input = 5}));
  const std::string damaged = R"({"files":{"k":{"size":1,"size":2}}})";
  write_file(ledger(), damaged);
  const auto figures = scan_tokens();
  ASSERT_FALSE(figures);
  EXPECT_EQ(figures.error(),
            "Could not read saved token usage: duplicate field `size` at line 1 column 25");
  EXPECT_EQ(read_file(ledger()), damaged);
}

TEST_F(ScanTokens, AStoppedScanSavesNothing) {
  std::tm now{};
  now.tm_year = 125;
  now.tm_mon = 2;
  corpus::write_corpus(temp.home(), corpus::Options{.codex = 2, .claude = 2, .antigravity = 1},
                       now);
  std::atomic<bool> stop = true;
  EXPECT_FALSE(scan_tokens(&stop));
  EXPECT_FALSE(fs::exists(ledger()));
  // The same home scanned without the stop does write a ledger, so its absence above came from the
  // stop.
  const auto figures = scan_tokens();
  ASSERT_TRUE(figures);
  EXPECT_FALSE(figures->summary.empty());
  EXPECT_TRUE(fs::exists(ledger()));
}

}  // namespace
}  // namespace quorvel::token_usage
