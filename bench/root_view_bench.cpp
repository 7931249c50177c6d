// render() of a workspace with 20 chats and 10 tabs, when nothing changed since the last frame.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QMainWindow>

#include "app/chat/hub.h"
#include "app/quorvel.h"
#include "app/workbench/workbench.h"
#include "app/workspaces/workspaces.h"
#include "support.h"

namespace {

// Builds a full application view off the benchmark clock, lets the event loop settle it, then
// times repeated render() calls on a state that no longer changes. Tabs go into the layout first,
// because the live chats are filed under the ids of the agent tabs found there. The main function
// below gives the process a scratch home and a QApplication before the benchmark creates its
// window.
void RenderUnchanged(benchmark::State& state) {
  QMainWindow window;
  window.resize(1120, 760);
  auto* view = new quorvel::app::Quorvel(&window);
  window.setCentralWidget(view);
  view->workspaces().set_project(view->workspaces().workspace().id, "/tmp/project");
  view->workbench().show_inspector_view(quorvel::app::Panel::Files);
  for (int i = 0; i < 10; ++i)
    view->workspaces().layout().add(i < 8 ? quorvel::layout::ViewKind::Agent
                                          : quorvel::layout::ViewKind::Terminal);
  view->workspaces().layout().split(quorvel::layout::Axis::Horizontal);
  // The agent tabs' chats are live; the other chats are kept records.
  std::uint64_t id = 1000;
  for (const quorvel::layout::Pane* pane : view->workspaces().layout().root.panes())
    for (const quorvel::layout::Tab& tab : pane->tabs)
      if (tab.kind == quorvel::layout::ViewKind::Agent) {
        quorvel::chat::Record live;
        live.saved.name = "chat";
        view->hub().insert_live(tab.id, std::move(live));
      }
  quorvel::agent::SavedChat kept;
  kept.name = "kept";
  // Counts live and saved chats together, so 8 live ones would leave room for 12 kept records.
  while (view->hub().chats().size() + view->hub().saved().size() < 20)
    view->hub().insert_saved(id++, kept);
  // The active tab is an agent chat.
  view->workspaces().layout().active_pane = view->workspaces().layout().root.panes().front()->id;
  window.show();
  for (int i = 0; i < 5; ++i)
    QApplication::processEvents();
  // Absorbs whatever the setup left to draw, so that the first timed render already finds nothing
  // new.
  view->render();

  for (auto _ : state)
    view->render();
  // Read once after the loop, so it is the view's own total and not a figure per iteration.
  state.counters["restyles"] = view->restyles();
}
BENCHMARK(RenderUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const quorvel::bench::ScratchHome home;
  if (!home.ok())
    return 1;
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
