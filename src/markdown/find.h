#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "markdown/node.h"

namespace re2 {
class RE2;
}

namespace quorvel::markdown {

// The query taken literally and matched without regard to case (Unicode simple case folding);
// none for an empty query or one beyond the pattern engine's size limit. Any thread may match with
// it.
std::shared_ptr<const re2::RE2> literal_pattern(std::string_view query);

// The find-in-chat query: the user's text taken literally, matched without regard to case.
// Any thread once built (RE2 matching is const).
class SearchQuery final {
 public:
  explicit SearchQuery(std::string_view query);
  // A compiled pattern of a literal query (the message search's), shared with its other users.
  explicit SearchQuery(std::shared_ptr<const re2::RE2> pattern);
  ~SearchQuery();
  SearchQuery(SearchQuery&&) noexcept;
  SearchQuery& operator=(SearchQuery&&) noexcept;

  // Whether the query can match anything: an empty query never does.
  bool valid() const;
  // The non-overlapping matches in `text`, left to right, as byte ranges.
  std::vector<Range> matches(std::string_view text) const;

 private:
  std::shared_ptr<const re2::RE2> regex_;
};

}  // namespace quorvel::markdown
