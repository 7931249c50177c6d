/*
 * Checks literal text search and the state of a word look-up. SearchQuery turns a query into the
 * byte ranges it matches in a text. A look-up starts with begin_lookup, which hands out a
 * generation, and finish_lookup must present that same generation for its places to be stored.
 */
#include "markdown/find.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "markdown/lookup_panel.h"

namespace quorvel::markdown {
namespace {

// Ranges are byte offsets with the end excluded: "Straße" starts at 17 and takes seven bytes, as
// "ß" has two, giving {17, 24}. "STRASSE" does not match, since "ß" is not folded to "ss".
struct FindCase {
  std::string query;
  std::string text;
  std::vector<Range> matches;
};

TEST(SearchQuery, MatchesTheQueryLiterallyWithoutRegardToCase) {
  const std::vector<FindCase> cases = {
      {"item", "One Item, two ITEMS", {{4, 8}, {14, 18}}},
      {"aa", "aaaaa", {{0, 2}, {2, 4}}},                  // not overlapping
      {"a.b", "axb a.b", {{4, 7}}},                       // metacharacters are literal
      {"(x", "f(x)", {{1, 3}}},                           // even unbalanced ones
      {"straße", "Die STRASSE, die Straße", {{17, 24}}},  // bytes of the multi-byte match
      {"ÄRGER", "kein ärger", {{5, 11}}},
      {"", "anything", {}},
      {"missing", "nothing here", {}},
  };
  for (const FindCase& c : cases) {
    const SearchQuery query(c.query);
    EXPECT_EQ(query.matches(c.text), c.matches) << c.query << " in " << c.text;
  }
  EXPECT_FALSE(SearchQuery("").valid());
}

TEST(LookupPanel, OnlyTheLookUpThatAskedTakesItsPlaces) {
  std::optional<LookupPanel> panel = begin_lookup("  HashMap \n", "m1", std::nullopt, true);
  EXPECT_EQ(panel->word, "HashMap");
  EXPECT_EQ(panel->id, "m1");
  const std::uint64_t first = panel->generation;
  panel = begin_lookup("Vec", "m1", "a growable array", true);
  // begin_lookup is not given the old panel, yet the number rises by one, so the count is kept
  // outside the panel.
  EXPECT_EQ(panel->generation, first + 1);
  // The late answer to the first look-up is turned away and leaves the second one still loading.
  EXPECT_FALSE(finish_lookup(panel, first, {{"/a.rs", "a.rs:1", 1}}));
  EXPECT_TRUE(panel->places.empty());
  EXPECT_TRUE(panel->loading);
  EXPECT_TRUE(finish_lookup(panel, first + 1, {{"/b.rs", "b.rs:2", 2}}));
  EXPECT_EQ(panel->places.size(), 1u);
  EXPECT_FALSE(panel->loading);
  std::optional<LookupPanel> none;
  EXPECT_FALSE(finish_lookup(none, first, {}));
}

}  // namespace
}  // namespace quorvel::markdown
