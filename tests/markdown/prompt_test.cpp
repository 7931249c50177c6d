#include "markdown/prompt.h"

#include <gtest/gtest.h>

#include "markdown/json.h"

namespace quorvel::markdown::prompt {
namespace {

TEST(MarkdownPrompt, FoldsToThreeLinesOfTheFirstBlock) {
  const Fold prose = fold(json::parse_chat("one\ntwo\nthree"), 14);
  EXPECT_EQ(prose, (Fold{24, 72, 72}));
  const Fold code = fold(json::parse_chat("```sh\nls\n```\nafter"), 14);
  EXPECT_EQ(code, (Fold{22, 79, 92}));
  // JSON typed as the prompt is a code block once parsed.
  EXPECT_EQ(fold(json::parse_chat("{\"a\": 1}"), 14).threshold, 92);
  EXPECT_EQ(fold({}, 11).line_height, 20);
  EXPECT_EQ(fold({}, 20).line_height, 33);

  EXPECT_FALSE(overflows(prose, 72.5f));
  EXPECT_TRUE(overflows(prose, 72.6f));
  EXPECT_TRUE(overflows(code, 93.0f));
}

}  // namespace
}  // namespace quorvel::markdown::prompt
