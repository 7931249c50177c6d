/*
 * Tests how a Log turns an agent's growing conversation file into items. The file-based tests
 * write whole or partial JSON lines under a temporary home, point a reader at the file and pull
 * again after changing it. They keep three outcomes apart: true when a line was parsed, false when
 * none was, and an error when the file can't be read. The Log carries its state from one pull to
 * the next, above all offset, the byte where reading goes on, so the order of writes and pulls
 * within a test matters.
 */
#include "log/log.h"

#include <sys/stat.h>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "log/fixture.h"
#include "support/temp_home.h"

namespace quorvel::log {
namespace {

using agent::Provider;
using testing::append;
using testing::line;
using testing::line_of;
using testing::reader;
using testing::Shown;
using testing::shown;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives one complete Codex line, line feed included. The timestamp is fixed, so equal arguments
// give equal bytes; some tests call this again just for the length, which tells where the next
// line starts.
std::string message(std::string_view role, std::string_view text) {
  return line_of(json::Dynamic{{"timestamp", "2026-03-07T15:05:00Z"},
                               {"type", "response_item"},
                               {"payload",
                                {{"type", "message"},
                                 {"role", role},
                                 {"content", {{{"type", "input_text"}, {"text", text}}}}}}});
}

class LogTest : public quorvel::testing::TempHomeTest {
 protected:
  // The base class holds temp and is constructed first, so temp.home() can be used here. The path
  // doesn't settle the format: later tests put Claude and Cursor records in the same file, and the
  // provider given to pull decides how they are read.
  fs::path file = temp.home() / ".codex/sessions/2026/03/07/rollout-x.jsonl";
};

TEST_F(LogTest, HalfWrittenLineWaitsForTheNextPull) {
  const std::string first = message("user", "Fix the build");
  const std::string second = message("assistant", "Done.");
  // Only 20 bytes of the second line are there, without a line feed, as when the agent is caught
  // in mid-write.
  append(file, first + second.substr(0, 20));
  Log log = reader(file);

  EXPECT_EQ(log.pull(Provider::Codex), true);
  // The offset stays at the end of the first line, not of the file. Moving past the 20 bytes would
  // leave the remainder without its beginning.
  EXPECT_EQ(log.offset, first.size());
  EXPECT_EQ(log.items.size(), 1u);

  // Nothing complete was added: no line parsed, nothing consumed.
  EXPECT_EQ(log.pull(Provider::Codex), false);
  EXPECT_EQ(log.offset, first.size());

  append(file, second.substr(20));
  EXPECT_EQ(log.pull(Provider::Codex), true);
  EXPECT_EQ(log.offset, first.size() + second.size());
  // An id is the byte offset at which the item's line starts, so the second one equals the length
  // of the first line, however many pulls it took to read.
  EXPECT_EQ(shown(log.items),
            (std::vector<Shown>{
                {"log-0", "userMessage", "Fix the build", "completed"},
                {fmt::format("log-{}", first.size()), "agentMessage", "Done.", "completed"}}));
}

TEST_F(LogTest, ShorterFileIsReadAgainFromItsStart) {
  append(file, line(R"({"type":"session_meta","payload":{"id":"t-1"}})") +
                   line(R"({"type":"turn_context","payload":{"model":"gpt-5","effort":"high"}})") +
                   message("user", "one") + message("assistant", "two") + message("user", "three"));
  Log log = reader(file);
  ASSERT_TRUE(log.pull(Provider::Codex));
  // The session and turn records set fields of the Log and add no item, so five lines give three
  // items.
  ASSERT_EQ(log.items.size(), 3u);
  // Set by hand, as no line above carries usage; it gives the reset below something to clear.
  log.context_usage = agent::ContextUsage{.used = 5};

  // Rotated: a new, shorter file takes the old one's place.
  const fs::path next = file.parent_path() / "next.jsonl";
  append(next, message("user", "fresh start"));
  // The new file's single line is shorter than what was already consumed, so the old offset points
  // past its end.
  fs::rename(next, file);

  EXPECT_EQ(log.pull(Provider::Codex), true);
  EXPECT_EQ(shown(log.items),
            (std::vector<Shown>{{"log-0", "userMessage", "fresh start", "completed"}}));
  EXPECT_EQ(log.context_usage, std::nullopt);
  // What the agent said about itself stays until the new file says otherwise.
  EXPECT_EQ(log.thread_id, "t-1");
  EXPECT_EQ(log.model, "gpt-5");
  EXPECT_EQ(log.effort, "high");
}

TEST_F(LogTest, LongerFileInItsPlaceIsReadFromItsStart) {
  append(file, message("user", "one"));
  Log log = reader(file);
  ASSERT_TRUE(log.pull(Provider::Codex));

  // This file is longer than the old one, so by size alone it looks like an append. Reading on
  // from the old offset would start in the middle of the first new line.
  const fs::path next = file.parent_path() / "next.jsonl";
  append(next, message("user", "a longer first message") + message("assistant", "and more"));
  fs::rename(next, file);
  EXPECT_EQ(log.pull(Provider::Codex), true);
  EXPECT_EQ(
      shown(log.items),
      (std::vector<Shown>{{"log-0", "userMessage", "a longer first message", "completed"},
                          {fmt::format("log-{}", message("user", "a longer first message").size()),
                           "agentMessage", "and more", "completed"}}));
}

TEST_F(LogTest, TruncatedAndRewrittenLinesKeepTheirIds) {
  const std::string first = message("user", "one");
  const std::string second = message("assistant", "two");
  append(file, first + second);
  Log log = reader(file);
  ASSERT_TRUE(log.pull(Provider::Codex));
  const auto before = log.items;

  fs::resize_file(file, 0);
  append(file, first.substr(0, 10));
  // False says that no line was parsed, yet this pull did change the Log: the file had become
  // shorter than the offset, so the old items were dropped.
  EXPECT_EQ(log.pull(Provider::Codex), false);
  EXPECT_TRUE(log.items.empty());
  append(file, first.substr(10) + second);
  EXPECT_EQ(log.pull(Provider::Codex), true);
  // Ids follow from byte offsets, so the same bytes in the same places give equal items even after
  // a restart from zero.
  EXPECT_EQ(log.items, before);
}

TEST_F(LogTest, LineThatIsNotJsonIsSkippedOnce) {
  append(file, "{not json\n" + message("user", "after"));
  Log log = reader(file);
  EXPECT_EQ(log.pull(Provider::Codex), true);
  EXPECT_EQ(log.items.size(), 1u);
  // The bad line is 9 characters and a line feed, so the message behind it starts at byte 10.
  // Skipped bytes still count.
  EXPECT_EQ(log.items[0].id, "log-10");
  EXPECT_EQ(log.pull(Provider::Codex), false);
  EXPECT_EQ(log.items.size(), 1u);
}

TEST_F(LogTest, OverLongLineIsSkippedAndReportedOnce) {
  // A line of 9 MiB (more than a pull may read), still being written when first seen.
  const std::string huge =
      R"({"type":"response_item","payload":{"type":"message","role":"user","content":")" +
      std::string(9 * 1024 * 1024, 'x');
  append(file, message("user", "before") + huge);
  Log log = reader(file);

