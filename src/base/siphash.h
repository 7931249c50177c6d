#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvel::base {

// A streaming SipHash-c-d over bytes: what is written in pieces hashes as the pieces joined.
template <int C, int D>
class SipHasher final {
 public:
  explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0)
      : v0_(k0 ^ 0x736f6d6570736575ULL),
        v1_(k1 ^ 0x646f72616e646f6dULL),
        v2_(k0 ^ 0x6c7967656e657261ULL),
        v3_(k1 ^ 0x7465646279746573ULL) {}

  void write(std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    const auto one = [&] {
      tail_ |= std::uint64_t{bytes[at++]} << (8 * (length_ % 8));
      if (++length_ % 8 == 0) {
        compress(tail_);
        tail_ = 0;
      }
    };
    while (at < bytes.size() && length_ % 8 != 0)
      one();
    // Whole words once the tail is empty: long texts (chat histories) hash a word at a time.
    for (; at + 8 <= bytes.size(); at += 8) {
      std::uint64_t word = 0;
      for (std::size_t i = 0; i < 8; ++i)
        word |= std::uint64_t{bytes[at + i]} << (8 * i);
      compress(word);
      length_ += 8;
    }
    while (at < bytes.size())
      one();
  }
  void write(std::string_view text) {
    write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  void write_u8(std::uint8_t value) { write(std::span(&value, 1)); }
  // The value's eight bytes, least significant first, shifted into place in one step.
  void write_u64(std::uint64_t value) {
    const unsigned used = static_cast<unsigned>(length_ % 8) * 8;
    if (used == 0) {
      compress(value);
    } else {
      compress(tail_ | value << used);
      tail_ = value >> (64 - used);
    }
    length_ += 8;
  }
  // A text ended by a 0xFF byte, which no UTF-8 text holds, so that neighbours cannot run together.
  void write_text(std::string_view text) {
    write(text);
    write_u8(0xFF);
  }

  std::uint64_t finish() const {
    SipHasher copy = *this;
    const std::uint64_t last = copy.tail_ | (std::uint64_t{copy.length_ & 0xFF} << 56);
    copy.compress(last);
    copy.v2_ ^= 0xFF;
    for (int i = 0; i < D; ++i)
      copy.round();
    return copy.v0_ ^ copy.v1_ ^ copy.v2_ ^ copy.v3_;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }
  void compress(std::uint64_t m) {
    v3_ ^= m;
    for (int i = 0; i < C; ++i)
      round();
    v0_ ^= m;
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  std::uint64_t length_ = 0;
};

using SipHash13 = SipHasher<1, 3>;

}  // namespace quorvel::base
