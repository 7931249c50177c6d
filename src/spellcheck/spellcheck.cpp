#include "spellcheck/spellcheck.h"

#include <algorithm>
#include <mutex>
#include <set>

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
  if (range.start >= range.end || range.end > text.size() || !boundary(text, range.start) ||
      !boundary(text, range.end))
    return false;
  for (std::size_t at = range.start; at < range.end;)
    if (utf8::is_whitespace(utf8::next(text, at)))
      return false;
  for (const Range& skip : skips)
    if (skip.start < range.end && range.start < skip.end)
      return false;
  // The token: from just after the last white space before the range to the first white space
  // at or after its start.
  std::size_t token_start = 0;
  for (std::size_t at = 0; at < range.start;) {
    if (utf8::is_whitespace(utf8::next(text, at)))
      token_start = at;
  }
  for (std::size_t at = token_start; at < text.size();) {
    const std::size_t here = at;
    const char32_t c = utf8::next(text, at);
    if (here >= range.start && utf8::is_whitespace(c))
      break;
    if (code_like(c))
      return false;
  }
  return true;
}

std::vector<Range> skip_ranges(std::string_view text) {
  std::vector<Range> skips;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('`', at);
    if (open == std::string_view::npos)
      break;
    std::size_t run_end = text.find_first_not_of('`', open);
    if (run_end == std::string_view::npos)
      break;
    const std::size_t n = run_end - open;
    // The closing run is the next run of exactly n backticks.
    std::size_t search = run_end;
    std::size_t close_end = std::string_view::npos;
    while (search < text.size()) {
      const std::size_t c = text.find('`', search);
      if (c == std::string_view::npos)
        break;
      std::size_t e = text.find_first_not_of('`', c);
      if (e == std::string_view::npos)
        e = text.size();
      if (e - c == n) {
        close_end = e;
        break;
      }
      search = e;
    }
    if (close_end == std::string_view::npos) {
      at = run_end;
      continue;
    }
    skips.push_back({open, close_end});
    at = close_end;
  }
  for (const Range& link : links::ranges(text))
    skips.push_back(link);
  return skips;
}

std::vector<Range> check(std::string_view text, const SpellDocument& document) {
  if (text.empty())
    return {};
  const std::vector<Range> skips = skip_ranges(text);
  std::vector<Range> kept;
  for (const Range& r : document.checker().misspelled(text)) {
    if (!keep_range(text, r, skips))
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
