#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "links/links.h"

namespace quorvel::spellcheck {

using Range = links::Range;

// The spell checker of one language: what a field's checks, guesses and "Learn Spelling" ask.
// Implementations are safe to call from any thread.
class Checker {
 public:
  virtual ~Checker() = default;
  // The misspelled words of the text as byte ranges, in order.
  virtual std::vector<Range> misspelled(std::string_view text) const = 0;
  virtual std::vector<std::string> guesses(std::string_view word) const = 0;
  // Adds the word to the user's own word list, which every field shares.
  virtual void learn(std::string_view word) = 0;
  // The user's text replacement for a word. The system keeps no such list on Linux, so there it
  // is always nothing.
  virtual std::optional<std::string> replacement(std::string_view word) const = 0;
};

// One field's spell document: its checker and the words ignored in that field only. Shared by
// the field and its running checks. Any thread.
class SpellDocument {
 public:
  explicit SpellDocument(std::shared_ptr<Checker> checker);
  ~SpellDocument();
  Checker& checker() const { return *checker_; }
  void ignore(std::string_view word);
  bool ignored(std::string_view word) const;

 private:
  struct Ignored;
  std::shared_ptr<Checker> checker_;
  std::unique_ptr<Ignored> ignored_;
};

// Whether a reported misspelling is to be shown: on character boundaries, without white space,
// clear of every skip range, and not part of a token holding a digit, `/`, `@`, `\` or `_`.
bool keep_range(std::string_view text, Range range, std::span<const Range> skips);

// What a check never flags: code spans between matching runs of backticks, and web addresses.
std::vector<Range> skip_ranges(std::string_view text);

// The full check of a text: the checker's misspellings that `keep_range` keeps, minus the words
// ignored in this document. Runs on a background thread on its own copy of the text.
std::vector<Range> check(std::string_view text, const SpellDocument& document);

// Up to five guesses for the word, neither empty nor the word itself.
std::vector<std::string> guesses(const SpellDocument& document, std::string_view word);

}  // namespace quorvel::spellcheck
