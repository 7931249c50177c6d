#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/highlight.h"
#include "theme/code.h"

namespace quorvel::syntax {

using Runs = std::shared_ptr<const std::vector<Run>>;

// One remembered fence: the language as the caller gave it, the text, and the runs computed with
// `code`.
struct CachedFence {
  std::string language;
  std::string text;
  Runs runs;
  theme::Syntax code;
};

// The runs of code fences in messages, remembered for the next frame. Main thread only: the
// renderer holds it through a shared handle and must not share it across threads.
class FenceCache final {
 public:
  static constexpr std::size_t kEntries = 16;
  static constexpr std::size_t kMaxText = 65536;
  static constexpr std::size_t kMaxRuns = 4096;

  // Runs `work` away from the main thread; whoever paints learns from it when the work is done.
  using Compiler = std::function<void(std::function<void()> work)>;

  // Without a compiler, `styles` compiles a grammar on its first use, where it is called.
  explicit FenceCache(Compiler compiler = {}) : compiler_(std::move(compiler)) {}

  // Whether `styles` answers the language without compiling its grammar first. When the grammar
  // is not compiled yet, the compiler is asked to compile it (once per grammar) and this stays
  // false until that is done; without a compiler it is always true.
  bool ready(std::string_view language);

  // The runs of a fence body, as byte ranges into `text`; default-coloured text has none. An
  // unchanged fence (same language, text and colours) is answered from the cache.
  Runs styles(std::string_view language, std::string_view text, const theme::Syntax& code);

  std::size_t size() const { return entries_.size(); }

 private:
  std::deque<CachedFence> entries_;  // newest first
  Compiler compiler_;
  std::set<const Definition*> asked_;
};

// The syntax a fence's language word names, after the usual aliases ("zsh" is "sh", "c++" is
// "cpp" ...), or none.
const Definition* fence_language(std::string_view language);

}  // namespace quorvel::syntax
