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

// The paint's write-back: the first measurement is stored, a flip is stored, and a height that
// keeps its side of the limit asks for nothing, so a steady card stops rendering again.
TEST(MarkdownPrompt, MeasuredOverflowIsWrittenBackOnlyWhenItChanges) {
  const Fold fold{24, 72, 72};
  State state;
  struct Step {
    float height;
    std::optional<bool> written;
  };
  const std::vector<Step> steps{
      {72.0f, false},         // first paint, exactly the limit: not overflowing
      {72.4f, std::nullopt},  // under half a pixel taller: unchanged
      {96.0f, true},          // the window narrowed, the text wraps into another line
      {96.0f, std::nullopt}, {60.0f, false},  // and widened again
  };
  for (const Step& step : steps) {
    const std::optional<bool> written = measured_overflow(state, fold, step.height);
    EXPECT_EQ(written, step.written) << step.height;
    if (written)
      state.overflows = *written;
  }
}

}  // namespace
}  // namespace quorvel::markdown::prompt
