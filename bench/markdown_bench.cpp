// Parsing agent messages into the Markdown model: one 200 KB reply, and a reply streamed in
// 50-byte deltas up to 100 KB, parsed again after every delta as the chat view does.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "markdown/inline.h"
#include "markdown/json.h"
#include "markdown/parse.h"
#include "suggestions/suggestions.h"

namespace {

using namespace quorvel;

// A reply of the kinds agents write: headings, prose with inline code and links, nested lists,
// task lists, tables, code fences, a JSON payload, and multi-byte text.
std::string make_message(std::size_t size, bool json = true) {
  static const std::string sections[] = {
      "## Changes to the parser\n\n"
      "The lexer counts a tab as one column, which is right, but `locate` starts counting at "
      "zero. See [the reader](https://example.com/docs/reader.html) and `src/json/read.cpp:120` "
      "for where it happens; the fix is *small* but **important**, ünïcödé included.\n\n",
      "- First, the column table:\n  - built once per text\n  - shared by every node\n"
      "- Then the inline positions\n  1. continuation lines\n  2. links over two lines\n\n",
      "- [x] parse with cmark-gfm\n- [ ] paint with QTextLayout\n- [ ] hook up the fence cache\n\n",
      "| File | Lines | State |\n|:-----|------:|:-----:|\n| parse.cpp | 420 | done |\n"
      "| inline.cpp | 130 | done |\n| json.cpp | 310 | review |\n\n",
      "```cpp\nstd::size_t SourceMap::offset(int line, int column) const {\n"
      "  const std::size_t base = line_start(line);\n  return base + column - 1;\n}\n```\n\n",
      "> Note: a block quote with a [link](https://example.org/a/b?c=d) and ~~old~~ text.\n\n",
      "The tool answered: {\"status\": \"ok\", \"files\": [\"a.cpp\", \"b.cpp\"], \"count\": "
      "2}\n\n",
      "日本語のテキストと English text mixed, with a bare address https://example.net/path and "
      "a line that ends with two spaces  \nso that it breaks.\n\n",
  };
  std::string out;
  for (std::size_t i = 0; out.size() < size; ++i)
    if (json || i % std::size(sections) != 6)
      out += sections[i % std::size(sections)];
  out.resize(size);
  return out;
}

void BM_ParseDocument200K(benchmark::State& state) {
  const std::string message = make_message(200 * 1024);
  for (auto _ : state) {
    auto nodes = markdown::parse::document(message);
    benchmark::DoNotOptimize(nodes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_ParseDocument200K)->Unit(benchmark::kMillisecond);

// The parser's walk alone, without building the tree: the share of cmark-gfm and the position
// table.
void BM_Events200K(benchmark::State& state) {
  const std::string message = make_message(200 * 1024);
  for (auto _ : state) {
    markdown::Parser parser(message, markdown::Extensions::Gfm);
    std::size_t events = 0;
    while (parser.next())
      ++events;
    benchmark::DoNotOptimize(events);
  }
}
BENCHMARK(BM_Events200K)->Unit(benchmark::kMillisecond);

// What the chat view does per message: JSON payloads fenced, the tree built, JSON blocks
// re-indented, the suggestion block looked for.
void BM_ParseChat200K(benchmark::State& state) {
  const std::string message = make_message(200 * 1024);
  for (auto _ : state) {
    const std::string_view shown = suggestions::without_block(message);
    auto nodes = markdown::json::parse_chat(shown);
    benchmark::DoNotOptimize(nodes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_ParseChat200K)->Unit(benchmark::kMillisecond);

// The same reply without JSON payloads: one parse serves both the payload search and the tree.
void BM_ParseChatNoJson200K(benchmark::State& state) {
  const std::string message = make_message(200 * 1024, false);
  for (auto _ : state) {
    auto nodes = markdown::json::parse_chat(suggestions::without_block(message));
    benchmark::DoNotOptimize(nodes);
  }
}
BENCHMARK(BM_ParseChatNoJson200K)->Unit(benchmark::kMillisecond);

void BM_SearchBlocks200K(benchmark::State& state) {
  const std::string message = make_message(200 * 1024);
  for (auto _ : state) {
    auto blocks = markdown::searchable_blocks(message);
    benchmark::DoNotOptimize(blocks);
  }
}
BENCHMARK(BM_SearchBlocks200K)->Unit(benchmark::kMillisecond);

// A reply streamed in 50-byte deltas to 100 KB, the whole text parsed after each delta. One
// iteration is the whole stream; "per_delta" is the mean cost of one parse.
void BM_StreamedDeltas100K(benchmark::State& state) {
  const std::string message = make_message(100 * 1024);
  constexpr std::size_t kDelta = 50;
  const std::size_t deltas = (message.size() + kDelta - 1) / kDelta;
  for (auto _ : state) {
    for (std::size_t n = kDelta; n < message.size() + kDelta; n += kDelta) {
      const std::string_view prefix(message.data(), std::min(n, message.size()));
      auto nodes = markdown::json::parse_chat(suggestions::without_block(prefix));
      benchmark::DoNotOptimize(nodes);
    }
  }
  state.counters["per_delta"] =
      benchmark::Counter(static_cast<double>(state.iterations() * deltas),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StreamedDeltas100K)->Unit(benchmark::kMillisecond)->Iterations(3);

// The last delta of the stream alone: the cost at the full 100 KB.
void BM_LastDelta100K(benchmark::State& state) {
  const std::string message = make_message(100 * 1024);
  for (auto _ : state) {
    auto nodes = markdown::json::parse_chat(suggestions::without_block(message));
    benchmark::DoNotOptimize(nodes);
  }
}
BENCHMARK(BM_LastDelta100K)->Unit(benchmark::kMillisecond);

}  // namespace