  // The 8 MiB of this pull begin at the short line, so they can't cover 8 MiB of the long one. The
  // pull takes the short line and raises no notice yet.
  EXPECT_EQ(log.pull(Provider::Codex), true);
  EXPECT_EQ(log.items.size(), 1u);
  EXPECT_TRUE(log.take_notices().empty());

  // The pull that finds no line feed within its 8 MiB gives up on the line.
  EXPECT_EQ(log.pull(Provider::Codex), false);
  // Taking the notices also removes them, which is why the check at the end of this test finds
  // none. As the pull itself returned false, the notice is the only sign of the skip.
  const auto notices = log.take_notices();
  ASSERT_EQ(notices.size(), 1u);
  // The byte named is where the long line starts, not where reading gave up.
  EXPECT_EQ(notices[0],
            "Skipped a line longer than 8 MiB in this agent's conversation log at byte " +
                std::to_string(message("user", "before").size()));

  // The rest of the line arrives later, then an ordinary line: reading carries on after it.
  append(file, std::string(1024, 'y') + "\"}}\n" + message("assistant", "after"));
  EXPECT_EQ(log.pull(Provider::Codex), true);
  EXPECT_EQ(log.items.size(), 2u);
  EXPECT_EQ(log.items.back().text, "after");
  // The tail of the long line is consumed up to its line feed without becoming an item, so the
  // offset reaches the end of the file.
  EXPECT_EQ(log.offset, fs::file_size(file));
  EXPECT_TRUE(log.take_notices().empty());
}

TEST_F(LogTest, LongLogIsReadInSeveralPulls) {
  // 12 MiB of ordinary lines: the first pull stops at its limit on a line boundary.
  const std::string text = message("user", std::string(1024 * 1024, 'a'));
  for (int i = 0; i < 12; ++i)
    append(file, text);
  Log log = reader(file);
  EXPECT_EQ(log.pull(Provider::Codex), true);
  // Each line is 1 MiB of text plus its JSON wrapping, so seven fit into 8 MiB and the eighth ends
  // just past it. The second pull brings the other five.
  EXPECT_EQ(log.items.size(), 7u);
  EXPECT_EQ(log.offset % text.size(), 0u);
  EXPECT_EQ(log.pull(Provider::Codex), true);
  EXPECT_EQ(log.items.size(), 12u);
  EXPECT_EQ(log.pull(Provider::Codex), false);
  // Lines read through many buffers still carry their own offsets.
  for (std::size_t i = 0; i < log.items.size(); ++i)
    EXPECT_EQ(log.items[i].id, fmt::format("log-{}", i * text.size()));
}

TEST_F(LogTest, RestoringALongLogReadsBackOnlyToTheItemsShown) {
  // A session line, then one-kilobyte messages up to `size` bytes.
  const auto write = [&](std::uint64_t size) {
    // The thread id stands only at the very start, far from the last items. A restore that works
    // from the end must still fetch it from there.
    std::string text = line(R"({"type":"session_meta","payload":{"id":"th-9"}})");
    // The running number makes each message different, so a transcript shifted by one item would
    // not compare equal.
    for (int i = 0; text.size() < size; ++i)
      text += message("user", fmt::format("{} {}", i, std::string(1000, 'a')));
    // append adds to an existing file, so the one from the previous round has to go first.
    fs::remove(file);
    append(file, text);
  };
  // Counts CPU time of the calling thread only, so waiting for the disk or for other processes
  // doesn't distort the comparison.
  const auto thread_cpu = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  std::vector<std::chrono::nanoseconds> costs;
  // Both files hold more than kItemLimit messages, so both restores end with the same number of
  // items. Only the part that needn't be read grows.
  for (const std::uint64_t size : {2 * kPullLimit, 8 * kPullLimit}) {
    write(size);
    Log restored = reader(file);
    const auto before = thread_cpu();
    ASSERT_EQ(restored.read_to_end(Provider::Codex), true);
    costs.push_back(thread_cpu() - before);

    // The same transcript as reading the whole file gives.
    Log whole = reader(file);
    // One pull stops at its limit, so these files need several; false means that no further line
    // was found.
    while (whole.pull(Provider::Codex).value()) {
    }
    EXPECT_EQ(restored.items, whole.items);
    EXPECT_EQ(restored.items.size(), kItemLimit);
    EXPECT_EQ(restored.thread_id, "th-9");
    EXPECT_EQ(restored.offset, fs::file_size(file));
  }
  // Four times the file, not four times the work.
  EXPECT_LT(costs[1].count(), 2 * costs[0].count());
}

TEST_F(LogTest, MissingPathOrFile) {
  // A Log that was never given a path has nothing new to report. That is no error, unlike a path
  // whose file is missing.
  Log none;
  EXPECT_EQ(none.pull(Provider::Codex), false);

  Log missing = reader(temp.home() / "nowhere.jsonl");
  auto pulled = missing.pull(Provider::Codex);
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().message(), "Could not read this agent's conversation log");
  EXPECT_EQ(pulled.error().chain().size(), 2u);
}

