/*
 * Runs Ledger::scan over session logs written into a temporary home and checks the counts, savings
 * and offsets it leaves behind. Most tests scan, change a log, and scan again with the same
 * ledger, because a later scan continues from what the earlier one recorded. Others fix which
 * files count as logs, which lines of each agent count, and how savings markers in text are read.
 * The last test drives the line reader directly, on plain and compressed files.
 */
#include "token_usage/scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <ctime>

#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "token_usage/corpus.h"
#include "token_usage/ledger.h"
#include "token_usage/zone.h"

namespace quorvel::token_usage {
namespace {

namespace fs = std::filesystem;
using agent::Provider;
using testing::read_file;
using testing::write_file;
namespace corpus = testing::usage;

// 2025-03-07 12:00 UTC and instants after it.
constexpr std::int64_t kNoon = 1741348800000;
// Negative values lie before noon and 86400 is noon on the next day, which is how tests place
// lines before a fork or on another date.
std::string at(std::int64_t seconds) {
  return corpus::rfc3339(kNoon + seconds * 1000);
}

// Adds bytes at the end without touching those already there, as an agent does with a live log.
// The text may stop in the middle of a line.
void append(const fs::path& path, std::string_view text) {
  std::FILE* file = std::fopen(path.c_str(), "ab");
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

class Scan : public testing::TempHomeTest {
 protected:
  // Month and day keys follow local time, so the zone is fixed to UTC to match the times written
  // into the logs.
  testing::Zone zone{"UTC0"};
  // Kept between the scans of one test, so the second scan starts from the first one's offsets.
  Ledger ledger;

  // True when the scan changed the ledger, false when there was nothing new.
  bool scan() { return ledger.scan(temp.home()); }
  // One model's tokens in a month, summed over the agents; zero when the month or the model is
  // missing.
  Tokens month(std::string_view key, const std::string& model = "m") {
    const auto summary = ledger.summary();
    const auto found = summary.find(std::string(key));
    if (found == summary.end())
      return {};
    Tokens sum;
    for (const auto& [agent, models] : found->second)
      if (const auto m = models.find(model); m != models.end())
        sum.add(m->second);
    return sum;
  }
};

TEST_F(Scan, AGeneratedHomeGivesTheTotalsItWasWrittenWith) {
  std::tm now{};
  now.tm_year = 125;
  now.tm_mon = 2;
  now.tm_mday = 15;
  const corpus::Totals totals = corpus::write_corpus(
      temp.home(), corpus::Options{.large = 200 * 1024, .large_every = 40, .seed = 7}, now);
  // Without these two checks, an empty corpus and an empty ledger would match and prove nothing.
  ASSERT_GT(totals.tokens(), 0u);
  ASSERT_FALSE(totals.saved.empty());

  EXPECT_TRUE(scan());
  EXPECT_EQ(ledger.summary(), totals.summary);
  EXPECT_EQ(ledger.saved(), totals.saved);
  // The corpus keeps cents and the ledger gives dollars per token, hence the division by 100.
  for (const auto& [agent, priced] : totals.priced)
    EXPECT_DOUBLE_EQ(ledger.rates().at(agent), static_cast<double>(priced.second) / 100.0 /
                                                   static_cast<double>(priced.first));
  EXPECT_FALSE(ledger.files.contains("antigravity/not-a-conversation"));

  // A second scan over unchanged logs has to leave the whole ledger equal, offsets and sizes
  // included, as well as the sums.
  const Ledger first = ledger;
  EXPECT_FALSE(scan());
  EXPECT_EQ(ledger, first);
}

TEST_F(Scan, AnUnchangedLogIsNotReadAgain) {
  const fs::path log = corpus::codex_log(temp.home(), "rollout-a.jsonl");
  write_file(log,
             corpus::codex_turn(at(0), "m") + corpus::codex_count(at(1), 10, Tokens{.input = 10}));
  EXPECT_TRUE(scan());
  struct stat info {};
  ::stat(log.c_str(), &info);
  // Other bytes of the same size and time: recognised without being opened.
  write_file(log,
             corpus::codex_turn(at(0), "m") + corpus::codex_count(at(1), 90, Tokens{.input = 90}));
  // The rewrite moved the modification time, so it is put back to the nanosecond. The size already
  // matches because 10 and 90 have the same number of digits.
  const timespec times[2] = {info.st_atim, info.st_mtim};
  ::utimensat(AT_FDCWD, log.c_str(), times, 0);
  EXPECT_FALSE(scan());
  // Still 10: a result of 90 would mean the log had been opened again.
  EXPECT_EQ(month("2025-03"), Tokens{.input = 10});
}

TEST_F(Scan, GrowthIsReadFromTheOffsetAndAHalfWrittenLineWaitsForItsEnd) {
  const fs::path log = corpus::codex_log(temp.home(), "rollout-a.jsonl");
  write_file(log,
             corpus::codex_turn(at(0), "m") + corpus::codex_count(at(1), 10, Tokens{.input = 10}));
  scan();
  EXPECT_EQ(ledger.files.at("codex/rollout-a.jsonl").offset, fs::file_size(log));

  const std::string next = corpus::codex_count(at(2), 30, Tokens{.input = 20});
  // The first 40 bytes of a line, without its line feed.
  append(log, next.substr(0, 40));
  // The scan reports a change although no tokens were added. The offset stays at the start of the
  // unfinished line, 40 bytes before the end, so the next scan reads that line whole.
  EXPECT_TRUE(scan());
  EXPECT_EQ(month("2025-03"), Tokens{.input = 10});
  EXPECT_EQ(ledger.files.at("codex/rollout-a.jsonl").offset, fs::file_size(log) - 40);

  // Completes the waiting line and adds another: 10 + 20 + 30 gives 60. Had the offset moved past
  // the half line, its 20 would be lost.
  append(log, next.substr(40) + corpus::codex_count(at(3), 60, Tokens{.input = 30}));
  EXPECT_TRUE(scan());
  EXPECT_EQ(month("2025-03"), Tokens{.input = 60});
  EXPECT_EQ(ledger.files.at("codex/rollout-a.jsonl").offset, fs::file_size(log));
  EXPECT_FALSE(scan());
  EXPECT_EQ(month("2025-03"), Tokens{.input = 60});
}

TEST_F(Scan, ARolloutArchivedAndCompressedKeepsItsCounts) {
  const std::string lines = corpus::codex_turn(at(0), "m") +
                            corpus::codex_count(at(1), 10, Tokens{.input = 10}) +
                            corpus::codex_output(at(1), corpus::marker("5"));
  const fs::path live = corpus::codex_log(temp.home(), "rollout-a.jsonl");
  write_file(live, lines);
  scan();
  // Codex appends a last turn, then moves the log and compresses it.
  const std::string more = corpus::codex_count(at(2), 40, Tokens{.input = 30});
  fs::remove(live);
  // Another folder and a .zst ending, yet the log keeps its key codex/rollout-a.jsonl. The scan
  // therefore finds the old record and goes on from its offset.
  write_file(corpus::codex_log(temp.home(), "rollout-a.jsonl.zst", true),
             corpus::zstd(lines + more));
  EXPECT_TRUE(scan());
  // Only the added turn is new: 10 + 30. Starting over under a second key would count the first 10
  // and the marker's 5 twice.
  EXPECT_EQ(month("2025-03"), Tokens{.input = 40});
  EXPECT_EQ(ledger.saved(), (Saved{{"2025-03-07", {{Provider::Codex, 5}}}}));
  // The offset counts decompressed bytes, which is what lets it carry over from the plain file to
  // the compressed one.
  EXPECT_EQ(ledger.files.at("codex/rollout-a.jsonl").offset, (lines + more).size());
  EXPECT_EQ(ledger.files.size(), 1u);
  EXPECT_FALSE(scan());
}

TEST_F(Scan, ALogShorterThanItsOffsetIsCountedAgainFromTheStart) {
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed);
    // Each round starts with no record and no Codex folder, so the plain round leaves nothing for
    // the compressed one.
    ledger = Ledger{};
    fs::remove_all(temp.home() / ".codex");
    const std::string name = compressed ? "rollout-a.jsonl.zst" : "rollout-a.jsonl";
    const fs::path log = corpus::codex_log(temp.home(), name);
    const auto put = [&](const std::string& text) {
      write_file(log, compressed ? corpus::zstd(text) : text);
    };
    put(corpus::codex_turn(at(0), "m") + corpus::codex_count(at(1), 10, Tokens{.input = 10}) +
        corpus::codex_count(at(2), 30, Tokens{.input = 20}));
    scan();
    // One count fewer, so the text ends before the recorded offset. For the compressed file that
    // comparison has to use the decompressed length.
    put(corpus::codex_turn(at(0), "m") + corpus::codex_count(at(5), 7, Tokens{.input = 7}));
    EXPECT_TRUE(scan());
    // The earlier 30 is dropped with the old record; adding to it would give 37.
    EXPECT_EQ(month("2025-03"), Tokens{.input = 7});
  }
}

TEST_F(Scan, CodexCountsEachNewTotalUnderTheTurnsModelOutsideTheForksCopy) {
  const fs::path log = corpus::codex_log(temp.home(), "rollout-a.jsonl");
  // Forked at kNoon: what comes before kNoon + 1 s was copied from the parent.
  write_file(log, corpus::codex_meta(at(0), "parent-id") + corpus::codex_turn(at(-60), "old") +
                      corpus::codex_count(at(-50), 100, Tokens{.input = 100}) +
                      corpus::codex_count(corpus::rfc3339(kNoon + 999), 101, Tokens{.input = 1}) +
                      corpus::codex_count(corpus::rfc3339(kNoon + 1000), 103, Tokens{.input = 2}) +
                      corpus::codex_count(at(2), 103, Tokens{.input = 50}) +
                      corpus::codex_turn(at(3), "m") +
                      corpus::codex_count(at(4), 110, Tokens{.input = 7, .cached = 3}) +
                      corpus::codex_count(at(5), 110, Tokens{.input = 7, .cached = 3}) +
                      "not json \"token_count\"\n");
  scan();
  // The counts at 100 and 101 fall before the fork's limit and are skipped; the one exactly at the
  // limit counts, giving 2. The next line repeats total 103, so its 50 is ignored. The model "old"
  // comes from a copied turn: such lines still set the model even though their counts are left
  // out.
  EXPECT_EQ(month("2025-03", "old"), Tokens{.input = 2});
  // The second line with total 110 is a repeat and adds nothing, and the line that is not JSON is
  // passed over.
  EXPECT_EQ(month("2025-03", "m"), (Tokens{.input = 7, .cached = 3}));
  EXPECT_EQ(ledger.files.at("codex/rollout-a.jsonl").model, "m");
  // The last total is kept in the record so that a later scan can tell a repeat from a new count.
  EXPECT_EQ(ledger.files.at("codex/rollout-a.jsonl").total, 110u);

  // A session that counts before its first turn names a model.
  write_file(corpus::codex_log(temp.home(), "rollout-b.jsonl"),
             corpus::codex_meta(at(0)) + corpus::codex_count(at(1), 5, Tokens{.output = 5}));
  scan();
  EXPECT_EQ(month("2025-03", ""), Tokens{.output = 5});
}

TEST_F(Scan, ClaudeCountsEachMessageOnceAndOnlyRealAssistantAnswers) {
  const corpus::ClaudeUsage usage{
      .input = 1, .cache_creation = 2, .cache_read = 4, .output = 8, .thinking = 16};
  // Input takes in both cache figures, 1 + 2 + 4 = 7, while cached holds only the 4 that were read
  // from the cache.
  const Tokens once{.input = 7, .cached = 4, .output = 8, .reasoning = 16};
  const fs::path log = corpus::claude_log(temp.home(), "-home-p", "s.jsonl");
  write_file(
      log,
      corpus::claude_assistant(at(0), "msg_1", "req_1", "m", usage) +
          corpus::claude_assistant(at(0), "msg_1", "req_1", "m", usage) +
          corpus::claude_assistant(at(0), "msg_1", "req_1", "m", usage) +
          // Without a message id, the request id tells repeats.
          corpus::claude_assistant(at(1), "", "req_2", "m", usage) +
          corpus::claude_assistant(at(1), "", "req_2", "m", usage) +
          // Without either, every line counts.
          corpus::claude_assistant(at(2), "", "", "m", usage) +
          corpus::claude_assistant(at(2), "", "", "m", usage) +
          corpus::claude_assistant(at(3), "msg_s", "", "<synthetic>", usage) +
          R"({"type":"user","message":{"role":"user","content":"x","usage":{"input_tokens":9}},)" +
          R"("usage":{"input_tokens":9},"timestamp":")" + at(4) + "\"}\n" +
          corpus::claude_assistant(at(5), "msg_1", "req_1", "m", usage));
  // A file of another kind in the projects folder is no transcript.
  write_file(temp.home() / ".claude" / "projects" / "-home-p" / "s.jsonl.bak",
             corpus::claude_assistant(at(0), "msg_9", "", "m", usage));
  scan();
  // Five calls count: msg_1 once for its three lines in a row, req_2 once, the two lines without
  // ids, and msg_1 again at the end. Repeats are told from the message counted last, so an id that
  // returns after others counts anew. The synthetic line and the user line add nothing.
  Tokens five;
  for (int i = 0; i < 5; ++i)
    five.add(once);
  EXPECT_EQ(month("2025-03"), five);
  EXPECT_EQ(ledger.files.size(), 1u);
  EXPECT_TRUE(ledger.files.contains("claude/-home-p/s.jsonl"));
}

