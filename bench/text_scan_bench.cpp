// Scans over one long text: the web addresses of a text holding 80,000 of them, and the full
// spelling check of a long text with tens of thousands of reported words (from a checker that
// looks nothing up, so the figure is the filtering alone, not the dictionary).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "links/links.h"
#include "spellcheck/spellcheck.h"

namespace {

using namespace quorvel;

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i)
    out += piece;
  return out;
}

void BM_LinkRanges80kAddresses(benchmark::State& state) {
  const std::string text = repeated("see https://example.com/docs/page, ", 80'000);
  for (auto _ : state) {
    auto found = links::ranges(text);
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LinkRanges80kAddresses)->Unit(benchmark::kMillisecond);

// Reports the words it was given, wherever they stand, as a checker that knows none of them would.
class Listed final : public spellcheck::Checker {
 public:
  explicit Listed(std::vector<std::string> words) : words_(std::move(words)) {}
  std::vector<spellcheck::Range> misspelled(std::string_view text) const override {
    std::vector<spellcheck::Range> out;
    for (const std::string& word : words_)
      for (std::size_t at = text.find(word); at != std::string_view::npos;
           at = text.find(word, at + 1))
        out.push_back({at, at + word.size()});
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.start < b.start; });
    return out;
  }
  std::vector<std::string> guesses(std::string_view) const override { return {}; }
  void learn(std::string_view) override {}
  std::optional<std::string> replacement(std::string_view) const override { return std::nullopt; }

 private:
  std::vector<std::string> words_;
};

// 40,000 reported words among code spans and addresses, some of them inside one.
void BM_SpellCheck40kWords(benchmark::State& state) {
  const std::string text = repeated("teh wrod `code` at https://example.com/teh and mroe ", 10'000);
  const spellcheck::SpellDocument document(
      std::make_shared<Listed>(std::vector<std::string>{"teh", "wrod", "mroe"}));
  for (auto _ : state) {
    auto kept = spellcheck::check(text, document);
    benchmark::DoNotOptimize(kept);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SpellCheck40kWords)->Unit(benchmark::kMillisecond);

}  // namespace
