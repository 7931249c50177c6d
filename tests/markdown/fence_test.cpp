/*
 * Checks the code blocks taken from a parsed message and the helpers that work on their text.
 * fences lists the blocks with their language, cleaned code and source range. run_command decides
 * from code and language whether there is a single command to run, and blockquote turns plain text
 * into quoted markdown.
 */
#include "markdown/fence.h"

#include <gtest/gtest.h>

#include "markdown/json.h"
#include "markdown/parse.h"

namespace quorvel::markdown {
namespace {

TEST(MarkdownFence, ExposesEveryCodeBlockForColouring) {
  // The two-byte "é" and the CRLF endings make a range counted in characters or in converted line
  // endings miss its text.
  const std::string text =
      "é intro\r\n\r\n```rust  title=\"x\"\r\nfn main() {}\r\n\r\n```\r\n\r\n- item\r\n\r\n"
      "  ```\r\n  plain\r\n  ```\r\n\r\nafter\r\n\r\n    indented\r\n";
  const auto nodes = parse::document(text);
  const std::vector<Fence> found = fences(nodes);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].info, "rust  title=\"x\"");
  EXPECT_EQ(found[0].language, "rust");
  // The parser hands code lines over with line feeds; trailing ones go.
  EXPECT_EQ(found[0].code, "fn main() {}");
  // The source range keeps the markers, the CRLF endings and the blank line that the code drops,
  // and stops before the line ending after the closing marker.
  EXPECT_EQ(text.substr(found[0].source.start, found[0].source.size()),
            "```rust  title=\"x\"\r\nfn main() {}\r\n\r\n```");
  EXPECT_EQ(found[1].language, std::nullopt);
  EXPECT_EQ(found[1].code, "plain");
  EXPECT_EQ(found[2].language, std::nullopt);
  EXPECT_EQ(found[2].code, "indented");
}

TEST(MarkdownFence, RunCommandOnlyForOneLineShellText) {
  const std::optional<std::string> bash = "bash", python = "python", none;
  // A leading "!" works with any language here, while "$ " is refused for python. Bare text needs
  // a shell language, and a line feed inside it, a tab or a non-ASCII letter rules it out.
  const struct {
    const char* code;
    const std::optional<std::string>* language;
    const char* command;
  } cases[] = {
      {"$ ls -la", &bash, "ls -la"},
      {"$ ls -la", &python, nullptr},
      {"! make test", &none, "make test"},
      {"!make test", &python, "make test"},
      {"$", &bash, nullptr},
      {"   git status  \n", &bash, "git status"},
      {"git status", &none, nullptr},
      {"echo a\necho b", &bash, nullptr},
      {"echo\ta", &bash, nullptr},
      {"echo é", &bash, nullptr},
      {"", &bash, nullptr},
  };
  for (const auto& c : cases) {
    const auto got = run_command(c.code, *c.language);
    if (c.command == nullptr)
      EXPECT_FALSE(got) << c.code;
    else
      EXPECT_EQ(got.value_or("<none>"), c.command) << c.code;
  }
  EXPECT_EQ(run_command("ls", std::string("BASH")), "ls");
  EXPECT_EQ(run_command("ls", std::string("Shell")), "ls");
  Tag tag;
  const TagText text{.info = "bash and more"};
  tag.fenced = true;
  // The tag only points at the text, so text must outlive its use.
  tag.text = &text;
  EXPECT_EQ(fence_language(tag), "bash");
}

// Outer white space is trimmed before the lines are prefixed, so blank input gives nothing, not a
// lone "> ", while an inner blank line keeps its marker.
TEST(MarkdownFence, BlockquoteQuotesEveryLine) {
  EXPECT_EQ(blockquote("  a\n\nb  "), "> a\n> \n> b\n");
  EXPECT_EQ(blockquote("a\r\nb\r\n"), "> a\n> b\n");
  EXPECT_EQ(blockquote(" \n "), "");
  EXPECT_EQ(blockquote(""), "");
}

}  // namespace
}  // namespace quorvel::markdown
