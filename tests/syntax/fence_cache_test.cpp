/*
 * Checks how a fence's language word finds its grammar and how the styles computed for fences are
 * kept. The cache tests compare the returned `Runs` handles themselves: an equal handle means the
 * stored result came back, a different one that it was computed again. Compiled grammars, unlike
 * the caches, outlive a single test, so the compiler test needs a process in which HTML has not
 * been compiled yet.
 */
#include "syntax/fence_cache.h"

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "syntax/highlight.h"

#include "theme/palette.h"

namespace quorvel::syntax {
namespace {

theme::Syntax code(theme::Theme theme) {
  return theme::palette(theme).code.syntax;
}

TEST(FenceLanguage, Aliases) {
  struct Row {
    std::string_view word, name;
  };
  const Row rows[] = {{"ZSH", "Bash"},
                      {"Zsh", "Bash"},
                      {"zsh", "Bash"},
                      {"shellscript", "Bash"},
                      {"C++", "C++"},
                      {"c++", "C++"},
                      {"TypeScript", "TypeScript"},
                      {"typescript", "TypeScript"},
                      {"JavaScript", "JavaScript"},
                      {"rust", "Rust"},
                      {"rs", "Rust"},
                      {"PYTHON", "Python"},
                      {"tsx", "TypeScriptReact"},
                      {"yml", "YAML"}};
  for (const Row& row : rows) {
    const Definition* found = fence_language(row.word);
    // An unknown word gives null, so this must stop the test before the name is read.
    ASSERT_TRUE(found) << row.word;
    EXPECT_EQ(found->name, row.name) << row.word;
  }
  EXPECT_FALSE(fence_language("csharp"));  // "cs": no such grammar
  EXPECT_FALSE(fence_language("klingon"));
}

TEST(FenceCache, SharesUnchangedFencesAndRecomputesAfterAThemeChange) {
  FenceCache cache;
  // A fence without a language word gets an empty list and takes no place in the cache.
  EXPECT_TRUE(cache.styles("", "int x;", code(theme::Theme::Dark))->empty());
  EXPECT_EQ(cache.size(), 0u);

  Runs first = cache.styles("rust", "fn main() {}", code(theme::Theme::Dark));
  EXPECT_FALSE(first->empty());
  EXPECT_EQ(cache.styles("rust", "fn main() {}", code(theme::Theme::Dark)), first);
  Runs light = cache.styles("rust", "fn main() {}", code(theme::Theme::Light));
  // The colours are part of what identifies an entry: the same text in another theme gives a new
  // handle with other contents.
  EXPECT_NE(light, first);
  EXPECT_NE(*light, *first);
  // Unknown languages are cached as empty lists too.
  EXPECT_TRUE(cache.styles("klingon", "x", code(theme::Theme::Dark))->empty());
  // Rust in dark, Rust in light and the unknown language make three.
  EXPECT_EQ(cache.size(), 3u);
}

TEST(FenceCache, EvictsByInsertionOrder) {
  FenceCache cache;
  auto dark = code(theme::Theme::Dark);
  Runs oldest = cache.styles("c", "int a0;", dark);
  // With a0 already stored, a1 to a15 bring the cache to 16 entries.
  for (int i = 1; i < 16; ++i)
    cache.styles("c", "int a" + std::to_string(i) + ";", dark);
  EXPECT_EQ(cache.styles("c", "int a0;", dark), oldest);  // a hit keeps its place
  // The seventeenth entry pushes out a0 although it was just asked for. If a hit renewed an entry,
  // a1 would have gone instead.
  cache.styles("c", "int a16;", dark);
  EXPECT_EQ(cache.size(), 16u);
  EXPECT_NE(cache.styles("c", "int a0;", dark), oldest);
}

TEST(FenceCache, OffsetsIntoTheFenceText) {
  FenceCache cache;
  auto dark = code(theme::Theme::Dark);
  std::string text = "x = 1\n\ty = \"s\"\n";
  Runs runs = cache.styles("python", text, dark);
  // The string run lies on the second line, with the tab counted as one byte.
  bool found = false;
  // The quoted piece is bytes 11 to 14 of the text; with the tab widened to four spaces it would
  // start at 14 and the substring would not match.
  for (const syntax::Run& run : *runs)
    found = found || text.substr(run.start, run.end - run.start) == "\"s\"";
  EXPECT_TRUE(found);
  for (const syntax::Run& run : *runs)
    EXPECT_LE(run.end, text.size());
}

TEST(FenceCache, LargeFencesAreNotKept) {
  FenceCache cache;
  auto dark = code(theme::Theme::Dark);
  std::string big;
  // Each line has 11 bytes, so the loop stops at 70004.
  while (big.size() < 70000)
    big += "let x = 1;\n";
  Runs once = cache.styles("rust", big, dark);
  // The same large text gives a new handle, so it was computed again and not stored.
  EXPECT_NE(cache.styles("rust", big, dark), once);
  EXPECT_EQ(cache.size(), 0u);
  // A single line of 5009 bytes gets no styles at all, although the fence as a whole is small.
  std::string wide = "int x = " + std::string(5000, '1') + ";";
  EXPECT_TRUE(cache.styles("c", wide, dark)->empty());
}

// A cache with a compiler leaves a grammar's first compile to it: asked once per grammar (HTML
// brings its scripts and style sheets along), not ready until the work ran.
TEST(FenceCache, LeavesAGrammarsFirstCompileToItsCompiler) {
  const Definition* html = fence_language("html");
  ASSERT_NE(html, nullptr);
  ASSERT_FALSE(grammar_ready(*html)) << "run alone: another test compiled the grammar";
  std::vector<std::function<void()>> asked;
  // The compiler only queues the work, so the test decides when the grammar gets compiled.
  FenceCache cache([&](std::function<void()> work) { asked.push_back(std::move(work)); });
  // Without a word, or with an unknown one, there is nothing to compile and so nothing to wait
  // for.
  EXPECT_TRUE(cache.ready(""));
  EXPECT_TRUE(cache.ready("klingon"));
  EXPECT_FALSE(cache.ready("html"));
  EXPECT_FALSE(cache.ready("HTML"));
  // "HTML" leads to the same grammar as "html", so the second question adds no request.
  ASSERT_EQ(asked.size(), 1u);
  asked.front()();
  EXPECT_TRUE(grammar_ready(*html));
  EXPECT_TRUE(grammar_ready(*fence_language("js")));
  EXPECT_TRUE(cache.ready("html"));
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_FALSE(
      cache.styles("html", "<script>let a = 1;</script>", code(theme::Theme::Dark))->empty());
  // A cache made without a compiler has no one to leave the work to and reports ready at once.
  EXPECT_TRUE(FenceCache().ready("python"));  // compiled where it is used
}

}  // namespace
}  // namespace quorvel::syntax
