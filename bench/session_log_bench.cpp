// A Codex session log of about 100 MB read by the session log reader.
// Targets: reading it from the start at 200 MB/s or more; a pull with nothing new under 50 us
// (it must not read the file again); memory bounded by the transcript limit, not the file size.
//   bench_session_log [megabytes]

#include <sys/resource.h>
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

#include "agent_records/saved_session.h"
#include "json/document.h"
#include "log/log.h"
#include "support.h"

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Writes a synthetic session log to a temporary file, reads it three times from the start, then
// repeats pulls that find nothing new. A reader moves its offset forward with every pull, and the
// last one is kept because its offset already stands at the end of the file, which the idle pulls
// require. Resident memory is sampled before and after, to set it beside the file's size. The exit
// status reports whether both speed targets were met, except in a smoke run.
std::size_t resident() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t rss = 0;
  // On Linux the first two fields of statm are the total and the resident size, counted in pages.
  // If the file cannot be read, the result is 0.
  statm >> pages >> rss;
  return rss * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t peak_resident() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in kilobytes. It is a high-water mark for the whole process, so writing
  // the log counts towards it too.
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

// One turn as Codex writes it: the user's message, reasoning, command calls with outputs of a
// few kilobytes, token counts, the answer and the end of the turn.
std::string turn(int n) {
  using json::Dynamic;
  std::string out;
  // Each record becomes one line of JSON, the form a .jsonl file needs.
  const auto add = [&](const Dynamic& record) { out += record.dump() + "\n"; };
  const std::string time = "2026-03-07T15:00:00.123Z";
  add({{"timestamp", time}, {"type", "event_msg"}, {"payload", {{"type", "task_started"}}}});
  add({{"timestamp", time},
       {"type", "response_item"},
       {"payload",
        {{"type", "message"},
         {"role", "user"},
         {"content",
          {{{"type", "input_text"},
            {"text",
             fmt::format("Step {}: run the tests and fix what fails in src/log.", n)}}}}}}});
  for (int call = 0; call < 6; ++call) {
    add({{"timestamp", time},
         {"type", "response_item"},
         {"payload",
          {{"type", "reasoning"},
           {"summary", {{{"type", "summary_text"}, {"text", std::string(300, 'r')}}}},
           {"encrypted_content", std::string(1200, 'Q')}}}});
    // The call and its output carry the same id, such as call_3_0 for the first call of turn 3.
    // The turn number keeps ids distinct over the whole log.
    const std::string id = fmt::format("call_{}_{}", n, call);
    // The arguments are themselves JSON held in a string, hence the inner dump().
    add({{"timestamp", time},
         {"type", "response_item"},
         {"payload",
          {{"type", "function_call"},
           {"name", "exec_command"},
           {"arguments", Dynamic{{"cmd", "ctest --test-dir build -R log --output-on-failure"},
                                 {"workdir", "/home/user/project"}}
                             .dump()},
           {"call_id", id}}}});
    std::string output;
    // Rows 0 to 9 take 55 bytes and the other 50 take 56, so each output is 3,350 bytes before
    // JSON escaping.
    for (int row = 0; row < 60; ++row)
      output +=
          fmt::format("{:4}/60 Test #{:3}: log.case_{} ........ Passed 0.01 sec\n", row, row, row);
    add({{"timestamp", time},
         {"type", "response_item"},
         {"payload", {{"type", "function_call_output"}, {"call_id", id}, {"output", output}}}});
    add({{"timestamp", time},
         {"type", "event_msg"},
         {"payload",
          {{"type", "token_count"},
           {"info",
            {{"total_token_usage", {{"total_tokens", 90000 + n}}},
             {"last_token_usage", {{"total_tokens", 31000 + call}}},
             {"model_context_window", 258400}}}}}});
  }
  add({{"timestamp", time},
       {"type", "response_item"},
       {"payload",
        {{"type", "message"},
         {"role", "assistant"},
         {"content", {{{"type", "output_text"}, {"text", std::string(800, 'a')}}}}}}});
  add({{"timestamp", time}, {"type", "event_msg"}, {"payload", {{"type", "task_complete"}}}});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number gives 0, which leaves a log with just its session_meta line.
  const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
  // The process id keeps runs at the same time from writing to one file.
  const fs::path file =
      fs::temp_directory_path() / fmt::format("bench-rollout-{}.jsonl", ::getpid());
  {
    // The inner scope closes the stream, so everything is flushed before the size is taken.
    std::ofstream out(file, std::ios::binary);
    out << json::Dynamic{{"timestamp", "2026-03-07T15:00:00Z"},
                         {"type", "session_meta"},
                         {"payload", {{"id", "019c-bench"}, {"source", "cli"}}}}
               .dump()
        << "\n";
    std::uint64_t written = 0;
    // Checked between turns, so the log ends with a complete turn and passes the requested size by
    // less than one turn.
    for (int n = 0; written < megabytes * 1'000'000; ++n) {
      const std::string text = turn(n);
      out << text;
      written += text.size();
    }
  }
  const auto size = fs::file_size(file);
  // Taken after the log is written and before any reader has pulled from it.
  const std::size_t before = resident();

  agent::SavedSession session;
  session.log = file;
  double best = 0;
  std::size_t items = 0;
  std::size_t transcript_bytes = 0;
  log::Log warm(session);
  for (int round = 0; round < 3; ++round) {
    // A new reader each round, so that every round covers the whole file.
    log::Log reader(session);
    const auto start = Clock::now();
    int pulls = 0;
    // One pull need not reach the end, so pulls repeat until the offset covers the file. The loop
    // relies on each successful pull moving the offset.
    while (reader.offset < size) {
      auto pulled = reader.pull(agent::Provider::Codex);
      if (!pulled) {
        std::fprintf(stderr, "pull failed: %s\n", pulled.error().text().c_str());
        return 1;
      }
      ++pulls;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Keeps the fastest of the three rounds, the one least disturbed by other work; the target is
    // checked against it.
    best = std::max(best, static_cast<double>(size) / 1e6 / seconds);
    items = reader.items.size();
    // Reset each round, so the total describes one transcript and not three.
    transcript_bytes = 0;
    for (const auto& item : reader.items)
      transcript_bytes += item.text.size() + item.description.size() + item.id.size();
    std::printf("read %.1f MB in %d pulls: %.3f s, %.0f MB/s\n", static_cast<double>(size) / 1e6,
                pulls, seconds, static_cast<double>(size) / 1e6 / seconds);
    if (round == 2)
      warm = std::move(reader);
  }

  // Nothing new: each pull opens the file, sees its size and reads nothing.
  constexpr int kIdle = 20000;
  const auto start = Clock::now();
  for (int i = 0; i < kIdle; ++i) {
    // A pull yields true when it read something, so both an error and a true value end the run
    // here.
    if (auto pulled = warm.pull(agent::Provider::Codex); !pulled || *pulled) {
      std::fprintf(stderr, "an idle pull read something\n");
      return 1;
    }
  }
  const double idle_us =
      std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kIdle;

  std::printf("best %.0f MB/s (target >= 200)\n", best);
  std::printf("idle pull: %.2f us (target < 50)\n", idle_us);
  std::printf("transcript: %zu items, %.2f MB of text\n", items,
              static_cast<double>(transcript_bytes) / 1e6);
  // warm still holds the last round's transcript at this point, so the figure after reading
  // includes it.
  std::printf("resident: %.1f MB before reading, %.1f MB after, peak %.1f MB, file %.1f MB\n",
              static_cast<double>(before) / 1e6, static_cast<double>(resident()) / 1e6,
              static_cast<double>(peak_resident()) / 1e6, static_cast<double>(size) / 1e6);
  fs::remove(file);
  // A smoke run is too small for the targets to mean anything.
  return quorvel::bench::smoke() || (best >= 200 && idle_us < 50) ? 0 : 1;
}