TEST_F(Scan, AntigravityReadsConversationFoldersWithAModelOnEachCall) {
  const corpus::ClaudeUsage usage{.input = 10, .cache_read = 5, .output = 3, .thinking = 2};
  const std::string planned = corpus::antigravity_planner(at(0), "g", usage) +
                              corpus::antigravity_planner(at(1), "", usage);
  // A folder counts when its name is a UUID, bare or in braces. The other three are refused for
  // being plain text, ending in a letter that is not a hex digit, and having one character too
  // many.
  for (const char* folder :
       {"0a1b2c3d-1111-4222-8333-444455556666", "{0a1b2c3d-1111-4222-8333-444455556667}",
        "not-a-uuid", "0a1b2c3d-1111-4222-8333-44445555666x",
        "0a1b2c3d-1111-4222-8333-4444555566661"})
    write_file(corpus::antigravity_log(temp.home(), folder), planned);
  scan();
  EXPECT_EQ(ledger.files.size(), 2u);
  // Two folders with one counted call each, as the planner line without a model is skipped. Input
  // is 2 * (10 + 5), cache reads included.
  Tokens two{.input = 30, .cached = 10, .output = 6, .reasoning = 4};
  EXPECT_EQ(month("2025-03", "g"), two);
  EXPECT_TRUE(ledger.files.contains("antigravity/0a1b2c3d-1111-4222-8333-444455556666"));
}

