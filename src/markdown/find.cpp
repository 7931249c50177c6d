#include "markdown/find.h"

#include <re2/re2.h>

namespace quorvel::markdown {

SearchQuery::SearchQuery(std::string_view query) {
  if (query.empty())
    return;
  RE2::Options options;
  options.set_case_sensitive(false);
  options.set_log_errors(false);
  regex_ = std::make_unique<RE2>(
      "(" + RE2::QuoteMeta(re2::StringPiece(query.data(), query.size())) + ")", options);
  if (!regex_->ok())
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
  re2::StringPiece rest(text.data(), text.size());
  re2::StringPiece match;
  while (RE2::FindAndConsume(&rest, *regex_, &match)) {
    const auto start = static_cast<std::size_t>(match.data() - text.data());
    // A literal of at least one byte never matches empty, so this always advances.
    out.push_back({start, start + match.size()});
  }
  return out;
}

}  // namespace quorvel::markdown
