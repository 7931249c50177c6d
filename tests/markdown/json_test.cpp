/*
 * Checks how JSON inside chat messages is found, reindented and shown as code. pretty lays out one
 * JSON text or refuses it, fence_payloads rewrites a message so that payloads in plain text stand
 * in json fences, and parse_chat gives the tree with both applied. parse_chat_document also
 * returns the rewritten text, which the node ranges refer to.
 */
#include "markdown/json.h"

#include <gtest/gtest.h>

#include "markdown/dump.h"

namespace quorvel::markdown::json {
namespace {

using testing::dump;

TEST(MarkdownJson, PrettyReindentsWithoutRebuilding) {
  // Repair does not rescue everything: a plain quote inside a typographic pair, or a backslash
  // before a typographic quote, is still refused. So is a lone string, because the outermost value
  // must be an object or array.
  const struct {
    const char* in;
    const char* out;  // nullptr: not JSON
  } cases[] = {
      {R"({"b": 1, "a": [1, 2], "c": {}})",
       "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    2\n  ],\n  \"c\": {}\n}"},
      {"[ 1 , 2 ,3 ]", "[\n  1,\n  2,\n  3\n]"},
      {R"({"n": 1.50e+10, "s": "\u00e9 \"q\" {[,:]}"})",
       "{\n  \"n\": 1.50e+10,\n  \"s\": \"\\u00e9 \\\"q\\\" {[,:]}\"\n}"},
      {"  [ [ ] , { } ]  ", "[\n  [],\n  {}\n]"},
      // Typographic quotes and non-breaking spaces are repaired.
      {"{\u201Ckey\u201D:\u00A0\u201Cva\"lue\u201D}", nullptr},
      {"{\u201Ckey\u201D:\u00A0\u201Cvalue\u201D,\u202F\u201Cn\u201D: 2}",
       "{\n  \"key\": \"value\",\n  \"n\": 2\n}"},
      {"{\u201Cq\u201D: \u201Csaid \\\u201D hi\u201D}", nullptr},
      {"{\"a\": 1", nullptr},
      {"[word] and more", nullptr},
      {"\"just a string\"", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = pretty(c.in);
    if (c.out == nullptr)
      EXPECT_FALSE(got) << c.in << " gave " << got.value_or("");
    else
      EXPECT_EQ(got.value_or("<none>"), c.out) << c.in;
  }
}

TEST(MarkdownJson, PayloadsInPlainTextBecomeFences) {
  // A payload is left alone when it touches a word before it, is empty, or sits in a list, quote,
  // heading, code, emphasis or table. The fence must be longer than any run of backticks inside:
  // five in the string give a fence of six.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"(Data: {"b": 1, "a": [1, 2], "c": {}})",
       "Data: \n\n```json\n{\n  \"b\": 1,\n  \"a\": [\n    1,\n    2\n  ],\n  \"c\": "
       "{}\n}\n```\n\n"},
      {"{\u201Ck\u201D: \u201Cv\u201D}", "\n\n```json\n{\n  \"k\": \"v\"\n}\n```\n\n"},
      {"word{\"a\":1}", "word{\"a\":1}"},
      {"empty [] and {} stay", "empty [] and {} stay"},
      {"[link](https://x) {\"a\":1} tail",
       "[link](https://x) \n\n```json\n{\n  \"a\": 1\n}\n```\n\n tail"},
      {"[a] text", "[a] text"},
      {"open {\"a\": 1 and the rest", "open {\"a\": 1 and the rest"},
      {"- {\"in\": \"list\"}", "- {\"in\": \"list\"}"},
      {"> {\"in\": \"quote\"}", "> {\"in\": \"quote\"}"},
      {"# {\"in\": 1}", "# {\"in\": 1}"},
      {"`{\"in\": 1}` *{\"in\": 2}*", "`{\"in\": 1}` *{\"in\": 2}*"},
      {"| {\"a\":1} |\n|---|\n| x |", "| {\"a\":1} |\n|---|\n| x |"},
      {"é\u3000{\"w\":1}", "é\u3000\n\n```json\n{\n  \"w\": 1\n}\n```\n\n"},
      {"x: [\"`````\"]", "x: \n\n``````json\n[\n  \"`````\"\n]\n``````\n\n"},
      {"é [a](b)\r\n{\"c\":1}", "é [a](b)\r\n\n\n```json\n{\n  \"c\": 1\n}\n```\n\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fence_payloads(c.in), c.out) << c.in;
}

TEST(MarkdownJson, ParseChatReindentsJsonCodeBlocks) {
  // Valid JSON in a block with no language, or in an indented one, is relabelled json and loses
  // its final line feed. Text that is not JSON, and jsonc, keep theirs. The trees are raw strings,
  // so \n is the two characters that dump writes for a line feed.
  const struct {
    const char* in;
    const char* tree;
  } cases[] = {
      {"```JSON\n{\"a\":[1]}\n```", R"(CodeBlock"json"{"{\n  "a": [\n    1\n  ]\n}"})"},
      {"```\n[1,2]\n```", R"(CodeBlock"json"{"[\n  1,\n  2\n]"})"},
      {"    {\"i\": true}", R"(CodeBlock"json"{"{\n  "i": true\n}"})"},
      {"```jsonc\n{\"a\":1}\n```", R"(CodeBlock"jsonc"{"{"a":1}\n"})"},
      {"```json\nnot json\n```", R"(CodeBlock"json"{"not json\n"})"},
      {"Label: [1, 2]", R"(Paragraph{"Label:"} CodeBlock"json"{"[\n  1,\n  2\n]"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dump(parse_chat(c.in)), c.tree) << c.in;
  EXPECT_TRUE(parse_chat("").empty());
}

TEST(MarkdownJson, RangesOfTheChatTreePointIntoItsRewrittenText) {
  const Document doc = parse_chat_document("é: {\"a\":1} then [l](u)");
  const Node* link = testing::find(doc.nodes, TagKind::Link);
  ASSERT_NE(link, nullptr);
  // The fence added for the payload moves the link, so its range fits doc.source and not the
  // string passed in.
  EXPECT_EQ(doc.source.substr(link->source.start, link->source.size()), "[l](u)");
}

}  // namespace
}  // namespace quorvel::markdown::json
