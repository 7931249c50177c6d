/*
 * Pins down the ledger's file format and the way counts are added to a log's record. The
 * LedgerFile tests save a ledger, compare the exact bytes and file mode, load it again, and feed
 * in hand-written JSON to fix which texts are accepted and which error the others give. The
 * Progress tests call add directly with a chosen time zone, since the month a count falls under
 * depends on local time.
 */
#include "token_usage/ledger.h"

#include <sys/stat.h>
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "token_usage/zone.h"

namespace quorvel::token_usage {
namespace {

namespace fs = std::filesystem;
using agent::Provider;
using testing::read_file;
using testing::write_file;

class LedgerFile : public testing::TempHomeTest {
 protected:
  fs::path path() const { return temp.quorvel_data() / "token-usage.json"; }
};

TEST_F(LedgerFile, SavesOneCompactLineInTheKeyOrderAndReadsItBack) {
  Ledger ledger;
  ledger.mivok_reading = 1;
  // Values differ from field to field, so two keys swapped in writing or reading would show. The
  // negative time checks that modified is signed.
  Progress codex{.provider = Provider::Codex,
                 .size = 10,
                 .modified = -5,
                 .offset = 10,
                 .model = "gpt-5",
                 .total = 99,
                 .copied_until = 7};
  codex.months["2025-03"]["gpt-5"] = Tokens{.input = 1, .cached = 2, .output = 3, .reasoning = 4};
  ledger.files["codex/rollout-a.jsonl"] = codex;
  Progress saved{
      .provider = Provider::Claude, .message = "msg_1", .priced_tokens = 5, .priced_cents = 6};
  saved.saved["2025-03-07"] = 12;
  ledger.mivok["claude/p/s.jsonl"] = saved;

  ASSERT_TRUE(ledger.save(path()));
  // The Codex record has no savings, so saved and the two priced keys are left out, whereas empty
  // months and messages are written. Changing the key order or these omissions changes the file's
  // bytes.
  EXPECT_EQ(read_file(path()),
            R"({"files":{"codex/rollout-a.jsonl":{"provider":"Codex","size":10,"modified":-5,)"
            R"("offset":10,"model":"gpt-5","total":99,"copied_until":7,"message":"","months":)"
            R"({"2025-03":{"gpt-5":{"input":1,"cached":2,"output":3,"reasoning":4}}}}},"mivok":)"
            R"({"claude/p/s.jsonl":{"provider":"Claude","size":0,"modified":0,"offset":0,)"
            R"("model":"","total":0,"copied_until":0,"message":"msg_1","months":{},"saved":)"
            R"({"2025-03-07":12},"priced_tokens":5,"priced_cents":6}},"mivok_reading":1})");
  struct stat info {};
  ASSERT_EQ(::stat(path().c_str(), &info), 0);
  // Readable and writable by the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Keys left out on saving must come back as their defaults for this to be equal.
  const auto loaded = Ledger::load(path());
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(*loaded, ledger);
}

TEST_F(LedgerFile, MissingFileIsAnEmptyLedgerAndAPathWithoutFolderCannotBeSaved) {
  const auto loaded = Ledger::load(path());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, Ledger{});
  // A bare file name has no parent folder to write into, which is an error and not a write to the
  // working directory.
  const auto saved = Ledger{}.save("token-usage.json");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), "Token usage has no folder");
}

