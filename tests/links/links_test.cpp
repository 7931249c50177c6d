#include "links/links.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/growth.h"

namespace quorvel::links {
namespace {

// The texts of the ranges found, which reads better in a table than offsets.
std::vector<std::string> found(std::string_view text) {
  std::vector<std::string> out;
  for (const Range& r : ranges(text)) {
    EXPECT_LT(r.start, r.end);
    out.emplace_back(text.substr(r.start, r.end - r.start));
  }
  return out;
}

struct Case {
  const char* text;
  std::vector<std::string> links;
};

TEST(LinkRanges, Table) {
  const std::vector<Case> cases = {
      {"", {}},
      {"no address here", {}},
      {"see https://example.com/a_(b).", {"https://example.com/a_(b)"}},
      {"(see https://example.com/x)", {"https://example.com/x"}},
      {"at https://example.com/p?)].", {"https://example.com/p"}},
      {"HTTPS://EXAMPLE.COM", {}},
      {"https://", {}},
      {"bare https:// then", {}},
      {"<https://example.com/a> and 'http://example.org'",
       {"https://example.com/a", "http://example.org"}},
      {"https://a.example https://b.example", {"https://a.example", "https://b.example"}},
      {"https://example.com\u00a0next", {"https://example.com"}},
      {"wordhttps://example.com", {"https://example.com"}},
      {"http://example.com:8080/x;", {"http://example.com:8080/x"}},
      {"http://example.com:99999/", {}},
      {"https://例え.jp/パス", {"https://例え.jp/パス"}},
      {"https://example.com/a|b^c", {"https://example.com/a|b^c"}},
      {"https://[::1]:3000/x", {"https://[::1]:3000/x"}},
      {"https://exa%20mple.com", {}},
      {"https://example.com/{a}}", {"https://example.com/{a}"}},
      {"\"https://example.com/q\"", {"https://example.com/q"}},
      {"https:///example.com/p", {"https:///example.com/p"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(found(c.text), c.links) << c.text;
}

TEST(LinkRanges, OffsetsAreBytesAndAscending) {
  const std::string text = "ä https://x.example/é and http://y.example";
  const auto r = ranges(text);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], (Range{3, 3 + std::string("https://x.example/é").size()}));
  EXPECT_LT(r[0].end, r[1].start);
  EXPECT_EQ(r[1].end, text.size());
}

// Texts that made the search quadratic: many addresses of one scheme (the other scheme was looked
// for from every candidate to the end of the text), and a long tail of closing brackets (counted
// again for every one trimmed). Four times the text must cost about four times as much.
TEST(LinkRanges, CostGrowsWithTheText) {
  const auto addresses = [](const char* one) {
    return [one](std::size_t n) {
      std::string t;
      for (std::size_t i = 0; i < n; ++i)
        t += one;
      return t;
    };
  };
  struct Growth {
    const char* what;
    std::function<std::string(std::size_t)> make;
    std::size_t n;
    std::size_t found;  // in make(2)
  };
  const std::vector<Growth> cases = {
      {"secure addresses", addresses("https://a.example/p "), 4000, 2},
      {"plain addresses", addresses("http://a.example/p "), 4000, 2},
      {"closers", [](std::size_t n) { return "https://a.example/" + std::string(n, ')'); }, 20000,
       1},
  };
  const auto find = [](const std::string& text) { (void)ranges(text); };
  for (const Growth& c : cases) {
    EXPECT_EQ(ranges(c.make(2)).size(), c.found) << c.what;
    EXPECT_LT(testing::growth(c.make, find, c.n), 10.0) << c.what;
  }
}

}  // namespace
}  // namespace quorvel::links
