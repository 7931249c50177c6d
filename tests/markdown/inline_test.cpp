/*
 * Checks how inline markdown is flattened into one text plus styled ranges over it, and how whole
 * messages become searchable strings. flatten parses a snippet and collects its first block, and
 * pieces prints the resulting spans so that a case can compare text, styles and links in one
 * string. The search tests go through searchable_blocks instead, which takes the message itself.
 */
#include "markdown/inline.h"

#include <gtest/gtest.h>

#include "markdown/parse.h"

namespace quorvel::markdown {
namespace {

// The markdown must give at least one node, or at(0) throws. files is set before collect, which
// builds the spans.
Inline flatten(std::string_view markdown, bool files = false) {
  const auto nodes = parse::document(markdown);
  Inline out;
  out.files = files;
  // The first block's inline content.
  out.collect(nodes.at(0).kind == NodeKind::Element && !nodes[0].tag.is_inline()
                  ? std::span<const Node>(nodes[0].children)
                  : std::span<const Node>(nodes));
  return out;
}

// Writes each span as its text, then the flags in the fixed order b, i, s, c, then the link. The
// separating space is added to the text's own, so bold "bold " prints as "[bold  b]" with two
// spaces.
std::string pieces(const Inline& in) {
  std::string out;
  for (const Span& s : in.spans) {
    out += "[" + in.text.substr(s.range.start, s.range.size());
    if (s.style.bold)
      out += " b";
    if (s.style.italic)
      out += " i";
    if (s.style.strikethrough)
      out += " s";
    if (s.style.code)
      out += " c";
    if (s.style.link)
      out += " -> " + *s.style.link;
    out += "]";
  }
  return out;
}

TEST(MarkdownInline, FlattensRunsWithTheirStyles) {
  // A bare address is linked without its final full stop, and its host is lowercased in the link
  // but not in the text. Code is not searched for web addresses, though it takes the link around
  // it. A relative or ftp target loses its link and keeps its text.
  const struct {
    const char* markdown;
    bool files;
    const char* runs;
  } cases[] = {
      {"a  \nb", false, "[a][\n][b]"},
      {"see https://Example.COM.", false, "[see ][https://Example.COM -> https://example.com/][.]"},
      {"**bold [link](https://x.org/a)** ~~s~~ *i*", false,
       "[bold  b][link b -> https://x.org/a][ ][s s][ ][i i]"},
      {"[outer `https://inner.com`](https://o.com)", false,
       "[outer  -> https://o.com/][https://inner.com c -> https://o.com/]"},
      {"`https://in.code` [rel](docs/x.md)", false, "[https://in.code c][ ][rel]"},
      {"`/src/main.rs:12:4` and [f](/tmp/a.txt)", true,
       "[/src/main.rs:12:4 c -> file:///src/main.rs][ and ][f -> file:///tmp/a.txt]"},
      {"`/src/main.rs:12` no files", false, "[/src/main.rs:12 c][ no files]"},
      {"![alt](https://img.example/p.png)", false, "[alt -> https://img.example/p.png]"},
      {"[nothing](ftp://x.org)", false, "[nothing]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pieces(flatten(c.markdown, c.files)), c.runs) << c.markdown;
}

TEST(MarkdownInline, TasksFlattenToCheckBoxes) {
  const auto nodes = parse::document("- [x] done\n- [ ] open");
  Inline first, second;
  // The list is tight, so the item's children are the inline nodes themselves, with no paragraph
  // between.
  first.collect(nodes[0].children[0].children);
  second.collect(nodes[0].children[1].children);
  EXPECT_EQ(first.text, "\u2611 done");
  EXPECT_EQ(second.text, "\u2610 open");
}

TEST(MarkdownInline, AppendSkipsEmptyPiecesAndKeepsNeighboursApart) {
  Inline in;
  in.append("", {});
  in.append("a", {});
  in.append("b", {});
  // Pieces of equal style are not merged, and the empty one leaves no span, so "b" is the second
  // span at {1, 2}.
  ASSERT_EQ(in.spans.size(), 2u);
  EXPECT_EQ(in.spans[1].range, (Range{1, 2}));
}

TEST(MarkdownSearch, OneBlockPerParagraphCellItemAndFence) {
  const std::string message =
      "# Title\n\npara *one* [l](https://x)\n\n---\n\n- item a\n  - nested\n\n"
      "| h1 | h2 |\n|---|---|\n| c1 | c2 |\n\n```sh\nls -la\n```\n\n> quoted";
  // The rule gives no block, and a nested item is a block of its own, not part of its parent. The
  // code keeps its final line feed here.
  EXPECT_EQ(searchable_blocks(message),
            (std::vector<std::string>{"Title", "para one l", "item a", "nested", "h1", "h2", "c1",
                                      "c2", "ls -la\n", "quoted"}));
  EXPECT_TRUE(searchable_blocks("---").empty());
  EXPECT_TRUE(searchable_blocks("").empty());
}

TEST(MarkdownSearch, SeesJsonAsItIsShown) {
  EXPECT_EQ(searchable_blocks("Result: {\"a\":1}"),
            (std::vector<std::string>{"Result:", "{\n  \"a\": 1\n}"}));
}

}  // namespace
}  // namespace quorvel::markdown
