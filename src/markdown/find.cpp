/*
 * Finds a literal text without regard to case by means of RE2. literal_pattern compiles the query,
 * and SearchQuery keeps the pattern and steps through a text with it; a null pattern stands for a
 * query that cannot match.
 */
#include "markdown/find.h"

#include <re2/re2.h>

namespace quorvel::markdown {

std::shared_ptr<const re2::RE2> literal_pattern(std::string_view query) {
  if (query.empty())
    return nullptr;
  RE2::Options options;
  options.set_literal(true);
  options.set_case_sensitive(false);
  // A query that does not compile shows in ok() and is not logged.
  options.set_log_errors(false);
  auto pattern = std::make_shared<const RE2>(re2::StringPiece(query.data(), query.size()), options);
  if (!pattern->ok())
    return nullptr;
  return pattern;
}

SearchQuery::SearchQuery(std::string_view query) : regex_(literal_pattern(query)) {}

// A failed pattern becomes null, so the null test alone decides validity.
SearchQuery::SearchQuery(std::shared_ptr<const re2::RE2> pattern) : regex_(std::move(pattern)) {
  if (regex_ && !regex_->ok())
    regex_.reset();
}

SearchQuery::~SearchQuery() = default;
SearchQuery::SearchQuery(SearchQuery&&) noexcept = default;
SearchQuery& SearchQuery::operator=(SearchQuery&&) noexcept = default;

bool SearchQuery::valid() const {
  return regex_ != nullptr;
}

std::vector<Range> SearchQuery::matches(std::string_view text) const {
  std::vector<Range> out;
  if (!regex_)
    return out;
  const re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece match;
  std::size_t from = 0;
  // Searching the whole text from an offset keeps positions relative to its start. "aa" in "aaaaa"
  // gives 0-2 and 2-4.
  while (from < text.size() &&
         regex_->Match(whole, from, whole.size(), RE2::UNANCHORED, &match, 1)) {
    const auto start = static_cast<std::size_t>(match.data() - text.data());
    // A literal of at least one byte never matches empty, so this always advances.
    out.push_back({start, start + match.size()});
    from = start + match.size();
  }
  return out;
}

}  // namespace quorvel::markdown
