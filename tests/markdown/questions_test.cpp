/*
 * Checks when a reply counts as asking the reader to choose, and what is taken from it: the
 * question, its options with their descriptions, and the stretch of source text they cover. One
 * test takes well-formed replies apart, the other lists near misses that must give nothing.
 */
#include "markdown/questions.h"

#include <gtest/gtest.h>

namespace quorvel::markdown::questions {
namespace {

TEST(ChoiceQuestion, FindsTheOneQuestionWithItsAnswers) {
  const std::string text =
      "I looked at the build.\n\nWhich database should we use?\n\n- Postgres\n- SQLite - "
      "embedded\n- MySQL \u2014 popular\n\nThanks.";
  const auto found = choice_question(text);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->question, "Which database should we use?");
  EXPECT_EQ(found->options, (std::vector<ChoiceOption>{
                                {"Postgres", ""}, {"SQLite", "embedded"}, {"MySQL", "popular"}}));
  // The range runs from the question through the line feed of the last item; the introduction and
  // the closing thanks stay outside.
  EXPECT_EQ(text.substr(found->start, found->end - found->start),
            "Which database should we use?\n\n- Postgres\n- SQLite - embedded\n- MySQL \u2014 "
            "popular\n");

  // A heading can be the question too. The bold part becomes the label and the rest the
  // description, without the full stop between them.
  const auto bold = choice_question(
      "## Next step?\n\n1. **Ship it**. Release today.\n2. **Wait** for the review\n");
  ASSERT_TRUE(bold);
  EXPECT_EQ(bold->question, "Next step?");
  EXPECT_EQ(bold->options,
            (std::vector<ChoiceOption>{{"Ship it", "Release today."}, {"Wait", "for the review"}}));
}

TEST(ChoiceQuestion, NeedsExactlyOneWellFormedQuestion) {
  const std::vector<std::pair<const char*, std::string>> none{
      {"no question mark", "Pick one:\n\n- a\n- b\n"},
      {"one item", "Which?\n\n- a\n"},
      {"nine items", "Which?\n\n- 1\n- 2\n- 3\n- 4\n- 5\n- 6\n- 7\n- 8\n- 9\n"},
      {"nested list", "Which?\n\n- a\n  - inner\n- b\n"},
      {"task list", "Which?\n\n- [ ] a\n- [ ] b\n"},
      {"two questions", "Which?\n\n- a\n- b\n\nAnd which?\n\n- c\n- d\n"},
      {"quote without a mark", "> Which?\n>\n> - a\n> - b\n"},
      {"empty item", "Which?\n\n- **  **\n- b\n"},
  };
  for (const auto& [name, text] : none)
    EXPECT_FALSE(choice_question(text)) << name;

  // The same quoted shape is refused above; the "Q1:" or the question mark sign makes the
  // difference, and "Q1:" stays in the question.
  const auto quoted = choice_question("> Q1: Which port?\n>\n> - 80\n> - 443\n");
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->question, "Q1: Which port?");
  EXPECT_TRUE(choice_question("> \u2753 Which port?\n>\n> - 80\n> - 443\n"));
}

}  // namespace
}  // namespace quorvel::markdown::questions
