// Reading and writing a workspace's chats: 200 saved chats of 1,000 transcript items each, every
// chat as its record (pretty) and its transcript file (compact).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent_records/saved_chat.h"

namespace {

using namespace quorvel;
using agent::Item;
using agent::Provider;
using agent::SavedChat;

// Builds one synthetic workspace in memory and measures turning its JSON texts into chats and its
// chats back into JSON. Both benchmarks take the same workspace, which is made on first use and
// only read afterwards, so its construction falls before the timed loop of whichever runs first.
// Each chat has two texts at the same index, a record and a transcript, and reading has to join
// the two again. Throughput for both directions is based on the size of those prepared texts.
constexpr int kChats = 200;
constexpr int kItems = 1000;

// Items of the sizes and kinds a working session produces: questions, answers in Markdown,
// command runs with output, reasoning and file changes.
Item make_item(int chat, int index) {
  const std::string id = "item-" + std::to_string(chat) + "-" + std::to_string(index);
  // Milliseconds, with items one second apart: index 3 gives 1700000003000. The wide literal makes
  // the sum 64-bit; only index * 1000 is computed as an int, which kItems keeps small.
  const std::int64_t at = 1700000000000 + index * 1000;
  // The kinds take turns, so the 1,000 items of a chat hold 200 of each.
  switch (index % 5) {
    case 0:
      return {id,
              "userMessage",
              "Please look at the parser and tell me why the column numbers are off by one "
              "when the line starts with a tab.",
              "completed",
              "",
              at,
              {},
              {}};
    case 1:
      return {id,
              "agentMessage",
              "The lexer counts a tab as one column, which is right, but `locate` starts "
              "counting at zero.\n\n"
              "```cpp\nPosition at{1, 0};\n```\n\nI changed it to start at one and added a "
              "test for a line that begins with \"\\t\". Everything else stays as it was; the "
              "error texts now point at the first character of the value, as they should.",
              "completed",
              "",
              at,
              at + 4000,
              {}};
    case 2:
      return {id,
              "commandExecution",
              "cmake --build build -j6\n[1/4] Building CXX object src/json/document.cpp.o\n"
              "[2/4] Building CXX object src/json/read.cpp.o\n[3/4] Linking CXX static "
              "library libquorvel_base.a\n[4/4] Linking CXX executable tests/json/test_json\n",
              "completed",
              "Run cmake --build build -j6",
              at,
              at + 12000,
              {}};
    case 3:
      return {id,
              "reasoning",
              "Looking at how positions are computed: the offset is taken before white space "
              "is skipped, so the column is that of the separator.",
              "",
              "",
              at,
              {},
              {}};
    default:
      return {id,
              "fileChange",
              "src/json/document.cpp\n@@ -10,7 +10,7 @@\n-  Position at{1, 0};\n+  "
              "Position at{1, 1};\n   std::size_t line_start = 0;",
              "completed",
              "",
              at,
              at + 100,
              {}};
  }
}

// The result depends on the index alone, so every run measures the same data. Besides its
// transcript, a chat gets a second provider's parked conversation and one switch, so that the
// nested parts of a record are read and written too.
SavedChat make_chat(int index) {
  SavedChat chat;
  chat.provider = Provider::Claude;
  chat.name = "Chat " + std::to_string(index);
  chat.fennow = index % 2 == 0;
  chat.session.thread_id = "thread-" + std::to_string(index);
  chat.session.cwd = "/home/user/projects/quorvel";
  chat.session.model = "opus";
  chat.session.effort = "high";
  chat.session.title = "Fix the column numbers";
  chat.session.context_usage = agent::ContextUsage{120000, 1000000};
  for (int i = 0; i < kItems; ++i)
    chat.session.transcript.push_back(make_item(index, i));
  // Indexing creates the Codex entry, and the reference then fills it in place.
  auto& parked = chat.conversations[Provider::Codex];
  parked.model = "gpt-5";
  parked.thread_id = "codex-" + std::to_string(index);
  chat.switches.push_back({Provider::Codex, Provider::Claude, "item-0", 1700000000});
  return chat;
}

struct Workspace {
  std::vector<SavedChat> chats;
  std::vector<std::string> records;
  std::vector<std::string> transcripts;
  std::size_t bytes = 0;
};

// Takes the result by value so that its text can be moved out. A failed write ends the process,
// since figures for a partly built workspace would mean nothing.
std::string must(Result<std::string> text) {
  if (!text)
    std::abort();
  return std::move(*text);
}

// Used for building the workspace as well as by the write benchmark, so the bytes counted in one
// match the work timed in the other. The writer is given up to text(), hence the move.
std::string transcript_text(const SavedChat& chat) {
  json::Writer out(json::Style::Compact);
  agent::write_transcripts(out, chat);
  return must(std::move(out).text());
}

// The static local is built by the first call; later calls return the same object. References into
// it therefore stay valid for the whole run.
const Workspace& workspace() {
  static const Workspace built = [] {
    Workspace w;
    for (int i = 0; i < kChats; ++i) {
      w.chats.push_back(make_chat(i));
      w.records.push_back(must(json::to_text(w.chats.back(), json::Style::Pretty)));
      w.transcripts.push_back(transcript_text(w.chats.back()));
      // Adds up both texts of each chat, the amount one iteration of either benchmark handles.
      w.bytes += w.records.back().size() + w.transcripts.back().size();
    }
    return w;
  }();
  return built;
}

void ReadSavedChats(benchmark::State& state) {
  const Workspace& w = workspace();
  // The chats stay loaded, as in the application; dropping them is not part of reading.
  std::vector<SavedChat> loaded;
  for (auto _ : state) {
    // Needed in every iteration, because the reset at the end replaces the vector with an empty
    // one. Reserving up front keeps regrowth, and the moving of loaded chats, out of the timing.
    loaded.reserve(kChats);
    for (int i = 0; i < kChats; ++i) {
      auto chat = json::parse_as<SavedChat>(w.records[i]);
      auto transcripts = json::parse_as<agent::Transcripts>(w.transcripts[i]);
      if (!chat || !transcripts)
        std::abort();
      // Puts the separately stored transcript into the chat parsed from the record; it has to
      // happen before the chat is moved into the list.
      chat->adopt_transcripts(std::move(*transcripts));
      loaded.push_back(std::move(*chat));
    }
    state.PauseTiming();
    // Destroys the 200 loaded chats while the clock is stopped.
    loaded = {};
    state.ResumeTiming();
  }
  // Bytes per iteration times iterations, from which the library derives bytes per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.bytes));
}

void WriteSavedChats(benchmark::State& state) {
  const Workspace& w = workspace();
  for (auto _ : state) {
    for (const auto& chat : w.chats) {
      auto record = json::to_text(chat, json::Style::Pretty);
      auto transcripts = transcript_text(chat);
      // Keeps the compiler from dropping a text that nothing else uses.
      benchmark::DoNotOptimize(record);
      benchmark::DoNotOptimize(transcripts);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.bytes));
}

// On a shared machine the least disturbed run says most about the code: run with
// --benchmark_repetitions=N and read the "min" row.
double least(const std::vector<double>& times) {
  // Dereferences the smallest element, so the list must not be empty. The library passes one time
  // per repetition.
  return *std::min_element(times.begin(), times.end());
}

BENCHMARK(ReadSavedChats)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", least);
BENCHMARK(WriteSavedChats)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", least);

}  // namespace
