#include "base/siphash.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace quorvel::base {
namespace {

// The reference vectors of SipHash-2-4 (key 00..0f, message 00..len-1) check the shared rounds;
// the 1-3 variant differs only in their counts.
TEST(SipHash, MatchesTheReferenceVectors) {
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  const std::array<std::uint64_t, 4> expected{0x726fdb47dd0e0e31ULL, 0x74f839c593dc67fdULL,
                                              0x0d6c8009d9a94f5aULL, 0x85676696d7fb7e2dULL};
  for (std::size_t length = 0; length < expected.size(); ++length) {
    SipHasher<2, 4> hasher(k0, k1);
    for (std::size_t i = 0; i < length; ++i)
      hasher.write_u8(static_cast<std::uint8_t>(i));
    EXPECT_EQ(hasher.finish(), expected[length]) << length;
  }
  // Fifteen bytes cross a word boundary: written at once or in pieces, the same value.
  SipHasher<2, 4> whole(k0, k1), pieces(k0, k1);
  std::array<std::uint8_t, 15> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(i);
  whole.write(bytes);
  pieces.write(std::span(bytes).first(5));
  pieces.write(std::span(bytes).subspan(5));
  EXPECT_EQ(whole.finish(), 0xa129ca6149be45e5ULL);
  EXPECT_EQ(pieces.finish(), whole.finish());
}

TEST(SipHash, PiecesOfAnySizeHashAsTheWhole) {
  std::array<std::uint8_t, 64> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  SipHash13 whole;
  whole.write(bytes);
  for (std::size_t split = 0; split + 8 <= bytes.size(); ++split) {
    SipHash13 pieces, words;
    pieces.write(std::span(bytes).first(split));
    pieces.write(std::span(bytes).subspan(split));
    EXPECT_EQ(pieces.finish(), whole.finish()) << split;
    // A word written at any alignment is its eight bytes, least significant first.
    words.write(std::span(bytes).first(split));
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < 8; ++i)
      word |= std::uint64_t{bytes[split + i]} << (8 * i);
    words.write_u64(word);
    words.write(std::span(bytes).subspan(split + 8));
    EXPECT_EQ(words.finish(), whole.finish()) << split;
  }
}

TEST(SipHash, TextsAreSeparated) {
  SipHash13 a, b;
  a.write_text("ab");
  a.write_text("c");
  b.write_text("a");
  b.write_text("bc");
  EXPECT_NE(a.finish(), b.finish());
}

}  // namespace
}  // namespace quorvel::base
