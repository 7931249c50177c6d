/*
 * Checks how markdown is flattened to one styled line and where that line is cut. Most cases turn
 * the resulting spans into a bracketed string and compare that, so that text, span borders and
 * styles are tested together. The cases at 240 characters compare the plain text alone.
 */
#include "markdown/preview.h"

#include <string>

#include <gtest/gtest.h>

namespace quorvel::markdown::preview {
namespace {

// Prints each span as its slice of the text followed by one letter per style, in the fixed order
// b, i, s, c. Text that no span covers would be missing from the result.
std::string runs(const Inline& in) {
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
    out += "]";
  }
  return out;
}

TEST(MarkdownPreview, FlattensBlocksIntoOneLine) {
  const struct {
    const char* markdown;
    std::size_t limit;
    const char* runs;
  } cases[] = {
      {"**Bold sentence.** plain text", 240, "[Bold sentence. b][ plain text]"},
      {"# Heading\n\nParagraph", 240, "[Heading b][ Paragraph]"},
      {"- one\n- two", 240, "[one][ two]"},
      {"| a | b |\n|---|---|\n| c | d |", 240, "[a][ b][ c][ d]"},
      {"```\nfn x() {\n    y\n}\n```", 240, "[fn x() { y } c]"},
      {"see [the docs](https://x.org) now", 240, "[see][ the docs][ now]"},
      {"\n\n   padded   \n\n", 240, "[padded]"},
      {"a *b* ~~c~~ `d`", 240, "[a][ b i][ c s][ d c]"},
      {"<div>html</div>\n\ntext", 240, "[text]"},
      {"- [x] task", 240, "[task]"},
      {"", 240, ""},
      // Cut points: the budget counts characters, a separator needs room for the next one.
      {"abcde", 5, "[abcde]"},
      {"abcdef", 5, "[abcde][\u2026]"},
      {"abcd efgh", 5, "[abcd][\u2026]"},
      {"abc **de** fg", 6, "[abc][ de b][\u2026]"},
      {"\U0001F600\U0001F600\U0001F600", 2, "[\U0001F600\U0001F600][\u2026]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(runs(PreviewText(c.markdown, c.limit)), c.runs) << c.markdown;
}

TEST(MarkdownPreview, CutsAtTheLimitOf240) {
  const std::string exact(240, 'x');
  EXPECT_EQ(PreviewText(exact, 240).text, exact);
  const std::string longer(241, 'x');
  // The ellipsis comes on top of the limit: 241 letters give 240 letters and the mark.
  EXPECT_EQ(PreviewText(longer, 240).text, exact + "\u2026");
  // The 240th character would be the space between two words.
  const std::string words = std::string(239, 'a') + " bbb";
  // The space is dropped, so the mark follows the 239 letters directly.
  EXPECT_EQ(PreviewText(words, 240).text, std::string(239, 'a') + "\u2026");
}

}  // namespace
}  // namespace quorvel::markdown::preview
