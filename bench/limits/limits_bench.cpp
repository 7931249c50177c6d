// The cost of the plan-limit sandbox: a seal with its proof, and a fake program's read through
// bubblewrap beside the same program run bare, in the same run; then the four readers at once
// against the time of the slowest alone. Run from the source tree's build folder:
//   bench/bench_limits [ROUNDS]
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "environment/environment.h"
#include "limits/readers.h"
#include "limits/seal.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvel;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes its own copy to sort, so the caller's samples keep their order. An even count gives the
// upper of the two middle values: for 10 and 14 the index is 2 / 2 = 1, so 14. `values` must not
// be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Replaces a file already there. The stream is a temporary, closed at the end of its statement, so
// a program started next reads the whole text.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

}  // namespace

int main(int argc, char** argv) {
  // An argument wins over the smoke setting, which cuts the run to 2 rounds.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : (std::getenv("QUORVEL_BENCH_SMOKE") ? 2 : 20);
  const fs::path fixtures = fs::path(QUORVEL_SOURCE_DIR) / "tests" / "fixtures" / "limits";
  // The process id in the name keeps two runs at once out of each other's files.
  const fs::path work =
      fs::temp_directory_path() / ("quorvel-limits-bench-" + std::to_string(::getpid()));
  // Only a path so far: the first write below it creates the folder.
  const fs::path home = work / "home";
  fs::create_directories(work / "bin");
  for (const char* fake : {"codex", "claude", "grok", "agy"})
    fs::create_symlink(fixtures / fake, work / "bin" / fake);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("QUORVEL_FAKE_LIMITS", work.c_str(), 1);
  // The links come first in the list, ahead of any installed program of the same name.
  environment::replace_for_testing((work / "bin").string() + ":/usr/bin:/bin");
  write(work / "grok.answer", R"({"status":"ok","usedPercent":40})");

  std::vector<double> seals, sealed, bare;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    auto seal = limits::Seal::make();
    seals.push_back(ms_since(start));
    if (!seal) {
      std::fprintf(stderr, "no seal: is %s here?\n", limits::sandbox_tool().c_str());
      return 1;
    }
    limits::Command inside = limits::Seal::command(seal->open(), work / "bin" / "grok");
    inside.arg("usage").arg("--json");
    // The clock restarts here, so neither the proof nor building the command counts as part of the
    // read.
    start = Clock::now();
    const auto a = limits::run(inside, {}, std::chrono::seconds(35));
    sealed.push_back(ms_since(start));
    limits::Command outside{.program = work / "bin" / "grok"};
    outside.arg("usage").arg("--json");
    start = Clock::now();
    const auto b = limits::run(outside, {}, std::chrono::seconds(35));
    bare.push_back(ms_since(start));
    // Times are comparable only if both runs did the same work, so a differing answer ends the
    // benchmark.
    if (a != b) {
      std::fprintf(stderr, "the sealed and the bare run answered differently\n");
      return 1;
    }
  }
  std::printf("seal with its proof: median %.1f ms\n", median(seals));
  // Differences of medians, not medians of per-round differences. With sealed 30, bare 10 and
  // seals 15, the seal adds 20 ms, or 35 ms with its proof.
  std::printf(
      "fake read: sealed %.1f ms, bare %.1f ms, the seal adds %.1f ms (with the proof %.1f ms)\n",
      median(sealed), median(bare), median(sealed) - median(bare),
      median(sealed) - median(bare) + median(seals));

  // The four readers, each program answering after its own delay.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  write(
      home / ".codex" / "auth.json",
      "{\"tokens\":{\"access_token\":\"e30.eyJleHAiOjk5OTk5OTk5OTl9.s\"},\"last_refresh\":\"" +
          [&] {
            // The text takes 19 characters and a terminator, in UTC, for a moment one minute ago.
            char text[32];
            const std::time_t t = static_cast<std::time_t>(now - 60);
            std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", std::gmtime(&t));
            return std::string(text);
          }() +
          "\"}");
  write(work / "codex.answers",
        "{\"id\":2,\"result\":{\"account\":{\"type\":\"chatgpt\"}}}\n{\"id\":3,\"result\":{"
        "\"rateLimits\":{\"primary\":{\"usedPercent\":5,\"windowDurationMins\":300}}}}\n");
  write(home / ".claude" / ".credentials.json", "{}");
  write(work / "claude.answer", R"({"result":"Current session: 10% used"})");
  // In a raw string `\t` stays a backslash and a letter, the escape JSON needs; a real tab inside
  // a JSON string would be invalid.
  write(work / "agy.answer", R"({"status":"SUCCESS","response":"A\tWeekly Remaining\t50%"})");
  // Unequal delays tell overlap from queueing: these three add up to 0.9 one after another, but
  // overlap within 0.4.
  write(work / "codex.delay", "0.2");
  write(work / "grok.delay", "0.3");
  write(work / "agy.delay", "0.4");
  using Reader = std::optional<limits::Reading> (*)(const std::atomic<bool>*);
  // The order fixes the indices of `alone`, which the report below prints by position.
  const Reader readers[] = {limits::codex, limits::claude, limits::grok, limits::antigravity};
  std::vector<double> alone(4), together;
  for (int i = 0; i < rounds; ++i) {
    for (std::size_t r = 0; r < 4; ++r) {
      const auto start = Clock::now();
      readers[r](nullptr);
      // Keeps each reader's worst round, starting from zero: 310 then 305 leaves 310. The joint
      // runs are summarised by their median, so the difference printed at the end can be negative.
      alone[r] = std::max(alone[r], ms_since(start));
    }
    // Started before the threads are, so their creation counts in the joint time.
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (const Reader reader : readers)
      threads.emplace_back([reader] { reader(nullptr); });
    // The round lasts until the last reader ends. Each thread must be joined before the vector
    // goes, since destroying a joinable thread terminates the process.
    for (std::thread& thread : threads)
      thread.join();
    together.push_back(ms_since(start));
  }
  const double slowest = *std::max_element(alone.begin(), alone.end());
  std::printf(
      "four reads alone (slowest of each, ms): codex %.1f, claude %.1f, grok %.1f, agy %.1f\n",
      alone[0], alone[1], alone[2], alone[3]);
  std::printf("four reads at once: median %.1f ms, %.1f ms past the slowest alone\n",
              median(together), median(together) - slowest);
  std::error_code ignored;
  // The overload with an error code reports a failed removal there instead of throwing, so it
  // can't spoil a finished run.
  fs::remove_all(work, ignored);
  return 0;
}
