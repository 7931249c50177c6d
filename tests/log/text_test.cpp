/*
 * Tests the helpers that get plain text, commands, times and ids out of log content. Each helper
 * is called on its own, so the tests can run in any order. The table-driven ones print the failing
 * input, and a new case is just one more row. Where a helper returns an optional, nullopt means
 * that the input didn't have the required form, which is not the same as an empty string.
 */
#include "log/text.h"

#include <gtest/gtest.h>

#include "json/document.h"
#include "log/log.h"

namespace quorvel::log {
namespace {

TEST(LogText, TextContent) {
  struct Case {
    const char* value;
    std::string text;
  };
  // Text parts of an array are joined with a line feed, and a part needs no type. Parts without a
  // string under text are passed over, as are loose strings, and a bare object gives an empty
  // string.
  const std::vector<Case> cases = {
      {R"("plain")", "plain"},
      {R"([{"type":"text","text":"one"},{"type":"image"},{"text":"three"}])", "one\nthree"},
      {R"([{"text":5},"loose",{"text":"x"}])", "x"},
      {R"({"text":"object"})", ""},
      {"null", ""},
  };
  for (const auto& c : cases) {
    auto document = json::Document::parse(c.value);
    ASSERT_TRUE(document);
    EXPECT_EQ(text_content(document->root()), c.text) << c.value;
  }
}

TEST(LogText, Tag) {
  EXPECT_EQ(tag("<a><status> done </status></a>", "status"), "done");
  // A blank value counts as no value, just like a tag that is never closed.
  EXPECT_EQ(tag("<status>   </status>", "status"), std::nullopt);
  EXPECT_EQ(tag("<status>open", "status"), std::nullopt);
  EXPECT_EQ(tag("</status><status>x</status>", "status"), "x");
}

TEST(LogText, CommandText) {
  struct Case {
    const char* text;
    std::optional<std::string> command;
  };
  // The tags may come in any order, and the last name wins. The whole text must consist of such
  // tags: trailing words, a bare slash or a space in the name make it no command.
  const std::vector<Case> cases = {
      {"<command-name>/review</command-name>\n<command-message>review</command-message>\n"
       "<command-args>a b</command-args>",
       "/review a b"},
      {"<command-message>m</command-message><command-name>/x</command-name>", "/x"},
      {"<command-name>/x</command-name><command-name>/y</command-name>", "/y"},
      {"<command-name>/</command-name>", std::nullopt},
      {"<command-name>/a b</command-name>", std::nullopt},
      {"<command-name>/x</command-name> trailing", std::nullopt},
      {"<command-name>/x", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(command_text(c.text), c.command) << c.text;
}

TEST(LogText, PastedAndLocalOutput) {
  EXPECT_EQ(unwrap_pasted("no wrapper"), std::nullopt);
  // The closing tag repeats the id, and a different one doesn't close the wrapper.
  EXPECT_EQ(unwrap_pasted("<pasted_content id=\"1\">\nx\n</pasted_content id=\"2\">"),
            std::nullopt);
  EXPECT_EQ(unwrap_pasted(" <pasted_content id=\"7\">\n\ncode\n</pasted_content id=\"7\"> tail "),
            "code tail");
  EXPECT_EQ(local_command_output("<local-command-stderr>boom</local-command-stderr>"), "boom");
  // A command without output is still a match, hence the empty string.
  EXPECT_EQ(local_command_output("<local-command-stdout></local-command-stdout>"), "");
  EXPECT_EQ(local_command_output("x<local-command-stdout>y</local-command-stdout>"), std::nullopt);
}

TEST(LogText, StampedTime) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> time;
  };
  // Results are UTC milliseconds: 03:05 PM at UTC+1 is 14:05 UTC, and 12:05 AM at UTC-5:30 is
  // 05:35 UTC. The weekday must fit the date, so Tuesday fails for 2 March 2026.
  const std::vector<Case> cases = {
      {"<timestamp>Monday, Mar 2, 2026, 03:05 PM (UTC+1:00)</timestamp>", 1772460300000},
      {"x <timestamp>Monday, Mar  2, 2026, 3:05 PM (UTC+01:00)</timestamp>", 1772460300000},
      {"<timestamp>Monday, Mar 2, 2026, 12:05 AM (UTC-5:30)</timestamp>", 1772429700000},
      {"<timestamp>Monday, Mar 2, 2026, 03:05 PM (UTC+0100)</timestamp>", std::nullopt},
      {"<timestamp>Tuesday, Mar 2, 2026, 03:05 PM (UTC+1:00)</timestamp>", std::nullopt},
      {"<timestamp>Monday, Mar 2, 2026, 03:05 PM (UTC+:00)</timestamp>", std::nullopt},
      {"<timestamp>Monday, Mar 2, 2026, 03:05 PM</timestamp>", std::nullopt},
      {"Monday, Mar 2, 2026, 03:05 PM (UTC+1:00)", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(stamped_time(c.text), c.time) << c.text;
}

TEST(LogText, Uuid) {
  EXPECT_TRUE(is_uuid("3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b"));
  EXPECT_TRUE(is_uuid("3F2B8C1E9A4D4E6F8B7A1C2D3E4F5A6B"));
  // The last group is one digit short, leaving 31 of the 32 hex digits.
  EXPECT_FALSE(is_uuid("3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6"));
  EXPECT_FALSE(is_uuid("../../etc/passwd"));
  EXPECT_FALSE(is_uuid(""));
}

}  // namespace
}  // namespace quorvel::log
