/*
 * Checks how a parsed message turns into text blocks numbered from 0, and how a selection is cut
 * out of them. A selection is two points, each a block number and an offset into that block's
 * flattened text. The selection cases start from the raw message, so their numbers hold only while
 * selected_text counts blocks as text_blocks does.
 */
#include "markdown/blocks.h"

#include <gtest/gtest.h>

#include "markdown/json.h"
#include "markdown/parse.h"
#include "markdown/selection.h"

namespace quorvel::markdown {
namespace {

// The empty table cell counts as a block and the rule does not, which makes the cell 7, the shell
// code 8 and the quote 9. Adding a block shifts the numbers used below.
const char* const kMessage =
    "# Title\n\nFirst paragraph.\n\n- item one\n  - nested\n\n"
    "| h | i |\n|---|---|\n| c |  |\n\n```sh\n$ ls -la\n```\n\n---\n\n> quoted *text*";

TEST(MarkdownBlocks, NumbersTextBlocksInDocumentOrder) {
  const auto nodes = json::parse_chat(kMessage);
  const auto blocks = text_blocks(nodes);
  std::vector<std::string> texts;
  for (const TextBlock& b : blocks) {
    EXPECT_EQ(b.number, texts.size());
    texts.push_back(b.content.text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Title", "First paragraph.", "item one", "nested", "h",
                                             "i", "c", "", "$ ls -la", "quoted text"}));
  EXPECT_TRUE(blocks[1].paragraph);
  EXPECT_FALSE(blocks[4].paragraph);  // table cells are not width-limited
  ASSERT_TRUE(blocks[8].fence);
  EXPECT_EQ(blocks[8].fence->language, "sh");
  EXPECT_EQ(run_command(blocks[8].fence->code, blocks[8].fence->language), "ls -la");
  // A second pass numbers the same way.
  EXPECT_EQ(text_blocks(nodes).back().number, blocks.back().number);
}

TEST(MarkdownBlocks, FileLinksOnlyWhenAsked) {
  const auto nodes = parse::document("open `/tmp/a.txt:3`");
  EXPECT_FALSE(text_blocks(nodes).at(0).content.spans.at(1).style.link);
  // Span 0 is "open " and span 1 the code; the link drops the ":3" that the text keeps.
  EXPECT_EQ(text_blocks(nodes, true).at(0).content.spans.at(1).style.link, "file:///tmp/a.txt");
}

TEST(MarkdownSelection, TakesTheSelectedPartOfEachBlock) {
  // For {1, 6} to {2, 4}, block 1 loses "First ", block 2 gives its first four characters, and a
  // line feed joins them.
  const struct {
    Point anchor, head;
    std::optional<std::string> text;
  } cases[] = {
      {{1, 6}, {2, 4}, "paragraph.\nitem"},
      {{2, 4}, {1, 6}, "paragraph.\nitem"},  // dragged upwards
      {{8, 2}, {8, 1000}, "ls -la"},         // an end beyond the block takes it to its end
      {{0, 0}, {1, 0}, "Title"},             // ending at offset 0 of a block takes nothing of it
      {{3, 2}, {3, 2}, std::nullopt},        // a click without movement
      {{7, 0}, {7, 0}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(selected_text(kMessage, c.anchor, c.head), c.text)
        << c.anchor.block << ":" << c.anchor.offset << "-" << c.head.block << ":" << c.head.offset;
}

TEST(MarkdownSelection, SeesJsonAsItIsShown) {
  // The payload leaves the paragraph "Data:" as block 0 and becomes block 1.
  EXPECT_EQ(selected_text("Data: {\"a\":1}", {1, 0}, {1, 100}), "{\n  \"a\": 1\n}");
}

}  // namespace
}  // namespace quorvel::markdown
