#pragma once

#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

struct TSLanguage;

namespace quorvel::syntax {

// One syntax of the built-in set: a tree-sitter grammar with its highlight queries, or the plain
// text syntax, which has neither.
struct Definition {
  std::string_view name;
  // The root scope is "source.<token>", and every scope of the syntax ends in ".<token>".
  std::string_view token;
  // File extensions, and whole file names matched as if they were extensions.
  std::vector<std::string_view> extensions;
  // An RE2 pattern for the first line, or empty.
  std::string_view first_line;
  const TSLanguage* (*grammar)() = nullptr;
  // The id of its queries (see queries.h).
  std::string_view queries;
};

// The built-in set, plain text last. Any thread.
std::span<const Definition> definitions();
const Definition& plain_text();

// A definition whose extensions include `word` or whose name equals it ignoring case.
const Definition* find_by_token(std::string_view word);
// A definition with `extension` among its extensions (case-sensitive).
const Definition* find_by_extension(std::string_view extension);
// The first definition whose first-line pattern matches `line`.
const Definition* find_by_first_line(std::string_view line);

// The syntax for a file: its whole name matched as an extension, then its extension, then its
// first line, then plain text. A name that is not valid UTF-8 counts as empty.
const Definition& language(const std::filesystem::path& path, std::string_view first_line);

}  // namespace quorvel::syntax
