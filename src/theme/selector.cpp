/*
 * Turns the text of a scope selector into lists of scopes and scores them against a scope stack.
 * Parsing goes from `parse_selectors`, which cuts at commas, to `parse_one`, which sorts the words
 * of a part into its path and its exclusions; the first bad part fails the whole text. Scoring
 * runs the other way, from list to selector to path, with `is_scope_prefix` deciding each single
 * comparison.
 */
#include "theme/selector.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace quorvel::theme {

namespace {

bool scope_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '+';
}

// Refuses empty atoms: a dot at either end is caught at once, and "a..b" by the remembered
// previous character.
bool valid_scope(std::string_view scope) {
  if (scope.empty() || scope.front() == '.' || scope.back() == '.')
    return false;
  char previous = 0;
  for (char c : scope) {
    if (c == '.') {
      if (previous == '.')
        return false;
    } else if (!scope_char(c)) {
      return false;
    }
    previous = c;
  }
  return true;
}

// The words are views into `text`, so they last only as long as it does. A carriage return is no
// separator here and makes its word an invalid scope.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n'))
      ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n')
      ++i;
    if (i > start)
      out.push_back(text.substr(start, i - start));
  }
  return out;
}

Result<ScopeSelector> parse_one(std::string_view text) {
  ScopeSelector selector;
  ScopePath* current = &selector.path;
  bool after_dash = false;
  for (std::string_view word : words(text)) {
    // Only a word that is just "-" starts an exclusion; "-b" is an ordinary scope, since the
    // hyphen is a scope character.
    if (word == "-") {
      if (after_dash || (current == &selector.path && current->scopes.empty()))
        return fail(fmt::format("Scope selector \"{}\" has an exclusion without a scope.", text));
      selector.excludes.emplace_back();
      // Growing `excludes` may move its elements, so the pointer is taken afresh from the vector
      // each time.
      current = &selector.excludes.back();
      after_dash = true;
      continue;
    }
    if (!valid_scope(word))
      return fail(fmt::format("Scope selector \"{}\" has an invalid scope \"{}\".", text, word));
    current->scopes.emplace_back(word);
    after_dash = false;
  }
  if (selector.path.scopes.empty())
    return fail(fmt::format("Scope selector \"{}\" is empty.", text));
  if (after_dash)
    return fail(fmt::format("Scope selector \"{}\" ends with an exclusion sign.", text));
  return selector;
}

std::size_t atoms(std::string_view scope) {
  return static_cast<std::size_t>(std::count(scope.begin(), scope.end(), '.')) + 1;
}

}  // namespace

Result<SelectorList> parse_selectors(std::string_view text) {
  SelectorList list;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    std::string_view part = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    auto selector = parse_one(part);
    if (!selector)
      return fail(std::move(selector.error()));
    list.selectors.push_back(std::move(*selector));
    // The part after the last comma is parsed too, so "a," fails on its empty end.
    if (comma == std::string_view::npos)
      break;
    start = comma + 1;
  }
  return list;
}

bool is_scope_prefix(std::string_view selector, std::string_view scope) {
  if (!scope.starts_with(selector))
    return false;
  return scope.size() == selector.size() || scope[selector.size()] == '.';
}

// Takes each wanted scope at the outermost place that fits and then looks only further in. For "a
// b" on the stack a, b, b the score is 1 + 16 = 17; the last b is not looked at.
std::optional<double> match(const ScopePath& path, std::span<const std::string_view> stack) {
  if (path.scopes.empty())
    return 0.0;
  std::size_t next = 0;
  double score = 0;
  for (std::size_t depth = 0; depth < stack.size(); ++depth) {
    const std::string& wanted = path.scopes[next];
    if (!is_scope_prefix(wanted, stack[depth]))
      continue;
    // Base 16 with at most 15 atoms keeps every deeper match above all shallower ones combined.
    double length = static_cast<double>(std::min<std::size_t>(atoms(wanted), 15));
    score += length * std::ldexp(1.0, static_cast<int>(4 * depth));
    if (++next == path.scopes.size())
      return score;
  }
  return std::nullopt;
}

std::optional<double> match(const ScopeSelector& selector,
                            std::span<const std::string_view> stack) {
  // Being matched at all is what excludes, whatever the score.
  for (const ScopePath& exclude : selector.excludes)
    if (match(exclude, stack))
      return std::nullopt;
  return match(selector.path, stack);
}

std::optional<double> match(const SelectorList& list, std::span<const std::string_view> stack) {
  std::optional<double> best;
  for (const ScopeSelector& selector : list.selectors) {
    auto score = match(selector, stack);
    if (score && (!best || *score > *best))
      best = score;
  }
  return best;
}

}  // namespace quorvel::theme
