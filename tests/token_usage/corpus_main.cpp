// Writes a corpus of session logs into a home folder for the benchmark and the screen runs, and
// prints what a correct scan finds there as JSON.
//   usage_corpus write HOME [small|plain|large] [SEED]
//   usage_corpus append HOME LINES
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "token_usage/corpus.h"

namespace {

namespace usage = quorvel::testing::usage;
using quorvel::agent::Provider;

void print(const usage::Totals& totals) {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  for (const auto& [month, agents] : totals.summary) {
    if (const auto claude = agents.find(Provider::Claude); claude != agents.end()) {
      for (const auto& [model, tokens] : claude->second) {
        input += tokens.input;
        output += tokens.output;
      }
    }
  }
  std::string months;
  for (const auto& [month, agents] : totals.summary) {
    months += fmt::format("{}\"{}\":{{\"all\":{}", months.empty() ? "" : ",", month,
                          totals.tokens(month));
    for (const Provider agent : {Provider::Codex, Provider::Claude, Provider::Antigravity})
      months += fmt::format(",\"{}\":{}", quorvel::json::name(agent), totals.tokens(month, agent));
    months += "}";
  }
  std::cout << fmt::format(
      "{{\"logs\":{},\"lines\":{},\"bytes\":{},\"claude_input\":{},\"claude_output\":{},"
      "\"months\":{{{}}}}}\n",
      totals.logs, totals.lines, totals.bytes, input, output, months);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 2 ? argv[1] : "";
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  if (command == "write") {
    const std::string_view scale = argc > 3 ? argv[3] : "small";
    usage::Options options{.seed = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1};
    if (scale == "plain")
      options.quirks = false;
    if (scale == "large") {
      // About 4.4 GB: 25,000 logs, a tenth of the rollouts compressed, lines up to 1 MB. The
      // lines keep to forms that every tool counts alike.
      options = usage::Options{.codex = 10'000,
                               .claude = 10'000,
                               .antigravity = 5'000,
                               .calls = 30,
                               .filler = 2600,
                               .large = 1024 * 1024 - 512,
                               .large_every = 1000,
                               .compressed = 0.1,
                               .quirks = false,
                               .seed = options.seed};
    }
    print(usage::write_corpus(argv[2], options, local));
    return 0;
  }
  if (command == "append" && argc > 3) {
    print(usage::append_claude(argv[2], std::strtoull(argv[3], nullptr, 10), local));
    return 0;
  }
  std::cerr << "usage: usage_corpus write HOME [small|plain|large] [SEED] | append HOME LINES\n";
  return 2;
}
