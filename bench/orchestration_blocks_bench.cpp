// The readers of agents' protocol blocks beside the programs that read the same formats:
// plan::parse over task tables against `cmark-gfm -e table`, the result, control and recovery
// readers over block bodies against `jq -c .`, and the display text of ordinary and plan
// messages. Each pair runs on the same input in the same run; the figures are wall-clock times
// of the best round, the peers' including their start.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "orchestration/blocks.h"
#include "orchestration/display.h"
#include "orchestration/plan/plan.h"
#include "support.h"

namespace {

using namespace quorvel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The count is a double, so a round shorter than a millisecond still gives a usable fraction
// instead of 0.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Returns the shortest of `rounds` runs, so a round slowed by other load doesn't count. `work`
// runs again each round and must reset whatever it counts, as the callers below do with `tasks`
// and `read_values`.
template <typename F>
double best_ms(int rounds, F&& work) {
  // A start larger than a real round can take: the first round replaces it, and with no rounds it
  // is what comes back.
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    work();
    best = std::min(best, ms_since(start));
  }
  return best;
}

// Runs `program` with `file` on its input and its output discarded; false when it cannot run.
bool run_peer(const std::vector<std::string>& argv, const fs::path& file) {
  // Text still buffered here would be copied into the child by fork, and could then be printed
  // twice when the child reopens stdout.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0)
    return false;
  if (pid == 0) {
    std::FILE* in = std::freopen(file.c_str(), "r", stdin);
    std::FILE* out = std::freopen("/dev/null", "w", stdout);
    // _exit skips the exit handlers and buffers copied from the parent, which still needs them
    // itself. 127 is the shell's status for a command that could not be run.
    if (!in || !out)
      ::_exit(127);
    // The pointers borrow from `argv`, which stays alive until the exec replaces the process;
    // execvp takes char* but does not write through it.
    std::vector<char*> args;
    for (const std::string& arg : argv)
      args.push_back(const_cast<char*>(arg.c_str()));
    // execvp finds the end of the list by this null. It returns only on failure, which is why an
    // unconditional _exit follows it.
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A peer that is missing (127), exits with an error or dies by a signal counts as not run, and
  // its time is marked so in the output.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Builds one message with a goal, a 20-row task table and text around it. Row 1 is independent;
// row n names n - 1 and (n + 1) / 2, so row 5 depends on "4, 3" and row 2 on "1, 1". Both numbers
// are below n, so the table has no cycle.
std::string plan_message(std::size_t seed) {
  std::string out = fmt::format(
      "I split the work into twenty tasks.\n\nGoal: Move the build to the new toolchain, part "
      "{}\n\n| # | Task | Skill | Depends on | Estimate | Instructions |\n"
      "|---|---|---|---|---|---|\n",
      seed);
  for (std::size_t n = 1; n <= 20; ++n)
    out += fmt::format(
        "| {} | Port `module{}` to the [new flags](https://example.com/{}) | fw-build | {} | ~{}m "
        "| "
        "Change the module's build file, run its tests and report what failed. |\n",
        n, n, n, n == 1 ? std::string("Independent") : fmt::format("{}, {}", n - 1, (n + 1) / 2),
        10 + n);
  return out + "\nReply with approval when ready.\n";
}

// Gives the JSON body for index i, its kind chosen by i % 3: result, control, recovery. Index 4 is
// a stop of task 4 % 20 + 1 = 5; index 5 holds messages to tasks 6 and 16. The two recovery tasks
// come from 1 to 10 and 11 to 20, so they never coincide. Doubled braces are fmt's escape for
// single ones.
std::string body(std::size_t i) {
  switch (i % 3) {
    case 0:
      return fmt::format(
          R"({{"status": "completed", "summary": "Ported module {} and ran its tests.", "changed_files": ["src/m{}/CMakeLists.txt", "src/m{}/flags.cmake"], "checks": ["ctest -R m{}", "cmake --build build"]}})",
          i, i, i, i);
    case 1:
      return fmt::format(R"({{"action": "stop", "task": {}}})", i % 20 + 1);
    default:
      return fmt::format(
          R"({{"messages": [{{"task": {}, "message": "Use the fixture in tests/data/{} and try again."}}, {{"task": {}, "message": "Rebase on the new flags."}}]}})",
          i % 10 + 1, i, i % 10 + 11);
  }
}

// `size` counts bytes, not characters: whole sentences are added until it is reached, then the
// text is cut to exactly that length.
std::string prose(std::size_t size) {
  const std::string sentence =
      "The parser now keeps the byte offsets of every table and list item, so the task list is "
      "read exactly as written, ünïcödé included; see `plan.cpp` for the walk.\n";
  std::string out;
  while (out.size() < size)
    out += sentence;
  out.resize(size);
  return out;
}

}  // namespace

int main() {
  bench::ScratchHome home;
  const bool smoke = bench::smoke();
  const int rounds = bench::rounds(5);
  // The process id keeps two runs at the same time from writing into each other's input files.
  const fs::path folder = fs::temp_directory_path() / fmt::format("quorvel-blocks-{}", ::getpid());
  fs::create_directories(folder);

  // Task tables.
  const std::size_t plans = smoke ? 20 : 2000;
  std::vector<std::string> messages;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < plans; ++i) {
    messages.push_back(plan_message(i));
    bytes += messages.back().size();
  }
  {
    // The enclosing block closes the stream, so the file is completely written before the peer
    // opens it.
    std::ofstream file(folder / "plans.md", std::ios::binary);
    for (const std::string& message : messages)
      file << message << "\n";
  }
  std::size_t tasks = 0;
  const double ours = best_ms(rounds, [&] {
    tasks = 0;
    for (const std::string& message : messages) {
      const auto read = orchestration::plan::parse(message);
      // Both layers must hold a value: the outer result and the plan inside it. A message that
      // fails either adds nothing, and the check after the timing notices.
      if (read && *read)
        tasks += (*read)->tasks.size();
    }
  });
  // A time means little if the parser skipped tables, so the last round must have found all tasks:
  // 2000 messages give 40000, the smoke run 400.
  if (tasks != plans * 20) {
    std::fprintf(stderr, "plan::parse read %zu tasks of %zu\n", tasks, plans * 20);
    return 1;
  }
  bool peer_ran = true;
  const double cmark = best_ms(rounds, [&] {
    // After one failure the peer isn't started again; the remaining rounds then measure next to
    // nothing, so the printed time counts only without the "did not run" mark.
    peer_ran = peer_ran && run_peer({"cmark-gfm", "-e", "table"}, folder / "plans.md");
  });
  std::printf(
      "plan::parse: %zu messages (%.1f MB) in %.1f ms; cmark-gfm -e table: %.1f ms%s; "
      "throughput ratio %.2f (at least 0.5)\n",
      plans, double(bytes) / 1e6, ours, cmark, peer_ran ? "" : " (did not run)", cmark / ours);

  // Block bodies.
  const std::size_t count = smoke ? 30 : 10000;
  std::vector<std::string> fenced;
  {
    std::ofstream file(folder / "bodies.json", std::ios::binary);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string text = body(i);
      file << text << "\n";
      // The order must match the cases of body(), since the same i % 3 picks the fence name here,
      // the JSON there and the reader in the timed loop.
      static constexpr const char* kNames[] = {"quorvel-result", "quorvel-control",
                                               "quorvel-recovery"};
      fenced.push_back(fmt::format("```{}\n{}\n```\n", kNames[i % 3], text));
    }
  }
  std::size_t read_values = 0;
  const double readers = best_ms(rounds, [&] {
    read_values = 0;
    for (std::size_t i = 0; i < fenced.size(); ++i) {
      bool ok = false;
      if (i % 3 == 0) {
        const auto r = orchestration::report(fenced[i]);
        ok = r && *r;
      } else if (i % 3 == 1) {
        const auto r = orchestration::control(fenced[i]);
        ok = r && *r;
      } else {
        const auto r = orchestration::recovery(fenced[i]);
        ok = r && *r;
      }
      read_values += ok;
    }
  });
  if (read_values != count) {
    std::fprintf(stderr, "the readers took %zu bodies of %zu\n", read_values, count);
    return 1;
  }
  // Set again so that a missing cmark-gfm doesn't keep jq from being tried.
  peer_ran = true;
  const double jq = best_ms(rounds, [&] {
    peer_ran = peer_ran && run_peer({"jq", "-c", "."}, folder / "bodies.json");
  });
  std::printf(
      "report/control/recovery: %zu bodies in %.1f ms; jq -c .: %.1f ms%s; ratio %.2f "
      "(at least 1)\n",
      count, readers, jq, peer_ran ? "" : " (did not run)", jq / readers);

  // Display text.
  const std::string plain = prose(4096);
  // The lambda is called on the spot to build the JSON. Task 1 has an empty depends_on and each
  // later one names its predecessor, so task 3 gets [2].
  const std::string plan = "Here is the plan.\n\n```quorvel-plan\n" + [] {
    std::string json = R"({"goal": "Move the build", "tasks": [)";
    for (int n = 1; n <= 20; ++n)
      json += fmt::format(
          R"({}{{"title": "Port module {}", "instructions": "Change the build file of module {}, run its tests and report.", "skill": "fw-build", "depends_on": [{}]}})",
          n == 1 ? "" : ", ", n, n, n == 1 ? "" : std::to_string(n - 1));
    return json + "]}";
  }() + "\n```\n";
  // Proves that the block is recognized before it is timed; otherwise the figure below could be
  // that of ordinary text.
  if (!orchestration::chat_text(plan).ends_with("The task list is ready for review in Tasks.")) {
    std::fprintf(stderr, "the plan message does not read as a plan: %s\n",
                 orchestration::chat_text(plan).c_str());
    return 1;
  }
  const int calls = smoke ? 10 : 20000;
  // Adding up the sizes and printing a digit of the sum keeps the results in use, so the compiler
  // can't drop the calls.
  std::size_t sink = 0;
  const double plain_ms = best_ms(rounds, [&] {
    for (int i = 0; i < calls; ++i)
      sink += orchestration::chat_text(plain).size();
  });
  const int plan_calls = smoke ? 5 : 2000;
  const double plan_ms = best_ms(rounds, [&] {
    for (int i = 0; i < plan_calls; ++i)
      sink += orchestration::chat_text(plan).size();
  });
  // Milliseconds per round become microseconds per call: 100 ms over 20000 calls is 5 us.
  std::printf(
      "chat_text: 4 KB without blocks %.2f us (under 10); 20-task plan block %.1f us "
      "(under 1000) [%zu]\n",
      plain_ms * 1000.0 / calls, plan_ms * 1000.0 / plan_calls, sink % 10);
  fs::remove_all(folder);
  return 0;
}
