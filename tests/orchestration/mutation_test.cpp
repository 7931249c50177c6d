/*
 * Feeds damaged, spliced and oversized messages to the block, report, control, plan, recovery and
 * chat readers. Their results are mostly thrown away: what counts is that they return, that a
 * block's body consists of lines from the input, and that the time does not grow out of proportion
 * to the length. Both tests go through read_everything(), so a new reader added there is covered
 * by the two of them.
 */
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orchestration/blocks.h"
#include "orchestration/display.h"
#include "orchestration/lines.h"
#include "orchestration/plan/plan.h"
#include "support/growth.h"

namespace quorvel::orchestration {
namespace {

// Valid messages in different forms, among them Windows line ends, an emoji and a bare object, so
// that cuts fall in varied places. The list is built on the first call and shared, which keeps the
// references handed out valid.
const std::vector<std::string>& examples() {
  static const std::vector<std::string> all{
      "Done.\n```quorvel-result\n{\"status\": \"completed\", \"summary\": \"Parser added.\", "
      "\"changed_files\": [\"a.cpp\"], \"checks\": [\"ctest\"]}\n```\n",
      "{\"status\": \"blocked\", \"summary\": \"No access.\", \"changed_files\": [], \"checks\": "
      "[]}",
      "Result: Blocked\r\nSummary: It broke.\r\nChanges: None.\r\nChecks: - ran ctest\r\n",
      "Stopping.\n```quorvel-control\n{\"action\": \"stop\", \"task\": 2}\n```\n",
      "```quorvel-recovery\n{\"messages\": [{\"task\": 1, \"message\": \"Use the "
      "fixture.\"}]}\n```",
      "```quorvel-plan\n{\"goal\": \"G\", \"tasks\": [{\"title\": \"T\", \"instructions\": \"I\", "
      "\"skill\": \"fw-build\", \"depends_on\": []}]}\n```\n",
      "Goal: Ship 🙂\n\n| # | Task | Skill | Depends on | Estimate |\n|---|---|---|---|---|\n"
      "| 1 | [A](http://a) | fw-build | Independent | ~30m |\n| 2 | B | fw-lab | 1 | 2h |\n\n"
      "1. Build A\n   carefully.\n2. Build B\n",
      "Goal: x\n\n| # | Task | Skill | Depends on | Estimate | Instructions |\n|-|-|-|-|-|-|\n"
      "| 1 | T | fw-review | Independent | 1h | `do` it |\n\n```quorvel-next\n{\"prompt\": "
      "\"Go\"}\n```",
      "⏱ 40% · ~6m left · Fixing\nquorvel-result\n[\"completed\", \"s\", [], []]",
  };
  return all;
}

void read_everything(const std::string& text) {
  for (const std::string_view name :
       {"quorvel-result", "quorvel-plan", "quorvel-control", "quorvel-recovery"}) {
    const Reading<std::string> body = block(text, name);
    if (body && *body) {
      const std::vector<std::string_view> input = lines(text);
      // The reader may drop lines but not invent, join or alter them. Comparing line by line
      // instead of searching for the body as a whole leaves line ends out of it.
      for (const std::string_view line : lines(**body))
        ASSERT_NE(std::find(input.begin(), input.end(), line), input.end()) << text;
    }
  }
  (void)report(text);
  (void)control(text);
  (void)proposal(text);
  (void)recovery(text);
  (void)plan::parse(text);
  (void)chat_text(text);
}

TEST(Readers, SurviveCutRepeatedAndSplicedMessages) {
  // The fixed seed makes a failing round repeat on the next run with the same standard library.
  // Distributions may draw differently in another one.
  std::mt19937 random(20261227);
  const auto& all = examples();
  // The upper bound is included. Indexes therefore pass size() - 1, while cut positions pass
  // size(), where substr() is still valid and gives an empty string.
  const auto pick = [&](std::size_t size) {
    return std::uniform_int_distribution<std::size_t>(0, size)(random);
  };
  for (int round = 0; round < 3000; ++round) {
    const std::string& a = all[pick(all.size() - 1)];
    const std::string& b = all[pick(all.size() - 1)];
    std::string text;
    // Four kinds of damage take turns, 750 rounds each: a lost end, a lost beginning, a piece of
    // one message inside another, and a repeated piece in front of a whole message.
    switch (round % 4) {
      case 0:
        text = a.substr(0, pick(a.size()));
        break;
      case 1:
        text = a.substr(pick(a.size()));
        break;
      case 2: {
        const std::size_t at = pick(a.size());
        text = a.substr(0, at) + b.substr(pick(b.size())) + a.substr(at);
        break;
      }
      default: {
        const std::size_t from = pick(a.size());
        const std::string piece = a.substr(from, pick(a.size() - from));
        // The limit is drawn anew at each check, giving between one and six copies.
        for (int i = 0; i < 1 + static_cast<int>(pick(5)); ++i)
          text += piece;
        text += b;
        break;
      }
    }
    read_everything(text);
    // A failed ASSERT in read_everything() returns only from that function, so the loop has to
    // stop itself.
    if (HasFatalFailure())
      return;
  }
}

TEST(Readers, DeepHugeAndBinaryMessagesCostTimeLinearInTheirLength) {
  struct Case {
    const char* name;
    // A plain function pointer, which is why the makers below are lambdas without captures.
    std::string (*make)(std::size_t n);
  };
  const std::vector<Case> cases{
      {"deep json",
       [](std::size_t n) {
         return "```quorvel-plan\n" + std::string(n, '[') + "\n```\n" + "```quorvel-recovery\n" +
                std::string(n, '{') + "\n```";
       }},
      {"open fences",
       [](std::size_t n) {
         std::string s;
         // An opening line has 18 bytes, so n / 20 of them come close to n: 1000 lines and 18000
         // bytes for n = 20000. A reader that searched for an end from each opening would take
         // quadratic time.
         for (std::size_t i = 0; i < n / 20; ++i)
           s += "```quorvel-result\n";
         return s;
       }},
      {"many result lines",
       [](std::size_t n) {
         std::string s;
         for (std::size_t i = 0; i < n / 20; ++i)
           s += "Result: Completed\nSummary: s\n";
         return s;
       }},
      {"long table",
       [](std::size_t n) {
         std::string s =
             "Goal: G\n\n| # | Task | Skill | Depends on | Instructions |\n|-|-|-|-|-|\n";
         // A row is about 40 bytes long. For n = 20000 that makes 500 rows, far more than the 20
         // tasks a plan may have, so refusing a long table has to be cheap too.
         for (std::size_t i = 1; i <= n / 40; ++i)
           s += "| " + std::to_string(i) + " | T | fw-build | Independent | I |\n";
         return s;
       }},
      {"binary",
       [](std::size_t n) {
         std::string s(n, '\0');
         // Seeded afresh on each call, so a longer text begins with the same bytes as a shorter
         // one and the two sizes are comparable.
         std::mt19937 random(7);
         for (char& c : s)
           c = static_cast<char>(random());
         return s;
       }},
  };
  for (const Case& test : cases) {
    const double ratio = testing::growth(test.make, read_everything, 20'000, 3);
    EXPECT_LT(ratio, 9.0) << test.name;
  }
}

}  // namespace
}  // namespace quorvel::orchestration