TEST_F(Scan, FindsLogsFourLevelsDownWithoutFollowingLinks) {
  const std::string counted =
      corpus::codex_turn(at(0), "m") + corpus::codex_count(at(1), 1, Tokens{.input = 1});
  const fs::path sessions = temp.home() / ".codex" / "sessions";
  // Folder d is the fourth level below sessions and is still searched; e, one deeper, is not.
  write_file(sessions / "a" / "b" / "c" / "d" / "rollout-deep.jsonl", counted);
  write_file(sessions / "a" / "b" / "c" / "d" / "e" / "rollout-deeper.jsonl", counted);
  write_file(temp.home() / "elsewhere" / "rollout-linked.jsonl", counted);
  // Neither a linked folder nor a linked file is followed, which also keeps a link back to a
  // parent from sending the search in circles.
  fs::create_directory_symlink(temp.home() / "elsewhere", sessions / "link");
  fs::create_symlink(temp.home() / "elsewhere" / "rollout-linked.jsonl",
                     sessions / "rollout-file-link.jsonl");
  // A rollout needs both the rollout- prefix and the .jsonl ending; these two files each lack one.
  write_file(sessions / "rollout-a.json", counted);
  write_file(sessions / "session.jsonl", counted);
  scan();
  EXPECT_EQ(ledger.files.size(), 1u);
  EXPECT_TRUE(ledger.files.contains("codex/rollout-deep.jsonl"));
}

