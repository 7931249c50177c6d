#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "markdown/node.h"

namespace re2 {
class RE2;
}

namespace quorvel::markdown {

// The find-in-chat query: the user's text taken literally, matched without regard to case.
// Any thread once built (RE2 matching is const).
class SearchQuery final {
 public:
  explicit SearchQuery(std::string_view query);
  ~SearchQuery();
  SearchQuery(SearchQuery&&) noexcept;
  SearchQuery& operator=(SearchQuery&&) noexcept;

  // Whether the query can match anything: an empty query never does.
  bool valid() const;
  // The non-overlapping matches in `text`, left to right, as byte ranges.
  std::vector<Range> matches(std::string_view text) const;

 private:
  std::unique_ptr<re2::RE2> regex_;
};

}  // namespace quorvel::markdown
