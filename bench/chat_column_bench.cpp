// The chat column: render() of the root view with a column open and nothing changed, and one
// keystroke in the composer up to its painted frame.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>

#include "app/chat/column.h"
#include "app/chat/hub.h"
#include "app/quorvel.h"
#include "app/workspaces/workspaces.h"
#include "support.h"
#include "ui/chat/column_view.h"
#include "ui/text_field/field_widget.h"

namespace {

using quorvel::app::Quorvel;

// A window whose active tab shows a chat of 40 items with a model catalogue.
struct Scene {
  QMainWindow window;
  Quorvel* view = nullptr;
  std::uint64_t chat = 0;

  Scene() {
    window.resize(1120, 760);
    // The first-run guide would take the pane area before the chat's column is placed.
    view = new Quorvel(&window, {.first_run = false});
    window.setCentralWidget(view);
    view->workspaces().set_project(view->workspaces().workspace().id, "/tmp/project");
    view->workspaces().layout().add(quorvel::layout::ViewKind::Agent);
    chat = view->active_tab()->id;
    quorvel::chat::Record live;
    live.saved.session.model = "gpt-a";
    quorvel::agent::Model model;
    model.model = "gpt-a";
    model.display_name = "Model A";
    model.supported_reasoning_efforts = {{"low", ""}, {"medium", ""}};
    model.context_windows = {"272k", "1m"};
    live.connection.models = {model};
    live.connection.connected = true;
    live.history_ready = true;
    for (int i = 0; i < 40; ++i) {
      quorvel::agent::Item item;
      item.id = "item-" + std::to_string(i);
      item.kind = i % 2 ? "agentMessage" : "userMessage";
      item.text = i % 2 ? "Here is **what** I changed:\n\n- one\n- two\n\n```cpp\nint x = 1;\n```"
                        : "Please change the thing number " + std::to_string(i);
      live.items.push_back(item);
    }
    view->hub().insert_live(chat, std::move(live));
    window.show();
    for (int i = 0; i < 5; ++i)
      QApplication::processEvents();
    view->render();
    QApplication::processEvents();
    if (!view->hub().columns().column(chat)) {
      std::fprintf(stderr, "the chat has no column\n");
      std::exit(1);
    }
  }
  quorvel::text_field::FieldWidget* field() {
    return view->hub().columns().column(chat)->composer_field();
  }
};

void RenderWithColumnUnchanged(benchmark::State& state) {
  Scene scene;
  scene.view->render();
  const int applied = scene.view->hub().columns().column(scene.chat)->applied();
  for (auto _ : state)
    scene.view->render();
  state.counters["column_syncs"] =
      scene.view->hub().columns().column(scene.chat)->applied() - applied;
}
BENCHMARK(RenderWithColumnUnchanged)->Unit(benchmark::kMicrosecond);

void ComposerKeystrokeToFrame(benchmark::State& state) {
  Scene scene;
  auto* field = scene.field();
  field->setFocus();
  QApplication::processEvents();
  bool type = true;
  for (auto _ : state) {
    // A letter, then its deletion, so the text stays short.
    QKeyEvent press(QEvent::KeyPress, type ? Qt::Key_A : Qt::Key_Backspace, Qt::NoModifier,
                    type ? QStringLiteral("a") : QString());
    QApplication::sendEvent(field, &press);
    type = !type;
    // The coalesced render, then the field's own repaint.
    scene.view->render();
    field->repaint();
  }
}
BENCHMARK(ComposerKeystrokeToFrame)->Unit(benchmark::kMicrosecond);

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
