// The history of a chat with 10,000 items (prompts and Markdown answers with fences): open to
// the first painted frame, one wheel step to a painted frame, and the memory the open list holds
// beyond the items. Then a streamed delta to the last answer through the chat's history entity
// from the chat's items (signature, rows, view), against building every row from the items on
// each frame, painted whole and in a shown window. Prints milliseconds of the thread's CPU time
// and megabytes of resident memory.
#include <unistd.h>
#include <QApplication>
#include <QImage>
#include <QWheelEvent>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <string>

#include "chat/chat_history.h"
#include "chat/record.h"
#include "chat/signature.h"
#include "support.h"
#include "theme/palette.h"
#include "ui/chat/history.h"

namespace {

using quorvel::bench::answer;
using quorvel::bench::cpu_ms;

double rss_mb() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, rss = 0;
  statm >> pages >> rss;
  return double(rss) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QImage frame(900, 700, QImage::Format_ARGB32_Premultiplied);
  {
    // Warm the fonts and the Markdown renderer so the figures are the list's own.
    quorvel::chat_ui::ColumnState warm;
    quorvel::chat::Row row;
    row.key = "message-warm";
    row.markdown = true;
    row.text = answer(0);
    warm.rows.push_back(row);
    quorvel::chat_ui::HistoryView view(1, nullptr);
    view.resize(frame.size());
    view.sync(warm);
    view.render(&frame);
  }

  const double base = rss_mb();
  quorvel::chat_ui::ColumnState state;
  state.palette = quorvel::theme::palette(quorvel::theme::Theme::Light);
  for (int i = 0; i < 10'000; ++i) {
    quorvel::chat::Row row;
    row.key = "message-" + std::to_string(i);
    row.user = i % 2 == 0;
    row.markdown = !row.user;
    row.text =
        row.user ? "Please look at module " + std::to_string(i) + " and fix the tests" : answer(i);
    if (i % 10 == 5) {
      row.kind = quorvel::chat::Row::Kind::Activity;
      row.markdown = false;
      row.text = "Ran 3 commands · 1 failed";
      row.open = i % 20 == 5;
      if (row.open)
        row.lines = {"cmake --build build · Completed", "ctest · Failed", "git diff · Completed"};
    } else if (i % 500 == 491) {
      row.kind = quorvel::chat::Row::Kind::Switch;
      row.markdown = false;
      row.provider = quorvel::agent::Provider::Claude;
      row.text = "Continued with Claude · 5 Mar · 3:07 PM";
    }
    state.rows.push_back(std::move(row));
  }
  const double items = rss_mb();

  double start = cpu_ms();
  quorvel::chat_ui::HistoryView view(1, nullptr);
  view.resize(frame.size());
  view.sync(state);
  view.render(&frame);
  std::printf("open 10000 items to first paint: %.2f ms\n", cpu_ms() - start);
  const double opened = rss_mb();