TEST_F(LogTest, PathThatIsNoRegularFileIsRefused) {
  const fs::path fifo = temp.home() / "fifo.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path link = temp.home() / "link.jsonl";
  // The link leads to the same pipe, so the refusal has to depend on what the path resolves to.
  fs::create_symlink(fifo, link);
  for (const fs::path& path : {fifo, link, temp.home()}) {
    // Declared before the future, whose thread uses it by reference. The future's destructor waits
    // for that thread, so the Log outlives it.
    Log log = reader(path);
    // Opening a pipe for reading waits for a writer: that wait must not happen.
    auto pulling = std::async(std::launch::async, [&] { return log.pull(Provider::Codex); });
    if (pulling.wait_for(5s) != std::future_status::ready) {
      // Opening the pipe for writing lets a blocked reader continue. Without it the future would
      // wait in its destructor when FAIL returns, and the run would hang instead of failing.
      std::ofstream release(fifo);
      FAIL() << path << " blocked the reader";
    }
    auto pulled = pulling.get();
    ASSERT_FALSE(pulled) << path;
    EXPECT_EQ(pulled.error().message(), "Could not read this agent's conversation log") << path;
    EXPECT_EQ(pulled.error().chain().back(), "It is not a regular file") << path;
  }
}

TEST_F(LogTest, TranscriptKeepsRunningBackgroundItemsWhenTrimmed) {
  // A Claude Code shell started in the background, then 2000 answers.
  std::string text = line(R"({"type":"assistant","uuid":"a0","message":{"content":[
          {"type":"tool_use","id":"shell","name":"Bash","input":{"command":"make watch"}}]}})") +
                     line(R"({"type":"user","uuid":"u0","message":{"content":[
          {"type":"tool_result","tool_use_id":"shell","content":"started"}]},
          "toolUseResult":{"backgroundTaskId":"b1"}})");
  for (int i = 0; i < 2000; ++i)
    text += line_of(json::Dynamic{{"type", "assistant"},
                                  {"uuid", fmt::format("a{}", i + 1)},
                                  {"message", {{"content", fmt::format("answer {}", i)}}}});
  append(file, text);
  Log log = reader(file);
  ASSERT_TRUE(log.pull(Provider::Claude));
  // The shell and 2000 answers make 2001 items, one more than trimming leaves below. The oldest is
  // still running, so it is kept.
  ASSERT_EQ(log.items.size(), 2001u);
  EXPECT_EQ(log.items.front().kind, "backgroundShell");
  EXPECT_EQ(log.items.front().status, "running");

  // Once the shell has ended it is trimmed like any other item.
  append(file, line(R"({"type":"user","uuid":"u1","isMeta":true,"message":{"content":
      "<task-notification><task-id>b1</task-id><status>completed</status></task-notification>"}})"));
  append(file, line(R"({"type":"assistant","uuid":"last","message":{"content":"last"}})"));
  ASSERT_TRUE(log.pull(Provider::Claude));
  // Untrimmed there would be 2002 items: the shell, a1 to a2000, and last. Dropping the two
  // oldest, the shell and a1, leaves 2000 with a2 in front.
  EXPECT_EQ(log.items.size(), 2000u);
  EXPECT_EQ(log.items.front().id, "a2");
  EXPECT_EQ(log.items.back().id, "last");
  // Lookups still find items after the trim moved them.
  log.result("last", "changed");
  EXPECT_EQ(log.items.back().text, "changed");
}

