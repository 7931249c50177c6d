// One save of a workspace of 50 chats of 500 items each, in which one chat changed: the part on
// the main thread (`Store::save`) and the writer's cycle that follows (measured as the wait in
// `Store::flush`).
#include <stdlib.h>
#include <chrono>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "workspace/store.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvel;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kChats = 50;
constexpr int kItems = 500;

// Even n gives a user message and odd n an agent one, so a chat alternates between the two, and
// each text is a little over 240 bytes.
agent::Item item(std::uint64_t chat, int n) {
  return agent::Item{
      .id = fmt::format("item-{}-{}", chat, n),
      .kind = n % 2 == 0 ? "userMessage" : "agentMessage",
      .text = fmt::format("Message {} of chat {}: {}", n, chat, std::string(240, 'x')),
      .status = "completed",
      .description = "",
      .timestamp = 1700000000000 + n,
      .completed_at = 1700000000500 + n,
      .images = {},
  };
}

struct Fixture {
  fs::path folder;
  workspace::Workspace workspace;
  std::optional<workspace::Store> store;
  int edits = 0;

  Fixture() {
    // mkdtemp replaces the six X in place, so the path has to sit in a writable string; each
    // fixture gets a folder of its own.
    std::string pattern = (fs::temp_directory_path() / "quorvel-bench-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
    layout::Pane* pane = workspace.layout.active();
    // Ids run from 2 to 51, and a tab and its chat share one id.
    for (std::uint64_t id = 2; id < 2 + kChats; ++id) {
      pane->tabs.push_back({.id = id, .kind = layout::ViewKind::Agent});
      agent::SavedChat& chat = workspace.agents[id];
      chat.name = fmt::format("Chat {}", id);
      chat.session.model = "gpt-5";
      for (int n = 0; n < kItems; ++n)
        chat.session.transcript.push_back(item(id, n));
    }
    // 52, the first id the loop above has not used.
    workspace.layout.next_id = 2 + kChats;
    store.emplace(
        std::move(*workspace::Store::create(folder, {}, std::make_shared<workspace::Errors>())));
    // The first save writes every transcript; later ones only the changed chat's.
    (void)store->save(workspace::Saving::of(workspace));
    // Waits here so that the large first write does not run into the first timed iteration.
    store->flush();
  }
  ~Fixture() {
    // The store is destroyed while its folder still exists; only then is the folder removed.
    store.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // Edits the last item of chat 27 (2 + 50 / 2). The counter makes each text differ from the one
  // before, so every save finds a real change.
  void change_one_chat() {
    auto& items = workspace.agents.at(2 + kChats / 2).session.transcript;
    items.back().text = fmt::format("edited {}", ++edits);
  }
};

void save_main_thread(benchmark::State& state) {
  Fixture fixture;
  for (auto _ : state) {
    fixture.change_one_chat();
    const auto start = Clock::now();
    auto saved = fixture.store->save(workspace::Saving::of(fixture.workspace));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    benchmark::DoNotOptimize(saved);
    // Outside the timed span: the writer finishes here, so its work does not overlap the next
    // iteration's save.
    fixture.store->flush();
  }
}

void save_writer_cycle(benchmark::State& state) {
  Fixture fixture;
  for (auto _ : state) {
    fixture.change_one_chat();
    (void)fixture.store->save(workspace::Saving::of(fixture.workspace));
    // Started after save has returned, so the main thread's part is left out.
    const auto start = Clock::now();
    fixture.store->flush();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}

// Manual time reports only what SetIterationTime was given, which keeps the edit and the untimed
// half out of the result.
BENCHMARK(save_main_thread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(save_writer_cycle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