TEST_F(LedgerFile, ReadsEveryKeyAsOptionalAndRefusesWhatDoesNotFit) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // Unknown keys are skipped whatever their value, but a repeated key is refused at each level of
  // nesting. Columns count from 1 and point at the first character of the offending token: in the
  // third case the second "size" opens at column 25.
  const Case cases[] = {
      {R"({"files":{"claude/a.jsonl":{"provider":"Claude"}}})", ""},
      {R"({"files":{"k":{"size":1,"extra":[1,{"x":2}]}},"later":true})", ""},
      {R"({"files":{"k":{"size":1,"size":2}}})", "duplicate field `size` at line 1 column 25"},
      {R"({"files":{"k":{},"k":{}}})", "duplicate field `k` at line 1 column 18"},
      {R"({"files":{"k":{"months":{"2025-01":{},"2025-01":{}}}}})",
       "duplicate field `2025-01` at line 1 column 39"},
      {R"({"mivok":{"k":{"saved":{"2025-01-02":1,"2025-01-02":1}}}})",
       "duplicate field `2025-01-02` at line 1 column 40"},
      {R"({"files":{"k":{"size":-1}}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 23"},
      {R"({"files":{"k":{"offset":1.5}}})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 25"},
      {R"({"mivok_reading":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 18"},
      {R"({"files":{}} x)", "trailing characters at line 1 column 14"},
  };
  for (const Case& c : cases) {
    write_file(path(), c.text);
    const auto loaded = Ledger::load(path());
    if (c.error.empty()) {
      EXPECT_TRUE(loaded) << c.text << ": " << loaded.error().text();
    } else {
      ASSERT_FALSE(loaded) << c.text;
      EXPECT_EQ(loaded.error().text(), c.error) << c.text;
    }
  }
  write_file(path(), R"({"files":{"claude/a.jsonl":{"provider":"Claude"}}})");
  const auto only = Ledger::load(path());
  ASSERT_TRUE(only);
  // The fields missing from the text equal those of a fresh Progress.
  EXPECT_EQ(only->files.at("claude/a.jsonl"), Progress{.provider = Provider::Claude});
}

TEST(Progress, CountsEachEventUnderItsLocalMonth) {
  // Nine hours ahead of UTC: both instants are on 31 January in UTC.
  const testing::Zone zone("JST-9");
  // Gives the milliseconds of a local wall-clock time. mktime reads the current zone, so the Zone
  // above has to be set first; tm_isdst of -1 leaves daylight saving for it to work out.
  const auto at = [](int month, int day, int hour, int minute) {
    std::tm local{};
    local.tm_year = 125;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&local)) * 1000;
  };
  Progress progress;
  progress.add(at(1, 31, 23, 30), "m", Tokens{.input = 1});
  progress.add(at(2, 1, 0, 30), "m", Tokens{.output = 2});
  progress.add(at(2, 1, 0, 31), "", Tokens{.reasoning = 3});
  // Zero tokens must not create an entry, so "other" is absent from the expected months.
  progress.add(at(2, 2, 0, 0), "other", Tokens{});
  EXPECT_EQ(progress.months,
            (Months{{"2025-01", {{"m", Tokens{.input = 1}}}},
                    {"2025-02", {{"", Tokens{.reasoning = 3}}, {"m", Tokens{.output = 2}}}}}));

  // Half a second before the epoch is still 1969 (flooring division).
  const testing::Zone utc("UTC0");
  Progress before;
  // Truncating -500 / 1000 gives 0, the first second of 1970. Flooring gives -1, which is 23:59:59
  // on 31 December 1969.
  before.add(-500, "m", Tokens{.input = 1});
  EXPECT_TRUE(before.months.contains("1969-12"));
}

TEST(Progress, CountsStopAtTheLargestValue) {
  const testing::Zone zone("UTC0");
  Progress progress;
  const Tokens near{.input = UINT64_MAX - 1, .cached = 5, .output = UINT64_MAX, .reasoning = 1};
  // Each field stops on its own: input would wrap to 1 and output to 0, while cached and reasoning
  // add up normally to 10 and 2.
  progress.add(0, "m", near);
  progress.add(0, "m", Tokens{.input = 3, .cached = 5, .output = 1, .reasoning = 1});
  EXPECT_EQ(progress.months["1970-01"]["m"],
            (Tokens{.input = UINT64_MAX, .cached = 10, .output = UINT64_MAX, .reasoning = 2}));
}

}  // namespace
}  // namespace quorvel::token_usage