TEST_F(LogTest, GrokTurnEndIsReadAgainWhileItIsTheLastLine) {
  const std::string user = line(R"({"type":"user","uuid":"u1","message":{"content":"hello"}})") +
                           line(R"({"type":"assistant","uuid":"a1","message":{"content":"hi"}})");
  const std::string ended = line(R"({"type":"turn_ended","status":"success"})");
  append(file, user + ended);
  Log log = reader(file);
  EXPECT_EQ(log.pull(Provider::Cursor), true);
  EXPECT_FALSE(log.working);
  // The turn's end has been applied but not consumed: the offset stays at its first byte, ready
  // for whatever replaces it.
  EXPECT_EQ(log.offset, user.size());
  // Read again, and applied again, by every pull while nothing follows it.
  log.working = true;
  // True although the file hasn't changed, so a loop that pulls until false would not finish while
  // such a line comes last.
  EXPECT_EQ(log.pull(Provider::Cursor), true);
  EXPECT_FALSE(log.working);
  EXPECT_EQ(log.offset, user.size());

  // Grok Build replaced the line with the next turn: the new records are read.
  fs::resize_file(file, user.size());
  // Cut back to user.size(), the file still reaches the offset, and the new record begins exactly
  // where the next pull starts.
  append(file, line(R"({"type":"user","uuid":"u2","message":{"content":"again"}})"));
  EXPECT_EQ(log.pull(Provider::Cursor), true);
  EXPECT_TRUE(log.working);
  EXPECT_EQ(log.items.back().id, "u2");

  // Appended after the turn's end instead: the reader moves past the line for good.
  append(file, ended);
  ASSERT_TRUE(log.pull(Provider::Cursor));
  append(file, line(R"({"type":"user","uuid":"u3","message":{"content":"third"}})"));
  EXPECT_EQ(log.pull(Provider::Cursor), true);
  EXPECT_EQ(log.items.back().id, "u3");
  // Both lines are read in file order: the turn's end clears working, then the user's message sets
  // it again.
  EXPECT_TRUE(log.working);
  EXPECT_EQ(log.offset, fs::file_size(file));
}