TEST(Lookups, ReadsEveryMarkerInAText) {
  struct Case {
    std::string text;
    Lookups found;
  };
  const std::string m = corpus::marker("");
  // Expected values are tokens, priced tokens and cents. $1,234.565 is 123456.5 cents and rounds
  // up to 123457, and the full stop after it is not part of the price. With two markers, 10
  // unpriced and 20 at $0.50, the tokens sum to 30 but the priced ones to 20. A count that is
  // zero, not a number or too large for 64 bits drops its price too, while a bad price still
  // leaves the count.
  const Case cases[] = {
      {corpus::marker("12,345", "0.37"), {12345, 12345, 37}},
      {corpus::marker("12,345"), {12345, 0, 0}},
      {corpus::marker("12,345") + " worth $1,234.565.", {12345, 12345, 123457}},
      {corpus::marker("10") + " then " + corpus::marker("20", "0.5"), {30, 20, 50}},
      {corpus::marker("0", "9.99"), {0, 0, 0}},
      {corpus::marker("x", "9.99"), {0, 0, 0}},
      {corpus::marker("99999999999999999999"), {0, 0, 0}},
      // The price belongs to the marker's own line.
      {corpus::marker("7") + "\nworth $3", {7, 0, 0}},
      {corpus::marker("7", "abc"), {7, 0, 0}},
      {"no marker worth $3", {0, 0, 0}},
  };
  for (const Case& c : cases) {
    Lookups lookups;
    lookups.add_text(c.text);
    EXPECT_EQ(lookups.tokens, c.found.tokens) << c.text;
    EXPECT_EQ(lookups.priced_tokens, c.found.priced_tokens) << c.text;
    EXPECT_EQ(lookups.priced_cents, c.found.priced_cents) << c.text;
  }
}

