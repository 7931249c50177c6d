/*
 * Tests how time estimates are made from agents' messages. A progress line is parsed from message
 * text, track keeps the current one in a Live, and History combines that with past turns into an
 * Estimate, whose label is the text to show. History also sizes whole plans of tasks with
 * dependencies. Past turns go in through add, then finish is called before estimates are asked
 * for. Times and durations are in milliseconds, and the current time is passed in, so results do
 * not depend on the clock.
 */
#include "eta/eta.h"

#include <gtest/gtest.h>

namespace quorvel::eta {
namespace {

using agent::Item;
using agent::Provider;

Item user(std::string id, std::optional<Millis> at) {
  return Item{.id = std::move(id), .kind = "userMessage", .text = "go", .timestamp = at};
}
// Leaving out `done` makes a message that is still being written, which track treats differently
// from a completed one.
Item agent_message(std::string id, std::string text, std::optional<Millis> at,
                   std::optional<Millis> done = {}) {
  return Item{.id = std::move(id),
              .kind = "agentMessage",
              .text = std::move(text),
              .timestamp = at,
              .completed_at = done};
}

TEST(ProgressLines, RecognisedAndNot) {
  struct Row {
    std::string_view text;
    std::optional<ProgressLine> expected;
  };
  // Markdown marks, surrounding blanks and the emoji variation selector are tolerated, and a label
  // may itself contain the separator. The stopwatch, a percentage up to 100 and a readable time
  // followed by "left" are all required.
  const Row rows[] = {
      {"⏱ 40% · ~6m left · Fixing the failing tests",
       ProgressLine{"Fixing the failing tests", 360'000, 40}},
      {"**⏱ 40% · ~6m left · Fixing the failing tests**",
       ProgressLine{"Fixing the failing tests", 360'000, 40}},
      {"  `⏱ 5% · 1h 20m left`  ", ProgressLine{"", 4'800'000, 5}},
      {"⏱\uFE0F 100% · 30s left", ProgressLine{"", 30'000, 100}},
      {"⏱ +007% · ~2 min left · a · b", ProgressLine{"a · b", 120'000, 7}},
      {"⏱ 120% · ~6m left", std::nullopt},
      {"⏱ 40% · ~6m", std::nullopt},
      {"⏱ 40 · ~6m left", std::nullopt},
      {"⏱ 40% · ~25h left", std::nullopt},
      {"⏱ 40%", std::nullopt},
      {"40% · ~6m left", std::nullopt},
      {"⏱ 40% · ~soon left", std::nullopt},
  };
  for (const Row& row : rows)
    EXPECT_EQ(line(row.text), row.expected) << row.text;
}

TEST(ProgressLines, LastAndStrip) {
  std::string text = "Working.\r\n⏱ 10% · 5m left\nMore text\n⏱ 40% · 2m left · Tests\nDone";
  EXPECT_EQ(last(text), (ProgressLine{"Tests", 120'000, 40}));
  EXPECT_FALSE(last("No stopwatch here"));
  // The line goes together with its newline, so no blank line stays behind.
  EXPECT_EQ(strip("First\n⏱ 40% · 2m left\nLast"), "First\nLast");
  EXPECT_EQ(strip("  plain text  "), "  plain text  ");
  // Only lines that parse as progress are removed; a stopwatch alone is not enough.
  EXPECT_EQ(strip("⏱ is a stopwatch"), "⏱ is a stopwatch");
  EXPECT_EQ(strip("⏱ 40% · 2m left"), "");
}

TEST(Durations, FreeForm) {
  struct Row {
    std::string_view text;
    std::optional<Millis> expected;
  };
  // A number needs a known unit, and the total must be above zero and at most 24 hours, that limit
  // included.
  const Row rows[] = {{"1h 20m", 4'800'000}, {"1h20m", 4'800'000},      {"1.5 hours", 5'400'000},
                      {"1.5h", 5'400'000},   {"90s", 90'000},           {"1h 30m 15s", 5'415'000},
                      {"6", std::nullopt},   {"6 weeks", std::nullopt}, {"0m", std::nullopt},
                      {"25h", std::nullopt}, {"24h", 86'400'000},       {"", std::nullopt},
                      {"m", std::nullopt}};
  for (const Row& row : rows)
    EXPECT_EQ(duration(row.text), row.expected) << row.text;
}

TEST(Labels, Kinds) {
  struct Row {
    Estimate estimate;
    std::string_view label;
  };
  // Remaining and overdue times round up to whole minutes, elapsed time rounds down: 3'540'001 is
  // just past 59 minutes and shows as 1h, while 779'000 is 12.98 minutes and shows as 12m.
  const Row rows[] = {
      {{.kind = Estimate::kRemaining, .duration = 3'540'001}, "~1h left"},
      {{.kind = Estimate::kRemaining, .duration = 59'999}, "<1m left"},
      {{.kind = Estimate::kRemaining, .duration = 360'000}, "~6m left"},
      {{.kind = Estimate::kRemaining, .has_percent = true, .percent = 40, .duration = 4'800'000},
       "~1h 20m left · 40%"},
      {{.kind = Estimate::kElapsed, .duration = 59'999}, "<1m so far"},
      {{.kind = Estimate::kElapsed, .duration = 779'000}, "12m so far"},
      {{.kind = Estimate::kOver, .duration = 30'000}, "Over by 1m"},
      {{.kind = Estimate::kOver, .duration = 7'200'000}, "Over by 2h"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(row.estimate.label(), row.label);
}

TEST(Track, FollowsTheRunningTurn) {
  Live live;
  std::vector<Item> items = {user("u1", 1'000),
                             agent_message("a1", "⏱ 40% · ~6m left · Tests", 121'000)};
  track(live, true, items, 200'000);
  ASSERT_TRUE(live.start);
  EXPECT_EQ(*live.start, 1'000);
  ASSERT_TRUE(live.progress);
  // The instant comes from the message's timestamp, not from the 200'000 passed as the current
  // time.
  EXPECT_EQ(live.progress->seen, 121'000);
  EXPECT_EQ(live.progress->percent, 40);

  // The same line seen again keeps its first-seen instant.
  items[1].timestamp = 150'000;
  // Time left is counted down from `seen`, so moving it to 150'000 would restart the countdown at
  // every update.
  track(live, true, items, 210'000);
  EXPECT_EQ(live.progress->seen, 121'000);

  // A finished message ends the scan; a stopped turn clears everything.
  Live other;
  std::vector<Item> finished = {user("u1", 1'000),
                                agent_message("a1", "⏱ 40% · ~6m left", 2'000, 3'000)};
  track(other, true, finished, 5'000);
  EXPECT_FALSE(other.progress);
  track(live, false, items, 300'000);
  EXPECT_EQ(live, Live{});
}

TEST(History, AgentEstimates) {
  History history;
  // First line seen two minutes into the turn: 40% with 6 minutes left, no history.
  Live live{.start = 0,
            .progress = Progress{
                .item = "a", .seen = 120'000, .label = "", .left = 360'000, .percent = 40}};
  Estimate estimate = history.agent(Provider::Codex, live, {}, 150'000);
  // 40% in 120'000 suggests 180'000 more, against 360'000 announced. Weighting the pace by the 40%
  // done gives 0.6 * 360'000 + 0.4 * 180'000 = 288'000, less the 30'000 since the line was seen.
  EXPECT_EQ(estimate, (Estimate{.kind = Estimate::kRemaining,
                                .has_percent = true,
                                .percent = 40,
                                .duration = 288'000 - 30'000}));
  // Long past the estimate: over.
  EXPECT_EQ(history.agent(Provider::Codex, live, {}, 120'000 + 300'000).kind, Estimate::kOver);

  // Without a progress line: elapsed, until three past turns are known.
  Live plain{.start = 0, .progress = {}};
  EXPECT_EQ(history.agent(Provider::Codex, plain, {}, 60'000),
            (Estimate{.kind = Estimate::kElapsed, .duration = 60'000}));
  for (int i = 0; i < 3; ++i) {
    Millis base = i * 1'000'000;
    // A turn lasts from the user's message to the agent's completion, 600'000 here; the 10 before
    // the agent starts are included.
    std::vector<Item> turn = {user("u", base), agent_message("a", "ok", base + 10, base + 600'000)};
    history.add(Provider::Codex, turn);
  }
  history.finish();
  ASSERT_EQ(history.turns[Provider::Codex].size(), 3u);
  // Typical length 600'000 less 60'000 already spent.
  EXPECT_EQ(history.agent(Provider::Codex, plain, {}, 60'000),
            (Estimate{.kind = Estimate::kRemaining, .duration = 540'000}));
}

TEST(History, LearnsRatiosFromProgressLines) {
  History history;
  for (int i = 0; i < 3; ++i) {
    Millis base = i * 10'000'000;
    // Announced 1 minute left, took 2.
    std::vector<Item> turn = {user("u", base),
                              agent_message("a", "⏱ 50% · 1m left", base + 1'000, base + 121'000)};
    // The line appears at 1'000 and the turn ends at 121'000: 120'000 taken against 60'000
    // announced is a ratio of 2.
    history.add(Provider::Claude, turn);
  }
  history.finish();
  ASSERT_EQ(history.ratios[Provider::Claude].size(), 3u);
  EXPECT_DOUBLE_EQ(history.ratios[Provider::Claude][0].second, 2.0);
  Live live{.start = 0, .progress = Progress{.item = "a", .seen = 0, .left = 60'000, .percent = 0}};
  // At 0% and with no time passed, only the learned ratio acts: 60'000 * 2.
  EXPECT_EQ(history.agent(Provider::Claude, live, {}, 0).duration, 120'000);
}

TEST(History, Plans) {
  History history;
  // Typical size from past worker tasks when the plan gives none: three are needed.
  std::vector<Item> worker = {user("u", 0), agent_message("a", "done", 10, 300'000),
                              agent_message("b", "more", 20)};
  for (int i = 0; i < 3; ++i)
    history.add_task(worker);
  // Without a user message there is no start to measure from, so nothing is recorded.
  history.add_task(std::vector<Item>{agent_message("a", "x", 0, 5)});
  ASSERT_EQ(history.task_durations, (std::vector<Millis>{300'000, 300'000, 300'000}));
  std::vector<Task> unplanned = {Task{.status = 0}};
  // The typical 300'000 plus one minute, which the other plans below carry too.
  EXPECT_EQ(history.plan(unplanned), 360'000);
  // Emptied so that the cases below rest on planned sizes alone.
  history.task_durations.clear();

  auto pending = [](std::vector<std::size_t> deps = {}) {
    return Task{.planned = 600'000, .dependencies = std::move(deps), .status = 0};
  };
  std::vector<Task> four = {pending(), pending(), pending(), pending()};
  // Four tasks of 10 minutes take 20, so they run neither all at once nor one by one; the last
  // minute is the fixed addition.
  EXPECT_EQ(history.plan(four), 21 * 60'000);
  std::vector<Task> chain = {pending(), pending({0})};
  // Dependencies are indexes into the list, so the second task waits for the first: 10 + 10 + 1
  // minutes.
  EXPECT_EQ(history.plan(chain), 21 * 60'000);
  std::vector<Task> forward = {pending({1}), pending()};
  // A dependency on a later task gives no estimate.
  EXPECT_FALSE(history.plan(forward));
  std::vector<Task> waiting = {pending(), Task{.planned = 600'000, .status = 2}};
  // One task with status 2 withholds the estimate for the whole plan.
  EXPECT_FALSE(history.plan(waiting));
  EXPECT_FALSE(history.plan({}));
  // A running task with its worker's estimate, a finished one that sets the pace.
  std::vector<Task> mixed = {
      Task{.planned = 600'000, .measured = 1'200'000, .status = 3},
      Task{.planned = 600'000,
           .live = Estimate{.kind = Estimate::kRemaining, .duration = 300'000},
           .status = 1},
      pending()};
  // The finished task took twice its plan, so the pending one counts as 1'200'000. The running
  // one's 300'000 passes alongside and adds nothing.
  EXPECT_EQ(history.plan(mixed), 1'200'000 + 60'000);
  std::vector<Task> unsized = {Task{.status = 0}};
  // With neither a planned size nor past tasks there is nothing to go by.
  EXPECT_FALSE(history.plan(unsized));
}

}  // namespace
}  // namespace quorvel::eta