TEST(LogItems, ItemAndResult) {
  Log log;
  // With neither text nor description there is nothing to show, so no item is added. The next call
  // has a description and does add one.
  log.item("a", "agentMessage", "", "", 5);
  EXPECT_TRUE(log.items.empty());
  log.item("a", "commandExecution", "", "ls", 5);
  ASSERT_EQ(log.items.size(), 1u);
  EXPECT_EQ(log.items[0].status, "completed");

  // A replacement keeps the old description and time where it has none.
  log.items[0].status = "inProgress";
  log.items[0].completed_at = 9;
  log.item("a", "commandExecution", "output", "", std::nullopt);
  EXPECT_EQ(log.items[0].description, "ls");
  EXPECT_EQ(log.items[0].timestamp, 5);
  EXPECT_EQ(log.items[0].completed_at, 9);
  // Unlike the description and the times, the status is not carried over; it returns to the value
  // a new item gets.
  EXPECT_EQ(log.items[0].status, "completed");

  log.pending_question = json::Dynamic{{"id", "q"}, {"questions", json::Dynamic::array()}};
  // A result settles the pending question only if the ids match. No item is called other or q, so
  // neither call touches the list.
  log.result("other", "x");
  EXPECT_TRUE(log.pending_question);
  log.result("q", "answer");
  EXPECT_FALSE(log.pending_question);
  EXPECT_EQ(log.items.size(), 1u);
  EXPECT_EQ(log.items[0].text, "output");
}

TEST_F(LogTest, SavedClaudeUsage) {
  auto missing = saved_claude_usage(temp.home() / "none.jsonl");
  // An unreadable file is an error, while a readable one without usage, checked next, is a success
  // that holds nullopt.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Could not read this agent's conversation log");

  const fs::path claude = temp.home() / ".claude/projects/p/s.jsonl";
  append(claude, line(R"({"type":"user","message":{"content":"hi"}})"));
  EXPECT_EQ(saved_claude_usage(claude), std::nullopt);

  // Found behind a line too long to read and across several pulls.
  append(claude, std::string(9 * 1024 * 1024, ' ') + "\n");
  append(claude, line(R"({"type":"assistant","message":{"model":"claude-sonnet-4-5-20250929",
      "usage":{"input_tokens":10,"cache_read_input_tokens":5}}})"));
  // Used tokens are the sum of plain and cached input, 10 + 5 = 15. The record states no window,
  // so that figure has to come from elsewhere, not from its usage block.
  EXPECT_EQ(saved_claude_usage(claude), (agent::ContextUsage{.used = 15, .window = 200'000}));
}

}  // namespace
}  // namespace quorvel::log
