#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorvel::theme {

// A scope path such as "source.css entity.name.tag": scopes that must appear in this order in a
// scope stack, not necessarily next to each other.
struct ScopePath {
  std::vector<std::string> scopes;
  bool operator==(const ScopePath&) const = default;
};

// One selector: a path with optional exclusions ("a b - c - d e").
struct ScopeSelector {
  ScopePath path;
  std::vector<ScopePath> excludes;
  bool operator==(const ScopeSelector&) const = default;
};

// A comma-separated list of selectors.
struct SelectorList {
  std::vector<ScopeSelector> selectors;
  bool operator==(const SelectorList&) const = default;
};

// Parses "a.b c, d - e". Scopes are dot-separated atoms of letters, digits, '_', '-' and '+';
// an exclusion is introduced by a lone "-". Any thread.
Result<SelectorList> parse_selectors(std::string_view text);

// True when `selector` names `scope` or one of its parents by atoms ("a.b" names "a.b.c", not
// "a.bc").
bool is_scope_prefix(std::string_view selector, std::string_view scope);

// How specifically a selector matches a stack (outermost scope first), or nothing: each matched
// scope adds its atom count weighted by how deep in the stack it matched, so a match on a deeper
// scope beats any number of matches further out.
std::optional<double> match(const ScopePath& path, std::span<const std::string_view> stack);
std::optional<double> match(const ScopeSelector& selector, std::span<const std::string_view> stack);
// The best match among the list's selectors.
std::optional<double> match(const SelectorList& list, std::span<const std::string_view> stack);

}  // namespace quorvel::theme
