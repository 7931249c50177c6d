#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::utf8 {

// Decodes the scalar value at `at` and advances `at` past it; malformed bytes decode one at a
// time as U+FFFD.
char32_t next(std::string_view text, std::size_t& at);
void append(std::string& out, char32_t scalar);
// The length of the well-formed character at `at`, or 0 for a malformed byte.
std::size_t sequence_length(std::string_view text, std::size_t at);
// Whether the text is well-formed UTF-8.
bool valid(std::string_view text);
// The number of scalar values.
std::size_t length(std::string_view text);
// The first `count` scalar values.
std::string_view prefix(std::string_view text, std::size_t count);

// Unicode White_Space.
bool is_whitespace(char32_t c);
// General category Cc.
inline bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// General category Cf: invisible, and able to make text read differently from what it holds
// (bidirectional overrides, zero-width marks).
bool is_format(char32_t c);

// Drops white space at both ends.
std::string_view trim(std::string_view text);
// Drops white space at the start.
std::string_view trim_start(std::string_view text);
// The pieces between runs of white space, none of them empty.
std::vector<std::string_view> words(std::string_view text);

// Appends the full upper-case mapping of `c`, which may be several characters (ß gives SS).
void append_upper(std::string& out, char32_t c);
// Appends the full lower-case mapping of `c` (İ gives i and a combining dot).
void append_lower(std::string& out, char32_t c);

// The Unicode properties Uppercase and Alphabetic, and the general category N (Nd, Nl, No).
bool is_uppercase(char32_t c);
bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);

// The text with every malformed sequence replaced by U+FFFD, as `next` reads it.
std::string lossy(std::string_view bytes);

}  // namespace quorvel::utf8
