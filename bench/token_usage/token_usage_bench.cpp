// One token scan as the usage page runs it (load, scan, save, tables) over the HOME and data
// folder of the environment; prints its time, the process's peak memory and what it counted.
#include <sys/resource.h>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "token_usage/figures.h"

int main() {
  using namespace quorvel::token_usage;
  const auto start = std::chrono::steady_clock::now();
  const auto figures = scan_tokens();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!figures) {
    std::fprintf(stderr, "%s\n", figures.error().c_str());
    return 1;
  }
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t all = 0;
  for (const auto& [month, agents] : figures->summary) {
    for (const auto& [agent, models] : agents) {
      for (const auto& [model, tokens] : models) {
        all = saturating_add(all, saturating_add(tokens.input, tokens.output));
        if (agent == quorvel::agent::Provider::Claude) {
          input += tokens.input;
          output += tokens.output;
        }
      }
    }
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  fmt::print(
      "{{\"ms\":{:.1f},\"peak_rss_kb\":{},\"claude_input\":{},\"claude_output\":{},"
      "\"all\":{}}}\n",
      ms, usage.ru_maxrss, input, output, all);
  return 0;
}
