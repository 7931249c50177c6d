// Highlighting a large C++ file, and a code fence answered from the fence cache.
#include <benchmark/benchmark.h>

#include <string>

#include "syntax/fence_cache.h"
#include "syntax/highlight.h"
#include "theme/palette.h"

namespace {

using namespace quorvel;

// `lines` lines of ordinary C++: classes, loops, strings, comments and templates.
std::string cpp_source(int lines) {
  // These twenty lines form one complete class template with its comment, and the closing empty
  // string sets a blank line between copies.
  static const char* const kBlock[] = {
      "// A counter of things seen so far.",
      "template <typename T>",
      "class Counter final {",
      " public:",
      "  explicit Counter(std::string name) : name_(std::move(name)) {}",
      "  void add(const T& value) {",
      "    for (int i = 0; i < 10; ++i) {",
      "      if (value == T{} && i % 2 == 0) continue;",
      "      seen_.push_back(value);  /* kept */",
      "    }",
      "    std::printf(\"%s: %zu\\n\", name_.c_str(), seen_.size());",
      "  }",
      "  std::size_t size() const { return seen_.size(); }",
      "",
      " private:",
      "  std::string name_;",
      "  std::vector<T> seen_;",
      "  static constexpr int kLimit = 0x40;",
      "};",
      "",
  };
  std::string out = "#include <cstdio>\n#include <string>\n#include <vector>\n";
  // The count starts at 3 because the three includes are already in the text, so 200 asked gives 3
  // + 197 lines. The last index is then 196 % 20 = 16, so the text stops inside a class.
  for (int i = 3; i < lines; ++i) {
    out += kBlock[(i - 3) % std::size(kBlock)];
    out += '\n';
  }
  return out;
}

void HighlightCppFile(benchmark::State& state) {
  const std::string source = cpp_source(10000);
  const theme::Syntax code = theme::palette(theme::Theme::Dark).code.syntax;
  std::size_t runs = 0;
  for (auto _ : state) {
    auto lines = syntax::highlight_source("big.cpp", source, code);
    // Reset in each iteration, so that the counter reports the runs of one pass and not a sum that
    // grows with the iteration count.
    runs = 0;
    for (const auto& line : lines)
      runs += line.runs.size();
    benchmark::DoNotOptimize(lines);
  }
  state.counters["runs"] = double(runs);
  state.counters["bytes"] = double(source.size());
}
BENCHMARK(HighlightCppFile)->Unit(benchmark::kMillisecond);

void CachedFence(benchmark::State& state) {
  const std::string fence = cpp_source(200);
  const theme::Syntax code = theme::palette(theme::Theme::Dark).code.syntax;
  syntax::FenceCache cache;
  // Fill the cache as a chat of several fences would, this one inserted first (the deepest).
  cache.styles("cpp", fence, code);
  // Each text differs, from x0 to x14, which makes sixteen entries with the first one. The timed
  // loop then asks for the oldest, and its first lookup is a hit only while the cache keeps all
  // sixteen.
  for (int i = 0; i < 15; ++i)
    cache.styles("cpp", "int x" + std::to_string(i) + ";", code);
  for (auto _ : state)
    benchmark::DoNotOptimize(cache.styles("cpp", fence, code));
}
BENCHMARK(CachedFence)->Unit(benchmark::kMicrosecond);

}  // namespace