TEST_F(Scan, SavingsAreTakenFromEachAgentsToolResults) {
  // The session is forked at noon, so the marker of 1000 from ten seconds earlier belongs to the
  // parent. The 500 stands in a message, not in a tool result, and is ignored as well.
  write_file(corpus::codex_log(temp.home(), "rollout-a.jsonl"),
             corpus::codex_meta(at(0), "parent") +
                 corpus::codex_output(at(-10), corpus::marker("1000")) +
                 corpus::codex_output(at(5), corpus::marker("1", "0.01")) +
                 corpus::codex_message(at(5), corpus::marker("500")));
  write_file(corpus::claude_log(temp.home(), "p", "s.jsonl"),
             corpus::claude_tool_result(at(0), corpus::marker("2")) +
                 corpus::claude_user(at(0), corpus::marker("600")));
  write_file(corpus::antigravity_log(temp.home(), "0a1b2c3d-1111-4222-8333-444455556666"),
             corpus::antigravity_tool(at(0), corpus::marker("3")) +
                 corpus::antigravity_user(at(0), corpus::marker("700")) +
                 corpus::antigravity_tool(at(86400), corpus::marker("4", "1")));
  scan();
  // Left out are the 600 and 700 in user text. The last Antigravity result lies 86400 seconds
  // later and so falls under the next day.
  EXPECT_EQ(ledger.saved(),
            (Saved{{"2025-03-07",
                    {{Provider::Codex, 1}, {Provider::Claude, 2}, {Provider::Antigravity, 3}}},
                   {"2025-03-08", {{Provider::Antigravity, 4}}}}));
  const Rates rates = ledger.rates();
  EXPECT_DOUBLE_EQ(rates.at(Provider::Codex), 0.01);
  // $1 over the 4 priced tokens. The 3 tokens without a price are left out of the division, which
  // would otherwise give 1/7.
  EXPECT_DOUBLE_EQ(rates.at(Provider::Antigravity), 0.25);
  EXPECT_FALSE(rates.contains(Provider::Claude));
  // Savings are kept in the separate mivok map, so the token records must not carry them as well.
  for (const auto& [key, record] : ledger.files)
    EXPECT_TRUE(record.saved.empty()) << key;
}

