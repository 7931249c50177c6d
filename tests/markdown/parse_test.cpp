#include "markdown/parse.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "markdown/blocks.h"
#include "markdown/dump.h"
#include "markdown/inline.h"
#include "markdown/source_map.h"

namespace quorvel::markdown {
namespace {

using testing::dump;
using testing::find;

struct TreeCase {
  const char* markdown;
  const char* tree;
};

TEST(MarkdownParse, BuildsTheTree) {
  const TreeCase cases[] = {
      {"", ""},
      {"a\nb", R"(Paragraph{"a" " " "b"})"},
      {"a  \nb", R"(Paragraph{"a" BR "b"})"},
      {"# One\n### Three *x*", R"(Heading1{"One"} Heading3{"Three " Emphasis{"x"}})"},
      {"Setext\n===", R"(Heading1{"Setext"})"},
      {"- a\n  - b\n    1. c\n- d",
       R"(List{Item{"a" List{Item{"b" List1{Item{"c"}}}}} Item{"d"}})"},
      {"3. x\n\n4. y", R"(List3{Item{Paragraph{"x"}} Item{Paragraph{"y"}}})"},
      {"- [ ] open\n- [x] done", R"(List{Item{[ ] "open"} Item{[x] "done"}})"},
      {"- [x] loose\n\n- [ ] two",
       R"(List{Item{Paragraph{[x] "loose"}} Item{Paragraph{[ ] "two"}}})"},
      {"| a | b | c | d |\n|:--|:-:|--:|---|\n| 1 | **2** | `3` | [4](u) |",
       R"(Table<l,c,r,->{TableHead{TableCell{"a"} TableCell{"b"} TableCell{"c"} TableCell{"d"}} )"
       R"(TableRow{TableCell{"1"} TableCell{Strong{"2"}} TableCell{`3`} TableCell{Link(u){"4"}}}})"},
      {"> quote\n> > deeper", R"(BlockQuote{Paragraph{"quote"} BlockQuote{Paragraph{"deeper"}}})"},
      {"```rust title\nfn main() {}\n```", R"(CodeBlock"rust title"{"fn main() {}\n"})"},
      {"```\nplain\n```", R"(CodeBlock""{"plain\n"})"},
      {"~~~sh\nls\n~~~", R"(CodeBlock"sh"{"ls\n"})"},
      {"    indented\n    code", R"(CodeBlock(indented){"indented\ncode\n"})"},
      {"<div>\n*not emphasis*\n</div>", R"(HtmlBlock{"<div>\n" "*not emphasis*\n" "</div>\n"})"},
      {"a <span>b</span> c", R"(Paragraph{"a " "<span>" "b" "</span>" " c"})"},
      {"a\n\n---\n\nb", R"(Paragraph{"a"} HR Paragraph{"b"})"},
      {"~~gone~~ and ~one~", R"(Paragraph{Strikethrough{"gone"} " and " Strikethrough{"one"}})"},
      {"![alt *x*](img.png \"T\")", R"(Paragraph{Image(img.png "T"){"alt " Emphasis{"x"}}})"},
      {"[a](http://x.com) <http://y.com> &amp; \\*",
       R"(Paragraph{Link(http://x.com){"a"} " " Link(http://y.com){"http://y.com"} " & *"})"},
      {"a\r\nb\r\n\r\n# H\r\n", R"(Paragraph{"a" " " "b"} Heading1{"H"})"},
      // Footnotes, smart punctuation and bare web addresses stay off: a footnote definition
      // is a link reference like any other.
      {"x[^1] \"q\" www.example.com\n\n[^1]: note",
       R"(Paragraph{"x" Link(note){"^1"} " "q" www.example.com"})"},
  };
  for (const TreeCase& c : cases)
    EXPECT_EQ(dump(parse::document(c.markdown)), c.tree) << c.markdown;
}

TEST(MarkdownParse, LinkTagsKeepHowTheyWereWritten) {
  const auto nodes =
      parse::document("[a](u \"T\") [b][r] [r][] [r] <http://x.y> <me@x.y>\n\n[r]: http://r.org");
  std::vector<Tag> tags;
  for (const Node& n : nodes.at(0).children)
    if (n.is(TagKind::Link))
      tags.push_back(n.tag);
  ASSERT_EQ(tags.size(), 6u);
  EXPECT_EQ(tags[0].link_kind, LinkKind::Inline);
  EXPECT_EQ(tags[0].title(), "T");
  EXPECT_EQ(tags[1].link_kind, LinkKind::Reference);
  EXPECT_EQ(tags[1].id(), "r");
  EXPECT_EQ(tags[1].destination(), "http://r.org");
  EXPECT_EQ(tags[2].link_kind, LinkKind::Collapsed);
  EXPECT_EQ(tags[3].link_kind, LinkKind::Shortcut);
  EXPECT_EQ(tags[4].link_kind, LinkKind::Autolink);
  EXPECT_EQ(tags[5].link_kind, LinkKind::Email);
  EXPECT_EQ(tags[5].destination(), "mailto:me@x.y");
}

TEST(MarkdownParse, WithoutExtensionsTablesAndTasksAreText) {
  EXPECT_EQ(dump(parse::document("| a |\n|---|\n| b |", Extensions::None)),
            R"(Paragraph{"| a |" " " "|---|" " " "| b |"})");
  EXPECT_EQ(dump(parse::document("- [x] t", Extensions::None)), R"(List{Item{"[x] t"}})");
}

struct RangeCase {
  const char* markdown;
  TagKind kind;
  const char* source;  // the text of the first element of `kind`
};

TEST(MarkdownParse, ElementRangesAreExactBytes) {
  const RangeCase cases[] = {
      {"é ü ß [link](http://x) after", TagKind::Link, "[link](http://x)"},
      {"日本語テキスト **strong** x", TagKind::Strong, "**strong**"},
      {"line one\r\nzwei ö [l](u)\r\n", TagKind::Link, "[l](u)"},
      {"a\r\n\r\n> é [q](r)\r\n", TagKind::Link, "[q](r)"},
      {"é\rb [l](u)", TagKind::Link, "[l](u)"},
      {"tab\there [a](b)", TagKind::Link, "[a](b)"},
      // Continuation lines whose content does not start where the first line's does.
      {"foo\n   bar [x](y)", TagKind::Link, "[x](y)"},
      {">  c\n>   é **d\n> e**", TagKind::Strong, "**d\n> e**"},
      {"- a\n\n  b\n     more [z](w)", TagKind::Link, "[z](w)"},
      // A link over two lines.
      {"ph [li\nnk](u) end", TagKind::Link, "[li\nnk](u)"},
      {"x ![im\r\nage](p.png)", TagKind::Image, "![im\r\nage](p.png)"},
      {"| é | [c](d) |\n|---|---|\n| x | y |", TagKind::Link, "[c](d)"},
      {"# Über [h](i)", TagKind::Heading, "# Über [h](i)"},
      {"```quorvel-next\n{}\n```\n", TagKind::CodeBlock, "```quorvel-next\n{}\n```"},
      {"\xEF\xBB\xBFé [l](u)", TagKind::Link, "[l](u)"},
      {"- é\r\n- ü\r\n\r\nafter", TagKind::List, "- é\r\n- ü\r\n"},
  };
  for (const RangeCase& c : cases) {
    const std::string text = c.markdown;
    const auto nodes = parse::document(text);
    const Node* node = find(nodes, c.kind);
    ASSERT_NE(node, nullptr) << c.markdown;
    EXPECT_EQ(text.substr(node->source.start, node->source.size()), c.source) << c.markdown;
  }
}

TEST(MarkdownParse, CodeSpanRangesIncludeTheirBackticks) {
  const std::string text = "é `` a ` b `` and `x`\nsecond `multi\nline`";
  Parser parser(text, Extensions::Gfm);
  std::vector<std::string> spans;
  while (auto e = parser.next())
    if (e->kind == EventKind::Code)
      spans.push_back(text.substr(e->range.start, e->range.size()));
  EXPECT_EQ(spans, (std::vector<std::string>{"`` a ` b ``", "`x`", "`multi\nline`"}));
}

TEST(MarkdownParse, TextRangesAfterNulBytesAndOnCrLfLines) {
  const std::string text = std::string("a\0b [l](u)", 10) + "\r\nc";
  const auto nodes = parse::document(text);
  const Node* link = find(nodes, TagKind::Link);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(text.substr(link->source.start, link->source.size()), "[l](u)");
}

TEST(MarkdownSourceMap, SplitsLinesLikeTheParser) {
  const SourceMap map("ab\r\ncd\ref\ngh");
  EXPECT_EQ(map.lines(), 4u);
  EXPECT_EQ(map.line_start(2), 4u);
  EXPECT_EQ(map.line_start(3), 7u);
  EXPECT_EQ(map.line_start(4), 10u);
  EXPECT_EQ(map.offset(2, 2), 5u);
  // Column 0 stands for the line ending before the line.
  EXPECT_EQ(map.range(1, 1, 2, 0), (Range{0, 4}));
}

// Each parser keeps the library's tree in memory of its own, found through the thread that
// calls into it: parsers at work on several threads at once, and a parser read on a thread
// other than the one that made it, give the tree a lone parser gives.
TEST(MarkdownParse, ParsersOnSeveralThreadsKeepTheirOwnTrees) {
  std::string text;
  for (int i = 0; text.size() < 150'000; ++i) {
    const std::string n = std::to_string(i);
    text += "# Part " + n + "\n\nSee [docs " + n + "](https://example.com/" + n +
            " \"title\") and `code " + n + "` **now**.\n\n| a | b |\n|:-|-:|\n| " + n +
            " | x |\n\n- [x] done\n- [ ] open\n\n```sh\necho " + n + "\n```\n\n<div>\nraw " + n +
            "\n</div>\n\n";
  }
  const Tree want = parse::document(text);
  ASSERT_GT(want.size(), 1000u);

  std::vector<Tree> got(4);
  {
    std::vector<std::thread> threads;
    for (Tree& out : got)
      threads.emplace_back([&text, &out] {
        for (int round = 0; round < 3; ++round)
          out = parse::document(text);
      });
    for (std::thread& t : threads)
      t.join();
  }
  for (const Tree& nodes : got)
    EXPECT_TRUE(nodes == want);

  Parser parser(text, Extensions::Gfm);
  Tree moved;
  std::thread([&] { moved = parse::collect(parser); }).join();
  EXPECT_TRUE(moved == want);
}

// A tree's texts, tags and children live in memory of its own: it reads the same after the
// text it was parsed from and its parser are gone, and copies keep that memory alive.
TEST(MarkdownParse, TreeOutlivesItsTextAndItsParser) {
  const std::string source =
      "# Title long enough not to fit a short string\n\n"
      "See [the notes](https://example.com/notes/a/long/path \"A title\") and `inline code`.\n\n"
      "| left | right |\n|:--|--:|\n| 1 | 2 |\n\n"
      "```rust with an info string\nfn main() { println!(\"hello\"); }\n```\n";
  Tree tree;
  std::string want;
  {
    std::string text = source;
    Parser parser(text, Extensions::Gfm);
    tree = parse::collect(parser);
    want = dump(tree);
    std::fill(text.begin(), text.end(), '#');
  }
  Tree copy = tree;
  tree = Tree();
  // Memory given back is soon handed out again.
  std::vector<std::string> churn(64, std::string(4096, '*'));
  EXPECT_EQ(dump(copy), want);
  EXPECT_EQ(copy, parse::document(source));
  EXPECT_NE(want.find("(https://example.com/notes/a/long/path \"A title\")"), std::string::npos);
  EXPECT_NE(want.find("Table<l,r>"), std::string::npos);
}

TEST(MarkdownParse, NestingIsKeptUpToItsLimitAndFlattenedBeyond) {
  const auto depth_of = [](std::span<const Node> nodes) {
    int depth = 0;
    std::span<const Node> level = nodes;
    while (level.front().is(TagKind::BlockQuote) || level.front().is(TagKind::List) ||
           level.front().is(TagKind::Item)) {
      ++depth;
      level = level.front().children;
    }
    return std::pair{depth, dump(level)};
  };
  const auto nested = [](const char* marker, int n) {
    std::string text;
    for (int i = 0; i < n; ++i)
      text += marker;
    return text + "deep `code`";
  };
  EXPECT_EQ(depth_of(parse::document(nested("> ", 60))),
            (std::pair{60, std::string(R"(Paragraph{"deep " `code`})")}));
  // A hostile message nests far deeper than any walk over the tree may recurse.
  for (const char* marker : {"> ", "- ", "> - "}) {
    const std::string text = nested(marker, 20000);
    const auto nodes = parse::document(text);
    EXPECT_EQ(depth_of(nodes), (std::pair{parse::kMaxNesting, std::string(R"("deep " `code`)")}))
        << marker;
    EXPECT_EQ(searchable_blocks(text), (std::vector<std::string>{"deep code"})) << marker;
    EXPECT_EQ(text_blocks(nodes).size(), 1u) << marker;
  }
}

}  // namespace
}  // namespace quorvel::markdown

namespace quorvel::markdown {
namespace {

// Every inline element's range, whatever surrounds it, starts and ends with its own markup.
void check_inline_ranges(const std::string& text, std::span<const Node> nodes) {
  for (const Node& n : nodes) {
    const std::string_view s = std::string_view(text).substr(n.source.start, n.source.size());
    if (n.kind == NodeKind::Code) {
      EXPECT_TRUE(s.starts_with('`') && s.ends_with('`')) << "code " << s << " in\n" << text;
    } else if (n.is(TagKind::Link)) {
      EXPECT_TRUE((s.starts_with('[') && (s.ends_with(')') || s.ends_with(']'))) ||
                  (s.starts_with('<') && s.ends_with('>')))
          << "link " << s << " in\n"
          << text;
    } else if (n.is(TagKind::Image)) {
      EXPECT_TRUE(s.starts_with("![") && s.ends_with(')')) << "image " << s << " in\n" << text;
    } else if (n.is(TagKind::Strong)) {
      EXPECT_TRUE(s.starts_with("**") && s.ends_with("**")) << "strong " << s << " in\n" << text;
    } else if (n.is(TagKind::Emphasis)) {
      EXPECT_TRUE((s.starts_with('_') && s.ends_with('_')) ||
                  (s.starts_with('*') && s.ends_with('*')))
          << "emphasis " << s << " in\n"
          << text;
    } else if (n.is(TagKind::Strikethrough)) {
      EXPECT_TRUE(s.starts_with("~~") && s.ends_with("~~")) << "strike " << s << " in\n" << text;
    } else if (n.kind == NodeKind::Text && !n.text.empty() && n.text != " " &&
               n.text.find('&') == std::string::npos) {
      EXPECT_EQ(s, n.text) << "in\n" << text;
    }
    // The lines of code and HTML blocks carry the block's range.
    if (!n.is(TagKind::CodeBlock) && !n.is(TagKind::HtmlBlock))
      check_inline_ranges(text, n.children);
  }
}

TEST(MarkdownParse, InlineRangesHoldInEveryContainerAndLineEnding) {
  // Each container's first line and the prefix of its continuation lines.
  const std::pair<const char*, const char*> containers[] = {
      {"", ""},         {"> ", "> "},   {"- ", "  "},     {"12. ", "    "},
      {"> - ", "    "}, {">  ", ">  "}, {"- > ", "  > "}, {"- ", ""}};
  const char* const endings[] = {"\n", "\r\n", "\r"};
  const char* const leads[] = {"", "é ", "日本語 ", "a\tb ", "   "};
  const char* const pieces[] = {
      "**bold** and `code`", "[link](https://x.org) tail", "![img](p.png) x", "_em_ ~~gone~~",
      "`` a ` b `` z",       "<https://auto.link> y",      "[ref][r] and [r]"};
  for (const auto& [container, cont] : containers)
    for (const char* ending : endings)
      for (const char* lead : leads)
        for (const char* piece : pieces) {
          // The piece on the first line, and again on a continuation line.
          std::string text = std::string(container) + lead + piece + ending + cont + lead + piece +
                             ending + ending + "[r]: https://r.org" + ending;
          check_inline_ranges(text, parse::document(text));
          // A link and an emphasis that span the line break.
          text = std::string(container) + lead + "[multi" + ending + cont + "line](u) *a" + ending +
                 cont + "b* z" + ending;
          const auto nodes = parse::document(text);
          check_inline_ranges(text, nodes);
          // (Three spaces after a quote marker and its space make an indented code block.)
          if (std::string_view(lead) != "   ") {
            EXPECT_NE(testing::find(nodes, TagKind::Link), nullptr) << text;
          }
        }
}

// The source of every inline node, in document order; line breaks, which stand where they are
// with no text, left out.
void inline_sources(std::string_view text, std::span<const Node> nodes,
                    std::vector<std::string>& out) {
  for (const Node& n : nodes) {
    const bool line_break = n.kind == NodeKind::Break ||
                            (n.kind == NodeKind::Text && n.text == " " && n.source.size() == 0);
    if (n.is_inline() && !line_break && n.kind != NodeKind::Task)
      out.emplace_back(text.substr(n.source.start, n.source.size()));
    inline_sources(text, n.children, out);
  }
}

struct LineBreakCase {
  std::string markdown;
  std::vector<std::string> sources;  // of the inline nodes, as inline_sources lists them
};

// The parser does not count a line ended by a backslash (nor one inside a link's destination
// or title), so what follows is reported on the line before, in columns past its end; a message
// with a code span after such a line once crashed the parse.
TEST(MarkdownParse, InlineNodesKeepTheirSourceOnEveryLineOfABlock) {
  const LineBreakCase cases[] = {
      {"Run this:\\\n`npm test`", {"Run this:", "`npm test`"}},
      {"a\\\n`c`", {"a", "`c`"}},
      {"a  \n`c`", {"a  ", "`c`"}},
      {"a\\\nb `c` d", {"a", "b ", "`c`", " d"}},
      {"a\\\nb\\\n`c`", {"a", "b", "`c`"}},
      {"a\\\nb\n`c`\\\n`d`", {"a", "b", "`c`", "`d`"}},
      {"a\\\r\n`c`\r\n", {"a", "`c`"}},
      {"a\\\r\nb\\\r\n`c` d\r\n", {"a", "b", "`c`", " d"}},
      {"a\\\rb `c`", {"a", "b ", "`c`"}},
      {"a\\\n   `c`", {"a", "`c`"}},
      {"- a\\\n  `c` d", {"a", "`c`", " d"}},
      {"1. a\\\n   b\\\n   `c`", {"a", "b", "`c`"}},
      {"> a\\\n> `c` d", {"a", "`c`", " d"}},
      {"> - a\\\n>   `c`\n>   `d`", {"a", "`c`", "`d`"}},
      {"> a\\\n`c` lazy", {"a", "`c`", " lazy"}},
      {"# H\\\n`c`", {"H\\", "`c`"}},
      {"a\\\n[l](u) `c`", {"a", "[l](u)", "l", " ", "`c`"}},
      {"> [l](u \"t\n> t\") `c`\n> `d`", {"[l](u \"t\n> t\")", "l", " ", "`c`", "`d`"}},
      {"> x `multi\n> line` y", {"x ", "`multi\n> line`", " y"}},
      {"> x <span\n> a=\"1\">y\\\n> `c`", {"x ", "<span\n> a=\"1\">", "y", "`c`"}},
      {"- x `a\n  b\n  c` y\\\n  `d`", {"x ", "`a\n  b\n  c`", " y", "`d`"}},
      {"a <http://x.y>\\\n<http://z.w> `c`",
       {"a ", "<http://x.y>", "http://x.y", "<http://z.w>", "http://z.w", " ", "`c`"}},
      {std::string("a\0b\\\n`c`", 8), {std::string("a\0b", 3), "`c`"}},
      {"a\\\n`b\n` c", {"a", "`b\n`", " c"}},
      // White space a lazy line keeps, and backticks that open no code span.
      {"> > a\\\n>   `c` d", {"a", "  ", "`c`", " d"}},
      {"x\n``a `b`", {"x", "``a ", "`b`"}},
      // Reference definitions leave a paragraph's content, not its lines.
      {"[r]: /u\nx `c`\ny [r]", {"x ", "`c`", "y ", "[r]", "r"}},
      {"> [r]: /u\n> \"t\"\n> Title `x`\n> ---", {"Title ", "`x`"}},
  };
  for (const LineBreakCase& c : cases) {
    std::vector<std::string> got;
    inline_sources(c.markdown, parse::document(c.markdown), got);
    EXPECT_EQ(got, c.sources) << c.markdown;
  }
}

}  // namespace
}  // namespace quorvel::markdown