  double worst = 0, sum = 0, synced = 0;
  const int steps = 200;
  for (int step = 0; step < steps; ++step) {
    start = cpu_ms();
    // What the event loop delivers between frames: a grammar compiled away from this thread
    // colours its fences here.
    QCoreApplication::processEvents();
    QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), {}, QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view.list()->viewport(), &wheel);
    view.render(&frame);
    const double took = cpu_ms() - start;
    if (std::getenv("QUORVEL_BENCH_STEPS") && took > 8)
      std::printf("  step %d took %.2f ms, top row %zu\n", step, took,
                  view.list_state().logical_scroll_top().row);
    worst = std::max(worst, took);
    sum += took;
  }
  std::printf("wheel step to painted frame: mean %.3f ms, worst %.3f ms\n", sum / steps, worst);

  // QUORVEL_BENCH_ENTITY=N: only the history entity's figures, over N deltas (for profiling).
  const char* entity_only = std::getenv("QUORVEL_BENCH_ENTITY");
  const int deltas = entity_only ? std::max(1, std::atoi(entity_only)) : 200;
  view.scroll_to_bottom();
  view.render(&frame);
  if (const char* shot = std::getenv("QUORVEL_SHOT")) {
    const auto save = [&](const char* name) {
      QImage image(frame.size(), QImage::Format_ARGB32_Premultiplied);
      image.fill(QColor(250, 250, 250));
      view.render(&image);
      image.save(QString::fromUtf8(shot) + QString::fromUtf8(name));
    };
    save("-end.png");
    view.list_state().pause_following();
    view.list_state().scroll_to({9'988, 0});
    view.list()->refresh();
    save("-middle.png");
  }
  std::printf("memory: items %.1f MB, open list beyond the items %.1f MB\n", items - base,
              opened - items);

  // The chat's own items: prompts, answers and a run of commands every tenth item.
  quorvel::chat::Record chat;
  for (int i = 0; i < 10'000; ++i) {
    quorvel::agent::Item item;
    item.id = "item-" + std::to_string(i);
    const bool user = i % 2 == 0;
    item.kind = i % 10 == 5 ? "commandExecution" : user ? "userMessage" : "agentMessage";
    item.text =
        user ? "Please look at module " + std::to_string(i) + " and fix the tests" : answer(i);
    item.status = "completed";
    item.timestamp = 1'700'000'000'000 + i;
    chat.items.push_back(std::move(item));
  }
  const std::set<std::string> expanded;
  double parts[3] = {0, 0, 0};  // items and signature, rows, view
  const auto frame_of = [&](quorvel::chat::ChatHistory* entity,
                            quorvel::chat_ui::HistoryView& shown) {
    quorvel::chat_ui::ColumnState column;
    column.palette = state.palette;
    quorvel::chat::HistoryInput in;
    in.saved = &chat.saved;
    in.items = chat.items;
    in.expanded = &expanded;
    in.base = 14;
    if (entity) {
      double at = cpu_ms();
      const auto facts = entity->items().update(chat.saved.provider, chat.items,
                                                quorvel::handoff::Texts::progress_only());
      quorvel::chat::SignatureInput look;
      look.chat = &chat;
      look.items = facts;
      look.expanded = &expanded;
      in.facts = facts;
      in.base = quorvel::chat::history_base(look);
      const auto signature = quorvel::chat::history_signature(look);
      parts[0] += cpu_ms() - at;
      at = cpu_ms();
      column.history = entity->render(std::pair{column.palette, signature}, in);
      parts[1] += cpu_ms() - at;
      at = cpu_ms();
      shown.sync(column);
      parts[2] += cpu_ms() - at;
      return;
    }
    column.rows = quorvel::chat::agent_history(in);
    shown.sync(column);
  };
  for (const bool entity : {false, true}) {
    if (!entity && entity_only)
      continue;
    quorvel::chat::ChatHistory history;
    quorvel::chat_ui::HistoryView chat_view(2, nullptr);
    chat_view.resize(frame.size());
    frame_of(entity ? &history : nullptr, chat_view);
    chat_view.render(&frame);
    worst = sum = synced = 0;
    for (int delta = 0; delta < deltas; ++delta) {
      start = cpu_ms();
      chat.items.back().text += " more words of the streamed answer";
      frame_of(entity ? &history : nullptr, chat_view);
      synced += cpu_ms() - start;
      chat_view.render(&frame);
      const double took = cpu_ms() - start;
      worst = std::max(worst, took);
      sum += took;
    }
    if (entity)
      std::printf("  of which: items and signature %.3f ms, rows %.3f ms, view %.3f ms\n",
                  parts[0] / (deltas + 1), parts[1] / (deltas + 1), parts[2] / (deltas + 1));
    std::printf("%s: mean %.3f ms (rows %.3f ms), worst %.3f ms\n",
                entity ? "streamed delta from the items, history entity"
                       : "streamed delta from the items, every row rebuilt",
                sum / deltas, synced / deltas, worst);
    if (entity) {
      // The same deltas in a shown window, which repaints only what changed, as on screen.
      chat_view.show();
      QCoreApplication::processEvents();
      worst = sum = 0;
      for (int delta = 0; delta < deltas; ++delta) {
        start = cpu_ms();
        chat.items.back().text += " more words of the streamed answer";
        frame_of(&history, chat_view);
        QCoreApplication::processEvents();
        const double took = cpu_ms() - start;
        worst = std::max(worst, took);
        sum += took;
      }
      std::printf("streamed delta to the repainted window: mean %.3f ms, worst %.3f ms\n",
                  sum / deltas, worst);
      // A frame in which nothing of the chat changed.
      start = cpu_ms();
      for (int i = 0; i < deltas; ++i)
        frame_of(&history, chat_view);
      std::printf("unchanged frame through the history entity: %.3f ms (%d builds)\n",
                  (cpu_ms() - start) / deltas, history.builds());
    }
  }
  return 0;
}
