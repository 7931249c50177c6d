// Writes a data folder for the start-up and memory runs of bench/startup.sh: one workspace on a
// project whose only pane holds a closed Claude chat of MESSAGES messages (prompts and Markdown
// answers, every third with a fence), written by the application's own workspace writer.
// usage: bench_startup_data DATA_FOLDER PROJECT [MESSAGES]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "layout/layout.h"
#include "support.h"
#include "workspace/store.h"
#include "workspace/workspace.h"

using namespace quorvel;
using bench::answer;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_startup_data DATA_FOLDER PROJECT [MESSAGES]\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const int messages = argc > 3 ? std::atoi(argv[3]) : 1000;
  workspace::Workspace w;
  w.info.name = "Bench";
  w.project = std::filesystem::path(argv[2]);
  w.layout = layout::Layout::initial();
  const layout::Pane* pane = w.layout.add(layout::ViewKind::Agent);
  if (!pane || pane->tabs.empty()) {
    std::fprintf(stderr, "no tab\n");
    return 1;
  }
  agent::SavedChat& chat = w.agents[pane->tabs.back().id];
  chat.provider = agent::Provider::Claude;
  chat.name = "Start-up";
  chat.session.cwd = *w.project;
  // Closed, the chat shows its saved messages and starts no agent: a live chat with no session of
  // the agent's own would begin a new one.
  chat.closed = true;
  for (int i = 0; i < messages; ++i) {
    agent::Item item;
    item.id = "item-" + std::to_string(i);
    const bool user = i % 2 == 0;
    item.kind = user ? "userMessage" : "agentMessage";
    item.text =
        user ? "Please look at module " + std::to_string(i) + " and fix the tests" : answer(i);
    item.status = "completed";
    item.timestamp = 1'700'000'000'000 + std::int64_t(i) * 1000;
    if (!user)
      item.completed_at = *item.timestamp + 500;
    chat.session.transcript.push_back(std::move(item));
  }
  std::filesystem::create_directories(folder);
  auto store = workspace::Store::create(folder, {}, std::make_shared<workspace::Errors>());
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().message().c_str());
    return 1;
  }
  if (Result<> saved = store->save(workspace::Saving::of(w)); !saved) {
    std::fprintf(stderr, "%s\n", saved.error().message().c_str());
    return 1;
  }
  store->flush();
  return 0;
}