TEST_F(Scan, AnOlderSavingsMapIsReadAgainFromTheStartAndTheTokensStay) {
  const fs::path log = corpus::claude_log(temp.home(), "p", "s.jsonl");
  write_file(log, corpus::claude_assistant(at(0), "msg_1", "", "m", {.input = 5}) +
                      corpus::claude_tool_result(at(1), corpus::marker("40")));
  scan();
  const auto files = ledger.files;
  // Makes the savings map look like one from an older reading, with an entry the log does not
  // contain.
  ledger.mivok_reading = 0;
  ledger.mivok["claude/p/s.jsonl"].saved["2020-01-01"] = 999;

  EXPECT_TRUE(scan());
  EXPECT_EQ(ledger.mivok_reading, Ledger::kMivokReading);
  // Only the savings are rebuilt: the token records keep their offsets, and the made-up 999 is
  // gone.
  EXPECT_EQ(ledger.files, files);
  EXPECT_EQ(ledger.saved(), (Saved{{"2025-03-07", {{Provider::Claude, 40}}}}));
  EXPECT_EQ(month("2025-03"), Tokens{.input = 5});

  // Upgraded while the log grew: each pass reads from its own offset.
  ledger.mivok_reading = 0;
  append(log, corpus::claude_assistant(at(2), "msg_2", "", "m", {.input = 6}) +
                  corpus::claude_tool_result(at(3), corpus::marker("2")));
  EXPECT_TRUE(scan());
  // The savings pass starts from zero and finds 40 + 2, while the token pass goes on from its
  // offset and adds 6 to the 5 it had. Sharing one offset would lose the 40 or count the 5 twice.
  EXPECT_EQ(ledger.saved(), (Saved{{"2025-03-07", {{Provider::Claude, 42}}}}));
  EXPECT_EQ(month("2025-03"), Tokens{.input = 11});

  // A home without any agent folder changes nothing once the map is current.
  Ledger empty;
  // A new ledger has reading 0, so raising it to the current one is already a change; the second
  // scan has nothing left to do.
  EXPECT_TRUE(empty.scan(temp.home() / "nobody"));
  EXPECT_FALSE(empty.scan(temp.home() / "nobody"));
}

TEST_F(Scan, AStopBetweenLinesEndsTheScan) {
  const fs::path log = corpus::codex_log(temp.home(), "rollout-a.jsonl");
  write_file(log,
             corpus::codex_turn(at(0), "m") + corpus::codex_count(at(1), 10, Tokens{.input = 10}));
  // Set before the scan begins, so the count in the log must not reach the ledger.
  std::atomic<bool> stop = true;
  ledger.scan(temp.home(), &stop);
  EXPECT_TRUE(ledger.summary().empty());
}

TEST(LineReader, ReadsLinesAcrossBlocksAndRefusesAPipe) {
  testing::TempHome temp;
  // Long enough for the line to span several read blocks, so its pieces have to be joined.
  const std::string big(20'000, 'x');
  const std::string text = "a\n" + big + "\nb\nend";
  const fs::path plain = temp.home() / "log.jsonl";
  const fs::path packed = temp.home() / "log.jsonl.zst";
  write_file(plain, text);
  write_file(packed, corpus::zstd(text));
  for (const fs::path& path : {plain, packed}) {
    // Offset 2 skips "a" and its line feed. In the compressed file it refers to the decompressed
    // text, so both files must give the same lines.
    auto opened = open(path, 2);
    ASSERT_TRUE(opened);
    auto& reader = std::get<LineReader>(*opened);
    EXPECT_EQ(reader.next(), big + "\n");
    EXPECT_EQ(reader.next(), "b\n");
    // The last text has no line feed and is held back as unfinished. That is a normal end, not a
    // failure.
    EXPECT_EQ(reader.next(), std::nullopt);
    EXPECT_FALSE(reader.failed());
    // One byte past the end yields Shorter instead of an error; this is how a scan learns that a
    // log must be counted from the start.
    auto beyond = open(path, text.size() + 1);
    ASSERT_TRUE(beyond);
    EXPECT_TRUE(std::holds_alternative<Shorter>(*beyond));
  }
  const fs::path pipe = temp.home() / "pipe.jsonl";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Opening a pipe for reading normally blocks until something opens it for writing, so a pipe
  // among the logs could hang the scan.
  EXPECT_FALSE(open(pipe, 0));
  write_file(temp.home() / "bad.jsonl.zst", "not zstd at all");
  // Reaching offset 5 means decompressing first, so the bad data already shows on opening.
  auto bad = open(temp.home() / "bad.jsonl.zst", 5);
  EXPECT_FALSE(bad);
}

}  // namespace
}  // namespace quorvel::token_usage
