#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvel::json::detail {

// The number of bytes from `p` that stand for themselves inside a JSON string: up to the first
// quote, backslash, control character or byte of a multi-byte character, or `end`. Sixteen
// bytes are compared at once (SSE2 or NEON, or plain code where there is neither).
inline std::size_t plain_run(const char* p, const char* end) {
  using Bytes16 = unsigned char __attribute__((vector_size(16)));
  const char* const start = p;
  while (end - p >= 16) {
    Bytes16 chunk;
    std::memcpy(&chunk, p, 16);
    const Bytes16 special = (chunk == '"') | (chunk == '\\') | (chunk < 0x20) | (chunk >= 0x80);
    std::uint64_t halves[2];
    std::memcpy(halves, &special, 16);
    if ((halves[0] | halves[1]) != 0) {
      const std::uint64_t marks = halves[0] != 0 ? halves[0] : halves[1];
      const int zeros = std::endian::native == std::endian::big ? std::countl_zero(marks)
                                                                : std::countr_zero(marks);
      return static_cast<std::size_t>(p - start) + (halves[0] != 0 ? 0 : 8) +
             static_cast<std::size_t>(zeros / 8);
    }
    p += 16;
  }
  while (p != end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
      break;
    ++p;
  }
  return static_cast<std::size_t>(p - start);
}

}  // namespace quorvel::json::detail
