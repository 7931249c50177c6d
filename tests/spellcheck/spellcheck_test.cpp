/*
 * Checks which words a spelling check reports and which it leaves out. The pure range functions
 * are tested on their own first. Then a stub checker that flags every letter run shows that the
 * filtering in check works and stays linear. Last, a real en_US dictionary runs through checking,
 * guessing, ignoring and learning, with its settings in a temporary home.
 */
#include "spellcheck/spellcheck.h"

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spellcheck/dictionary.h"
#include "support/growth.h"
#include "support/temp_home.h"

namespace quorvel::spellcheck {
namespace {

// Ranges are byte offsets with the end excluded, so {0, 3} of \"teh cat\" gives \"teh\".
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
  // The reported range is only part of a token. The underscore here and the slash in the next case
  // lie outside the range, yet they make the whole token look like code.
  EXPECT_FALSE(keep_range(text, at("varible"), skips));
  EXPECT_FALSE(keep_range(text, at("baar"), skips));
  EXPECT_FALSE(keep_range(text, at("wrod"), skips));  // the first one, in x2wrod
  EXPECT_FALSE(keep_range(text, at("a\u00a0b"), skips));
  // The offsets 1 to 5 select the four letters between the backticks, so the skip range has to
  // reject them.
  EXPECT_FALSE(keep_range(text, {text.find("`wrod`") + 1, text.find("`wrod`") + 5}, skips));
  // The letter takes two bytes in UTF-8, so this range starts in the middle of a character.
  EXPECT_FALSE(keep_range(text, {text.find("ï") + 1, text.find("ï") + 2}, skips));
  // An empty range is refused too.
  EXPECT_FALSE(keep_range(text, {3, 3}, skips));
}

TEST(SkipRanges, BacktickRunsPairByLength) {
  // In the first case the double run passes over the single backtick inside it and closes at the
  // next double run. The backtick before \"unclosed\" then pairs with the one before z, which
  // leaves the last one without a partner.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"a ``x ` y`` b `unclosed c `z`", {"``x ` y``", "`unclosed c `"}},
      // Runs without a partner are passed over; the search goes on right after each.
      {"` `` ``` ```` x ``", {"`` ``` ```` x ``"}},
      {"```a` b ``` c `d`", {"```a` b ```", "`d`"}},
      // A closing run may end the text; an opening run that ends it opens nothing.
      {"x `y`", {"`y`"}},
      {"`y` x ``", {"`y`"}},
      {"``", {}},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(words(text, skip_ranges(text)), expected) << text;
}

// Reports every run of ASCII letters, as a checker that knows no words would.
class EveryWord final : public Checker {
 public:
  std::vector<Range> misspelled(std::string_view text) const override {
    std::vector<Range> out;
    for (std::size_t at = 0; at < text.size();) {
      // The cast matters for bytes of 128 and above: isalpha is undefined for negative values
      // other than EOF.
      if (!std::isalpha(static_cast<unsigned char>(text[at]))) {
        ++at;
        continue;
      }
      const std::size_t start = at;
      while (at < text.size() && std::isalpha(static_cast<unsigned char>(text[at])))
        ++at;
      out.push_back({start, at});
    }
    return out;
  }
  std::vector<std::string> guesses(std::string_view) const override { return {}; }
  void learn(std::string_view) override {}
  std::optional<std::string> replacement(std::string_view) const override { return std::nullopt; }
};

// A check of four times the text costs about four times as much, however many words are
// reported, skipped or share one token.
TEST(Check, CostGrowsWithTheText) {
  const SpellDocument document(std::make_shared<EveryWord>());
  struct Growth {
    const char* piece;
    std::size_t n;
    std::size_t kept;  // of two pieces
  };
  // In the second piece the stub reports teh, x, https, a, example and p, but only teh survives,
  // so two pieces keep 2. The third piece has no white space, so the whole text is a single token.
  const std::vector<Growth> cases = {
      {"teh ", 10000, 2},
      {"teh `x` https://a.example/p ", 5000, 2},
      {"teh-", 10000, 2},
  };
  const auto run = [&](const std::string& text) { (void)check(text, document); };
  for (const Growth& c : cases) {
    const auto make = [&](std::size_t n) {
      std::string t;
      for (std::size_t i = 0; i < n; ++i)
        t += c.piece;
      return t;
    };
    EXPECT_EQ(check(make(2), document).size(), c.kept) << c.piece;
    // Four times the text costs about 4 times as much when linear and 16 when quadratic; 10 lies
    // between the two with room for noise.
    EXPECT_LT(testing::growth(make, run, c.n), 10.0) << c.piece;
  }
}

class Enchant : public ::testing::Test {
 protected:
  // The folder must be set before the dictionary is opened, so that learned words land in the
  // temporary home and not in the user's own list.
  void SetUp() override {
    ::setenv("ENCHANT_CONFIG_DIR", (home.home() / "enchant").c_str(), 1);
    auto opened = open_dictionary("en_US");
    ASSERT_TRUE(opened) << opened.error().text();
    checker = *opened;
  }
  // Declared before the checker and so destroyed after it: the folder still exists while the
  // dictionary closes.
  testing::TempHome home;
  std::shared_ptr<Checker> checker;
};

TEST_F(Enchant, ChecksSkipsGuessesIgnoresAndLearns) {
  const std::string text =
      "Teh cat sat on my_varible and `speling` at https://exampel.com/wrld, then recieve it. "
      "Quorvelish is new. Quorvelish again.";
  SpellDocument document(checker);
  // The underscore, the backticks and the web address each hide a misspelling. A word that occurs
  // twice is reported twice.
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
  // Both documents share this checker, so the word also counts as known in a document made before
  // it was learned.
  checker->learn("Quorvelish");
  EXPECT_EQ(words(text, check(text, other)), (std::vector<std::string>{"Teh", "recieve"}));
  EXPECT_FALSE(checker->replacement("teh"));
}

}  // namespace
}  // namespace quorvel::spellcheck
