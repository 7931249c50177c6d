#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "markdown/blocks.h"
#include "markdown/dump.h"
#include "markdown/json.h"

namespace quorvel::markdown::json {
namespace {

using testing::dump;

// A reply of every kind of block, with the places where a later line changes an earlier block:
// a paragraph that becomes a table or a heading, lists and quotes that go on past blank lines,
// HTML and indented code that do, an open fence, a reference defined after its use and a JSON
// payload that spans blank lines.
constexpr std::string_view kReply =
    "# Plan\n\nFirst we read the `config` and **check** it.\n\n"
    "| Key | Value |\n|:--|--:|\n| width | 640 |\n\n"
    "Title\n=====\n\n"
    "- one\n- two\n\n  still two\n\n- three\n  1. nested\n\n"
    "> quoted\nlazy line\n\n> second quote\n\n"
    "```cpp\nint main() {\n\n  return 0;\n}\n```\n\n"
    "    indented code\n\n    more of it\n\n"
    "<div>\nhtml\n\nstill html?\n</div>\n\n"
    "<!-- a comment\n\nthat goes on -->\n\n"
    "See [the docs][d] and [inline](https://example.com).\n\n"
    "[d]: https://example.com/docs\n\n"
    "Data: {\"a\": [1, 2],\n\n\"b\": {\"c\": true}}\n\n"
    "Para\nname | n\n--- | ---\nx | 1\n\n"
    "***\n\n"
    "1. ordered\n2. list\n\n"
    "- [x] done\n- [ ] open\n\n"
    "Line with CRLF\r\n\r\nAnd after\r\n\r\n"
    "```\nopen fence at the end\n";

// Every block kind once, then a paragraph that a table takes a line of.
constexpr std::string_view kKinds = R"(# Heading one

A paragraph with **bold**, *italic*, `code`, ~~struck~~ and a [link](https://example.com/docs).

- first item
  - [x] done task

> A quoted line with a link https://example.org.
>
> ### Quoted heading

| Left | Centre | Right |
|:-----|:------:|------:|
| a | b | c |

```python
def greet(name):
    return "hello " + name  # a comment
```

---

Last paragraph.

Intro
| a | b |
|---|---|
| 1 | 2 |
)";

// The same text blocks: numbers, contents, the nodes they stand for.
void expect_same_blocks(const std::vector<TextBlock>& got, const std::vector<TextBlock>& want,
                        std::size_t n) {
  ASSERT_EQ(got.size(), want.size()) << "prefix " << n;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].number, want[i].number) << "prefix " << n << " block " << i;
    EXPECT_EQ(got[i].content.text, want[i].content.text) << "prefix " << n << " block " << i;
    EXPECT_EQ(got[i].content.spans, want[i].content.spans) << "prefix " << n << " block " << i;
    EXPECT_EQ(got[i].fence, want[i].fence) << "prefix " << n << " block " << i;
    EXPECT_EQ(got[i].paragraph, want[i].paragraph) << "prefix " << n << " block " << i;
    ASSERT_NE(got[i].node, nullptr);
    EXPECT_EQ(*got[i].node, *want[i].node) << "prefix " << n << " block " << i;
  }
}

TEST(MarkdownStream, GrowingTextParsesAsTheWholeText) {
  // Several step sizes so that deltas end inside markers, lines and blank lines alike.
  for (const std::size_t step : {1, 7, 50, 333}) {
    for (const std::string_view reply : {kReply, kReply.substr(0, kReply.find("Data:")),
                                         kReply.substr(kReply.find("***")), kKinds}) {
      ChatState state;
      Tree nodes = parse_chat(reply.substr(0, step), state);
      std::vector<TextBlock> blocks;
      std::vector<std::size_t> starts;
      append_text_blocks(blocks, nodes, false, starts);
      std::size_t incremental = 0;
      for (std::size_t n = step;; n = std::min(n + step, reply.size())) {
        const std::string_view text = reply.substr(0, n);
        const auto first = reinterpret_cast<std::uintptr_t>(nodes.data());
        const std::size_t kept = extend_chat(nodes, state, text);
        if (kept > 0) {
          ++incremental;
          extend_text_blocks(blocks, starts, nodes, kept, first, false);
        } else {
          blocks.clear();
          starts.clear();
          append_text_blocks(blocks, nodes, false, starts);
        }

        const Tree whole = parse_chat(text);
        ASSERT_EQ(dump(nodes), dump(whole)) << "step " << step << ", prefix " << n;
        ASSERT_EQ(nodes, whole) << "step " << step << ", prefix " << n;
        expect_same_blocks(blocks, text_blocks(whole), n);
        if (n == reply.size())
          break;
      }
      if (step < 333) {
        EXPECT_GT(incremental, 0u) << "step " << step;
      }
    }
  }
}

TEST(MarkdownStream, WhatReachesBackParsesWhole) {
  const struct {
    std::string_view before;
    std::string_view added;
  } cases[] = {
      // A reference defined after its use.
      {"Intro.\n\nSee [d].\n\nMore.\n\n", "[d]: https://example.com\n"},
      // A list item's second paragraph.
      {"Intro.\n\n- one\n\nText\n\n", "  more\n"},
      // A payload that closes after blank lines.
      {"Intro.\n\nData: {\"a\": 1,\n\n\"b\": 2", "}\n"},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(c.before) + std::string(c.added);
    ChatState state;
    Tree nodes = parse_chat(c.before, state);
    extend_chat(nodes, state, text);
    EXPECT_EQ(dump(nodes), dump(parse_chat(text))) << text;
  }
}

TEST(MarkdownStream, EveryPrefixOfAHeadingUnderlineParsesAsTheWholeText) {
  // A line of "=" or "-" turns the paragraph above it into a heading (or is a rule, or a list
  // item, or a table's delimiter row) only once the line is there: every prefix is parsed on from
  // the one before, one byte at a time.
  const std::string_view cases[] = {
      "Intro.\n\nTitle\n=====\n\nAfter.\n",
      "Intro.\n\nTitle\n-----\n\nAfter.\n",
      "Intro.\n\nTwo\nlines\n===\n",
      "Intro.\n\nTitle\n---\nnext\n",
      "Intro.\n\n- item\n---\n",
      "Intro.\n\n> quote\n===\n",
      "Intro.\n\n| a |\n| - |\n| 1 |\n",
      "Intro.\n\n[d]: https://example.com\nTitle\n===\n",
      "Intro.\n\nTitle\n   ==  \n\nAfter.\n",
      "# One\n\nTitle\r\n=====\r\n\r\nAfter.\r\n",
  };
  for (const std::string_view reply : cases) {
    ChatState state;
    Tree nodes = parse_chat(reply.substr(0, 1), state);
    for (std::size_t n = 2; n <= reply.size(); ++n) {
      const std::string_view text = reply.substr(0, n);
      extend_chat(nodes, state, text);
      ASSERT_EQ(dump(nodes), dump(parse_chat(text))) << "prefix " << n << " of " << reply;
    }
  }
}

}  // namespace
}  // namespace quorvel::markdown::json
