/*
 * Covers the suggested next prompt that a message may carry in a fenced quorvel-next block at its
 * end. Finding the block, cutting it from the text and reading its JSON are separate steps, and
 * the first is more lenient than the last: a block can be hidden from the reader and still offer
 * no prompt. The final test checks the JSON written for a question's options.
 */
#include "suggestions/suggestions.h"

#include <string>

#include <gtest/gtest.h>

#include "markdown/questions.h"

namespace quorvel::suggestions {
namespace {

std::string with_block(std::string_view body) {
  return "Done.\n\n```quorvel-next\n" + std::string(body) + "\n```\n";
}

TEST(Suggestions, CutsTheBlockThatEndsTheMessage) {
  const std::string message =
      "Reply text.\r\n\r\n```quorvel-next\n{\"prompt\": \"Run the tests\"}\n```  \n\n";
  const auto range = block(message);
  ASSERT_TRUE(range);
  // The range takes in the spaces after the closing fence but not the line breaks that follow.
  EXPECT_EQ(message.substr(range->start, range->size()),
            "```quorvel-next\n{\"prompt\": \"Run the tests\"}\n```  ");
  // The line breaks before the block go as well, both the CRLF pairs and the blank line they form.
  EXPECT_EQ(without_block(message), "Reply text.");
  EXPECT_EQ(prompt(message), "Run the tests");

  // In a list item or a block quote at the end it still counts.
  EXPECT_EQ(prompt("- a\n\n  ```quorvel-next\n  {\"prompt\": \"x\"}\n  ```"), "x");
  EXPECT_EQ(prompt("> ```quorvel-next\n> [\"y\"]\n> ```"), std::nullopt);  // found, body not JSON
  EXPECT_TRUE(block("> ```quorvel-next\n> [\"y\"]\n> ```"));
}

TEST(Suggestions, OnlyTheLastBlockAtTheEndCounts) {
  // A sentence after the block means it no longer ends the message, so the text stays whole.
  const std::string followed = with_block("{\"prompt\": \"x\"}") + "One more sentence.";
  EXPECT_FALSE(block(followed));
  EXPECT_EQ(without_block(followed), followed);

  const std::string two = "a\n\n```quorvel-next\n{\"prompt\": \"first\"}\n```\n\nb\n\n" +
                          std::string("```quorvel-next\n{\"prompt\": \"second\"}\n```");
  EXPECT_EQ(prompt(two), "second");
  // The earlier block stays in the text; only the one at the end is cut.
  EXPECT_EQ(without_block(two), "a\n\n```quorvel-next\n{\"prompt\": \"first\"}\n```\n\nb");
  EXPECT_FALSE(block("no block here"));
  // Four spaces of indentation make this an indented code block in Markdown, so the backticks are
  // plain text.
  EXPECT_FALSE(block("    ```quorvel-next\n    {\"prompt\": \"indented code\"}\n    ```"));
}

TEST(Suggestions, ReadsThePromptStrictly) {
  // The limit is inclusive: 240 characters pass and 241 do not.
  const std::string at_limit(240, 'p');
  const struct {
    std::string body;
    std::optional<std::string> prompt;
  } cases[] = {
      {"{\"prompt\": \"  Write the docs  \"}", "Write the docs"},
      {"[\"Write the docs\"]", "Write the docs"},
      {"{\"prompt\": \"x\", \"why\": \"because\"}", "x"},
      {"{\"prompt\": \"" + at_limit + "\"}", at_limit},
      {"{\"prompt\": \"" + at_limit + "p\"}", std::nullopt},
      {"{\"prompt\": \"" + std::string(240, 'e') + "\u00e9\"}", std::nullopt},
      {"{\"prompt\": \"two\\nlines\"}", std::nullopt},
      {"{\"prompt\": \"bell\\u0007\"}", std::nullopt},
      {"{\"prompt\": \"   \"}", std::nullopt},
      {"{\"prompt\": \"a\", \"prompt\": \"b\"}", std::nullopt},
      {"{\"prompt\": 5}", std::nullopt},
      {"{\"other\": \"x\"}", std::nullopt},
      {"[\"a\", \"b\"]", std::nullopt},
      {"[]", std::nullopt},
      {"\"bare\"", std::nullopt},
      {"{\"prompt\": \"x\"} trailing", std::nullopt},
      {std::string(200, '[') + std::string(200, ']'), std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string message = with_block(c.body);
    // Even a body that offers nothing has to be found, so that it can be hidden.
    EXPECT_TRUE(block(message)) << c.body;
    EXPECT_EQ(prompt(message), c.prompt) << c.body;
  }
}

TEST(Suggestions, FenceFormsThatHideButOfferNothing) {
  // These are a longer fence, tildes, a space before the name, a space after it, and a fence that
  // is never closed.
  for (const char* message :
       {"````quorvel-next\n{\"prompt\": \"x\"}\n````", "~~~quorvel-next\n{\"prompt\": \"x\"}\n~~~",
        "``` quorvel-next\n{\"prompt\": \"x\"}\n```", "```quorvel-next \n{\"prompt\": \"x\"}\n```",
        "```quorvel-next\n{\"prompt\": \"x\"}"}) {
    EXPECT_TRUE(block(message)) << message;
    EXPECT_FALSE(prompt(message)) << message;
  }
  // The parser decodes entities and escapes in the info string.
  EXPECT_TRUE(block("```quorvel&#45;next\n{\"prompt\": \"x\"}\n```"));
  EXPECT_TRUE(block("~~~quorvel\\-next\n{\"prompt\": \"x\"}\n~~~"));
  // Offering a prompt needs the name spelled out on the opening line; the decoded form is enough
  // only for hiding.
  EXPECT_FALSE(prompt("```quorvel&#45;next\n{\"prompt\": \"x\"}\n```"));
  // Other text on the opening line changes the info string: no block at all.
  EXPECT_FALSE(block("```quorvel-next extra\n{\"prompt\": \"x\"}\n```"));
  // The name is compared with its case.
  EXPECT_FALSE(block("```Quorvel-Next\n{\"prompt\": \"x\"}\n```"));
}

TEST(Suggestions, ChoiceOptionsAreWrittenInOrder) {
  using markdown::questions::ChoiceOption;
  // An empty description is still written as an empty string, so each object has both keys.
  const std::vector<ChoiceOption> options = {{"Yes", "Do it"}, {"No", ""}};
  EXPECT_EQ(markdown::questions::to_json(options),
            R"([{"label":"Yes","description":"Do it"},{"label":"No","description":""}])");
  EXPECT_EQ(markdown::questions::to_json({}), "[]");
}

}  // namespace
}  // namespace quorvel::suggestions
