#include "spellcheck/spellcheck.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "base/utf8.h"

namespace quorvel::spellcheck {

namespace {

bool boundary(std::string_view text, std::size_t at) {
  return at == text.size() ||
         (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) != 0x80);
}

bool code_like(char32_t c) {
  return (c >= '0' && c <= '9') || c == '/' || c == '@' || c == '\\' || c == '_';
}

// What `keep_range` asks of a text, found in one pass over it, so that checking the ranges of a
// long text does not walk it again for each of them: its tokens (runs of characters that are not
// white space) and its skip ranges ordered by start.
class Filter {
 public:
  Filter(std::string_view text, std::span<const Range> skips)
      : text_(text), skips_(skips.begin(), skips.end()) {
    std::optional<Token> open;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t here = at;
      const char32_t c = utf8::next(text, at);
      if (utf8::is_whitespace(c)) {
        if (open)
          tokens_.push_back(*std::exchange(open, std::nullopt));
        continue;
      }
      if (!open)
        open = Token{here, here, false};
      open->end = at;
      open->code_like = open->code_like || code_like(c);
    }
    if (open)
      tokens_.push_back(*open);
    // The skips come as two ordered lists, code spans then addresses: merged, not sorted.
    const auto by_start = [](const Range& a, const Range& b) { return a.start < b.start; };
    const auto middle = std::is_sorted_until(skips_.begin(), skips_.end(), by_start);
    if (std::is_sorted(middle, skips_.end(), by_start))
      std::inplace_merge(skips_.begin(), middle, skips_.end(), by_start);
    else
      std::sort(skips_.begin(), skips_.end(), by_start);
    reach_.reserve(skips_.size());
    for (const Range& skip : skips_)
      reach_.push_back(std::max(reach_.empty() ? 0 : reach_.back(), skip.end));
  }

  // Ranges asked for in ascending order, as a check reports them, are each found in constant
  // time on average.
  bool keep(Range range) {
    if (range.start >= range.end || range.end > text_.size() || !boundary(text_, range.start) ||
        !boundary(text_, range.end))
      return false;
    // The range holds no white space when it lies inside the token at its start.
    const std::size_t tokens =
        seek(tokens_, token_hint_, [&](const Token& t) { return t.start <= range.start; });
    if (tokens == 0)
      return false;
    const Token& t = tokens_[tokens - 1];
    if (range.start >= t.end || range.end > t.end || t.code_like)
      return false;
    // Of the skips that start before the range ends, the one reaching furthest decides.
    const std::size_t skips =
        seek(skips_, skip_hint_, [&](const Range& s) { return s.start < range.end; });
    return skips == 0 || reach_[skips - 1] <= range.start;
  }

 private:
  struct Token {
    std::size_t start = 0;
    std::size_t end = 0;
    bool code_like = false;
  };
  // How many of the leading elements `before` holds for, found from the last answer on.
  template <typename T, typename Before>
  static std::size_t seek(const std::vector<T>& v, std::size_t& hint, Before before) {
    if (hint > 0 && !before(v[hint - 1]))
      hint = static_cast<std::size_t>(
          std::partition_point(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(hint), before) -
          v.begin());
    else
      while (hint < v.size() && before(v[hint]))
        ++hint;
    return hint;
  }

  std::string_view text_;
  std::vector<Token> tokens_;
  std::vector<Range> skips_;
  std::vector<std::size_t> reach_;  // the furthest end of the skips up to each one
  std::size_t token_hint_ = 0;
  std::size_t skip_hint_ = 0;
};

// The code spans: a run of n backticks opens a span that the next run of exactly n backticks
// closes. Each run's next run of its length is found in one pass from the end, so a text of many
// runs without a partner is not searched again from each of them.
void code_spans(std::string_view text, std::vector<Range>& out) {
  std::vector<Range> runs;
  for (std::size_t at = text.find('`'); at != std::string_view::npos;) {
    std::size_t end = text.find_first_not_of('`', at);
    if (end == std::string_view::npos)
      end = text.size();
    runs.push_back({at, end});
    at = text.find('`', end);
  }
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> partner(runs.size(), kNone);
  std::unordered_map<std::size_t, std::size_t> later;  // run length to the nearest run after
  for (std::size_t i = runs.size(); i-- > 0;) {
    const std::size_t length = runs[i].end - runs[i].start;
    if (const auto it = later.find(length); it != later.end())
      partner[i] = it->second;
    later[length] = i;
  }
  for (std::size_t i = 0; i < runs.size();) {
    // A run that reaches the end of the text opens nothing, and nothing follows it.
    if (runs[i].end == text.size())
      break;
    if (partner[i] == kNone) {
      ++i;
      continue;
    }
    out.push_back({runs[i].start, runs[partner[i]].end});
    i = partner[i] + 1;
  }
}

}  // namespace

struct SpellDocument::Ignored {
  mutable std::mutex mutex;
  std::set<std::string, std::less<>> words;
};

SpellDocument::SpellDocument(std::shared_ptr<Checker> checker)
    : checker_(std::move(checker)), ignored_(std::make_unique<Ignored>()) {}

SpellDocument::~SpellDocument() = default;

void SpellDocument::ignore(std::string_view word) {
  std::lock_guard lock(ignored_->mutex);
  ignored_->words.emplace(word);
}

bool SpellDocument::ignored(std::string_view word) const {
  std::lock_guard lock(ignored_->mutex);
  return ignored_->words.find(word) != ignored_->words.end();
}

bool keep_range(std::string_view text, Range range, std::span<const Range> skips) {
  return Filter(text, skips).keep(range);
}

std::vector<Range> skip_ranges(std::string_view text) {
  std::vector<Range> skips;
  code_spans(text, skips);
  for (const Range& link : links::ranges(text))
    skips.push_back(link);
  return skips;
}

std::vector<Range> check(std::string_view text, const SpellDocument& document) {
  if (text.empty())
    return {};
  Filter filter(text, skip_ranges(text));
  std::vector<Range> kept;
  for (const Range& r : document.checker().misspelled(text)) {
    if (!filter.keep(r))
      continue;
    if (document.ignored(text.substr(r.start, r.end - r.start)))
      continue;
    kept.push_back(r);
  }
  return kept;
}

std::vector<std::string> guesses(const SpellDocument& document, std::string_view word) {
  std::vector<std::string> all = document.checker().guesses(word);
  if (all.size() > 5)
    all.resize(5);
  std::erase_if(all, [&](const std::string& g) { return g.empty() || g == word; });
  return all;
}

}  // namespace quorvel::spellcheck
