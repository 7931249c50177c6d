#include "spellcheck/spellcheck.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spellcheck/dictionary.h"
#include "support/temp_home.h"

namespace quorvel::spellcheck {
namespace {

std::vector<std::string> words(std::string_view text, const std::vector<Range>& ranges) {
  std::vector<std::string> out;
  for (const Range& r : ranges)
    out.emplace_back(text.substr(r.start, r.end - r.start));
  return out;
}

TEST(KeepRange, CodeLikeTokensWhiteSpaceAndSkips) {
  const std::string text = "teh my_varible foo/baar x2wrod a\u00a0b `wrod` naïve";
  const auto at = [&](std::string_view word) {
    const std::size_t s = text.find(word);
    return Range{s, s + word.size()};
  };
  const auto skips = skip_ranges(text);
  EXPECT_TRUE(keep_range(text, at("teh"), skips));
  EXPECT_FALSE(keep_range(text, at("varible"), skips));
  EXPECT_FALSE(keep_range(text, at("baar"), skips));
  EXPECT_FALSE(keep_range(text, at("wrod"), skips));  // the first one, in x2wrod
  EXPECT_FALSE(keep_range(text, at("a\u00a0b"), skips));
  EXPECT_FALSE(keep_range(text, {text.find("`wrod`") + 1, text.find("`wrod`") + 5}, skips));
  EXPECT_FALSE(keep_range(text, {text.find("ï") + 1, text.find("ï") + 2}, skips));
  EXPECT_FALSE(keep_range(text, {3, 3}, skips));
}

TEST(SkipRanges, BacktickRunsPairByLength) {
  const std::string text = "a ``x ` y`` b `unclosed c `z`";
  const auto skips = skip_ranges(text);
  EXPECT_EQ(words(text, skips), (std::vector<std::string>{"``x ` y``", "`unclosed c `"}));
}

class Enchant : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ENCHANT_CONFIG_DIR", (home.home() / "enchant").c_str(), 1);
    auto opened = open_dictionary("en_US");
    ASSERT_TRUE(opened) << opened.error().text();
    checker = *opened;
  }
  testing::TempHome home;
  std::shared_ptr<Checker> checker;
};

TEST_F(Enchant, ChecksSkipsGuessesIgnoresAndLearns) {
  const std::string text =
      "Teh cat sat on my_varible and `speling` at https://exampel.com/wrld, then recieve it. "
      "Quorvelish is new. Quorvelish again.";
  SpellDocument document(checker);
  EXPECT_EQ(words(text, check(text, document)),
            (std::vector<std::string>{"Teh", "recieve", "Quorvelish", "Quorvelish"}));
  const auto g = guesses(document, "recieve");
  ASSERT_FALSE(g.empty());
  EXPECT_LE(g.size(), 5u);
  EXPECT_EQ(g.front(), "receive");

  document.ignore("Teh");
  EXPECT_EQ(words(text, check(text, document)),
            (std::vector<std::string>{"recieve", "Quorvelish", "Quorvelish"}));
  // Ignoring belongs to one document; learning to every one.
  SpellDocument other(checker);
  EXPECT_EQ(words(text, check(text, other)).front(), "Teh");
  checker->learn("Quorvelish");
  EXPECT_EQ(words(text, check(text, other)), (std::vector<std::string>{"Teh", "recieve"}));
  EXPECT_FALSE(checker->replacement("teh"));
}

}  // namespace
}  // namespace quorvel::spellcheck
