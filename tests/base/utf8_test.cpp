/*
 * Checks decoding, trimming, word splitting and case mapping of UTF-8 text by Unicode rules
 * instead of by bytes or ASCII. Malformed input does not stop the decoding: each bad byte becomes
 * U+FFFD and reading goes on after it. The character tables pick cases where one-to-one mappings
 * or letter-only rules would give a wrong answer.
 */
#include "base/utf8.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel::utf8 {
namespace {

TEST(Utf8, DecodesAndCountsScalarValues) {
  // One, two, three and four bytes long: ten bytes in all, but a length of four.
  const std::string text = "aé€😀";
  std::size_t at = 0;
  EXPECT_EQ(next(text, at), U'a');
  EXPECT_EQ(next(text, at), U'é');
  EXPECT_EQ(next(text, at), U'€');
  EXPECT_EQ(next(text, at), U'😀');
  EXPECT_EQ(at, text.size());
  EXPECT_EQ(length(text), 4u);
  EXPECT_EQ(prefix(text, 2), "aé");
  std::string out;
  for (char32_t c : {U'a', U'é', U'€', U'😀'})
    append(out, c);
  EXPECT_EQ(out, text);
}

TEST(Utf8, MalformedBytesBecomeReplacementOneByOne) {
  // Six bytes give six characters: `e2 82` is a euro sign without its last byte and counts as two
  // errors, `x` survives, and `ff`, `c0` and `af` are one error each.
  const std::string bad =
      "\xe2\x82"
      "x\xff\xc0\xaf";  // truncated, stray, overlong
  std::size_t at = 0;
  std::u32string seen;
  // Ends only because `next` moves `at` forward on bad bytes as well.
  while (at < bad.size())
    seen += next(bad, at);
  EXPECT_EQ(seen, U"\ufffd\ufffdx\ufffd\ufffd\ufffd");
}

TEST(Utf8, LossyKeepsValidTextAndReplacesTheRest) {
  // The bytes `ef bf bd` are a valid U+FFFD already in the text and stay one character.
  EXPECT_EQ(lossy("a\xe2\x82x\xef\xbf\xbd\xff"), "a\ufffd\ufffdx\ufffd\ufffd");
  EXPECT_EQ(lossy("aé€😀"), "aé€😀");
}

TEST(Utf8, TrimUnicodeWhiteSpace) {
  // The no-break space and the ideographic space are trimmed like ASCII ones, while the space
  // between the words stays.
  EXPECT_EQ(trim("\u00a0 hi there\u3000\n"), "hi there");
  EXPECT_EQ(trim(" \t "), "");
}

TEST(Utf8, WordsAndFullUpperCase) {
  EXPECT_EQ(words("  mary\u00a0ann\t\nsmith "),
            (std::vector<std::string_view>{"mary", "ann", "smith"}));
  EXPECT_TRUE(words(" \u3000 ").empty());

  // One character may become several, as `ß` gives `SS` and `ﬃ` gives `FFI`, so the mapping
  // appends to a string. The titlecase `ǅ` still changes to `Ǆ`, and characters without case come
  // back as they are.
  const std::pair<char32_t, std::string> cases[] = {
      {U'a', "A"}, {U'Z', "Z"}, {U'é', "É"},   {U'ß', "SS"}, {U'ﬃ', "FFI"}, {U'ŉ', "ʼN"},
      {U'ǆ', "Ǆ"}, {U'ǅ', "Ǆ"}, {U'ā', "Ā"},   {U'ω', "Ω"},  {U'ѐ', "Ѐ"},   {U'ⓐ', "Ⓐ"},
      {U'𐐨', "𐐀"}, {U'1', "1"}, {U'日', "日"}, {U'ı', "I"},
  };
  for (const auto& [c, upper] : cases) {
    std::string out;
    append_upper(out, c);
    // Shown as a number, since C++20 streams do not print a `char32_t`.
    EXPECT_EQ(out, upper) << static_cast<std::uint32_t>(c);
  }
}

TEST(Utf8, FullLowerCaseAndTheWordProperties) {
  // `İ` becomes `i` and a combining dot. `Σ` gives the ordinary `σ`, because a single character
  // says nothing about standing at the end of a word.
  const std::pair<char32_t, std::string> lower[] = {
      {U'A', "a"}, {U'É', "é"}, {U'Σ', "σ"}, {U'İ', "i\u0307"},
      {U'Ⓐ', "ⓐ"}, {U'𐐀', "𐐨"}, {U'ß', "ß"},
  };
  for (const auto& [c, lowered] : lower) {
    std::string out;
    append_lower(out, c);
    EXPECT_EQ(out, lowered) << static_cast<std::uint32_t>(c);
  }
  // Roman numerals and circled capitals are uppercase without being letters of category Lu; a
  // Devanagari vowel sign is alphabetic without being a letter.
  struct Properties {
    char32_t c;
    bool uppercase, alphabetic, numeric;
  };
  // The properties do not exclude each other: `Ⅷ` has all three, `日` is alphabetic without case,
  // and `½` is numeric without being a digit.
  const Properties cases[] = {
      {U'A', true, true, false},   {U'a', false, true, false},      {U'Ⅷ', true, true, true},
      {U'Ⓐ', true, true, false},   {U'\u093e', false, true, false}, {U'日', false, true, false},
      {U'7', false, false, true},  {U'٣', false, false, true},      {U'½', false, false, true},
      {U'-', false, false, false}, {U'_', false, false, false},     {U' ', false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_uppercase(c.c), c.uppercase) << static_cast<std::uint32_t>(c.c);
    EXPECT_EQ(is_alphabetic(c.c), c.alphabetic) << static_cast<std::uint32_t>(c.c);
    EXPECT_EQ(is_numeric(c.c), c.numeric) << static_cast<std::uint32_t>(c.c);
  }
}

}  // namespace
}  // namespace quorvel::utf8
