/*
 * Turns a code fence's language word and body into coloured byte ranges and keeps recent results
 * for reuse. The word is reduced to an alias and looked up as a syntax; the body is split into
 * lines, highlighted, and the runs are moved from line offsets to body offsets. Asking `ready`
 * before `styles` keeps a slow grammar compile off the calling thread when a compiler was given.
 */
#include "syntax/fence_cache.h"

#include <utility>

namespace quorvel::syntax {
namespace {

std::string normalized(std::string_view language) {
  std::string word(language);
  for (char& c : word)
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
  if (word == "zsh" || word == "bash" || word == "shell" || word == "shellscript")
    return "sh";
  if (word == "c++")
    return "cpp";
  if (word == "csharp")
    return "cs";
  if (word == "typescript")
    return "ts";
  if (word == "javascript")
    return "js";
  return word;
}

Runs compute(std::string_view language, std::string_view text, const theme::Syntax& code) {
  auto runs = std::make_shared<std::vector<Run>>();
  const Definition* syntax = fence_language(language);
  if (!syntax)
    return runs;
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::size_t offset = 0;
  std::vector<Styled> styled = source_lines(*syntax, lines, code);
  for (std::size_t i = 0; i < styled.size(); ++i) {
    for (Run run : styled[i].runs) {
      run.start += offset;
      run.end += offset;
      runs->push_back(run);
    }
    // The extra one stands for the newline removed by the split. In "ab\ncd" the second line
    // starts at 3, so its run 0 to 2 becomes 3 to 5.
    offset += lines[i].size() + 1;
  }
  return runs;
}

}  // namespace

const Definition* fence_language(std::string_view language) {
  return find_by_token(normalized(language));
}

bool FenceCache::ready(std::string_view language) {
  const Definition* syntax = fence_language(language);
  if (!compiler_ || !syntax || grammar_ready(*syntax))
    return true;
  // The set lets the first request for a syntax through; later calls just report false until the
  // grammar is done.
  if (asked_.insert(syntax).second)
    compiler_([syntax] { prepare_grammar(*syntax); });
  return false;
}

Runs FenceCache::styles(std::string_view language, std::string_view text,
                        const theme::Syntax& code) {
  if (language.empty())
    return std::make_shared<const std::vector<Run>>();
  // The body is compared last, as it is the longest field.
  for (const CachedFence& entry : entries_)
    if (entry.language == language && entry.code == code && entry.text == text)
      return entry.runs;
  Runs runs = compute(language, text, code);
  // A result over either limit is still returned but not stored, so the same fence is computed
  // again on the next call.
  if (text.size() <= kMaxText && runs->size() <= kMaxRuns) {
    // Entries leave from the back, where the oldest are: 16 shrink to 15 before the new one goes
    // in front.
    if (entries_.size() >= kEntries)
      entries_.resize(kEntries - 1);
    entries_.push_front(CachedFence{std::string(language), std::string(text), runs, code});
  }
  return runs;
}

}  // namespace quorvel::syntax
