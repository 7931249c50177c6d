// A workspace of 500 chats, each with a short transcript whose last message is a Markdown
// paragraph. Measures opening the Board (the command, then the render pass that builds the lanes
// and their visible cards) and one keystroke in the Board's search (the field's edit, the
// re-filter and the render, then the paint). Targets: opening under 50 ms, a keystroke under 4 ms.
//   bench_board [chats] [typing rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QPaintEvent>
#include <QWidget>

#include "app/chat/board_ui.h"
#include "app/chat/hub.h"
#include "app/quorvel.h"
#include "app/workspaces/workspaces.h"
#include "support.h"

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

// Elapsed wall time rather than CPU time, so other load on the machine shows up in these figures.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Works on a copy, so the callers can still look for the worst value in the same list afterwards.
// It needs at least one value. For an even number it returns the upper middle one: of 40 samples,
// the 21st in order.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

agent::Item item(std::string kind, std::string text, std::int64_t at) {
  agent::Item out;
  // The id must be built before `kind` is moved from on the next line. A prompt of chat 7 gets
  // "userMessage1007".
  out.id = kind + std::to_string(at);
  out.kind = std::move(kind);
  out.text = std::move(text);
  out.timestamp = at;
  out.completed_at = at;
  return out;
}

// Counts the paint events the widgets of the window get, by class.
class PaintCount final : public QObject {
 public:
  // Installed on the application object, it sees events before their receivers do. With PAINTS set
  // in the environment it also prints the area of each paint, which adds the printing to the timed
  // paints.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++by_class[watched->metaObject()->className()];
      if (std::getenv("PAINTS")) {
        const QRect r = static_cast<QPaintEvent*>(event)->rect();
        const QWidget* w = static_cast<QWidget*>(watched);
        std::printf("  paint %s %s %d,%d %dx%d\n", watched->metaObject()->className(),
                    qPrintable(w->objectName()), r.x(), r.y(), r.width(), r.height());
      }
    }
    // Returning false passes the event on; returning true would stop the widget from painting.
    return false;
  }
  std::size_t total() const {
    std::size_t sum = 0;
    for (const auto& [name, n] : by_class)
      sum += n;
    return sum;
  }
  std::map<std::string, std::size_t> by_class;
};

}  // namespace

int main(int argc, char** argv) {
  const quorvel::bench::ScratchHome home;
  if (!home.ok())
    return 1;
  QApplication application(argc, argv);
  // Text that is not a number is read as 0.
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

  QMainWindow window;
  window.resize(1440, 900);
  // The window owns the view as its central widget, so nothing here deletes it.
  auto* view = new app::Quorvel(&window, {.first_run = false});
  view->hub().run_headless();
  window.setCentralWidget(view);
  window.show();
  QApplication::processEvents();

  // A pane holds at most kMaxTabs tabs: the chats are spread over split panes.
  for (std::size_t i = 0; i < count; ++i) {
    // With 500 chats this splits twice, before chats 200 and 400. The check on `i` keeps the first
    // chat from splitting a pane that is still empty.
    if (i > 0 && i % 200 == 0)
      view->workspaces().layout().split(layout::Axis::Horizontal);
    view->workspaces().layout().add(layout::ViewKind::Agent);
  }
  std::vector<std::uint64_t> tabs;
  for (const layout::Pane* pane : view->workspaces().layout().root.panes())
    for (const layout::Tab& tab : pane->tabs)
      tabs.push_back(tab.id);
  // Sorting makes the chat numbers follow the tab ids instead of the order in which the panes are
  // walked.
  std::sort(tabs.begin(), tabs.end());
  std::size_t n = 0;
  for (const std::uint64_t id : tabs) {
    chat::Record chat;
    chat.saved.name = "Chat number " + std::to_string(n);
    chat.saved.session.model = n % 2 ? "gpt-5[high]" : "claude-opus";
    // The answer is stamped 1000 after its prompt in every chat, so it is the later of the two
    // whatever `n` is.
    chat.items = {item("userMessage", "Please look at issue " + std::to_string(n), 1000 + n),
                  item("agentMessage",
                       "I changed **the parser** in `src/parse.cpp` and the tests for case " +
                           std::to_string(n) + "; the build is green and the notes are updated.",
                       2000 + n)};
    // Spreads the chats evenly over four states: running, waiting on a request, done, and none of
    // these. 500 chats give 125 of each.
    switch (n % 4) {
      case 0:
        chat.running = true;
        break;
      case 1:
        chat.requests.push_back({.method = "approve"});
        break;
      case 2:
        chat.saved.done_at = 5;
        break;
      default:
        break;
    }
    view->hub().insert_live(id, std::move(chat));
    ++n;
  }
  std::printf("%zu chats in one workspace\n", view->hub().chats().size());

  std::vector<double> opens;
  for (int round = 0; round < 9; ++round) {
    // Each round closes the page and lets the event loop settle before the clock starts, so every
    // sample opens the Board anew and none of the closing is timed.
    view->execute(app::Command::CloseWorkspacePage{});
    QApplication::processEvents();
    const auto start = Clock::now();
    view->execute(
        app::Command::OpenWorkspacePage{view->workspaces().workspace().id, app::PageKind::Board});
    // Rendering directly keeps the sample free of the wait for an event loop turn; the paint is
    // not part of it.
    view->render();
    opens.push_back(ms_since(start));
  }
  std::printf("open the Board (command + render): median %.2f ms, worst %.2f ms (target < 50)\n",
              median(opens), *std::max_element(opens.begin(), opens.end()));

  // The last round above left the Board open, which the search needs. The render comes before the
  // field is fetched from the page, and since `field` is a reference used in all rounds, the page
  // must stay open until the typing ends.
  view->execute(app::Command::ToggleWorkspaceSearch{});
  view->render();
  auto& field = view->hub().workspace_page()->search->field();
  // Every chat name contains the first seven characters, so only the last one tells names apart:
  // of 500 chats, 4, 40 to 49 and 400 to 499 have "number 4" in their name, 111 in all.
  const std::string typed = "number 4";
  std::vector<double> keys;
  std::vector<double> painted;
  std::vector<double> filters;
  std::vector<double> cached_filters;
  // One cache serves all keystrokes, so the first call fills it and the later ones can reuse what
  // it holds.
  app::chat::board_ui::EntryCache cache;
  PaintCount paints;
  for (int round = 0; round < rounds; ++round) {
    // Clearing the field, with its render and paint, happens before the clock starts, so each
    // round begins from an empty query without timing the reset.
    field.set_value("");
    view->render();
    QApplication::processEvents();
    for (char c : typed) {
      // Paints are counted in the first round only, so the total stands for one typing of the
      // query however many rounds run.
      if (round == 0)
        application.installEventFilter(&paints);
      if (std::getenv("PAINTS"))
        std::printf("key %c\n", c);
      const auto start = Clock::now();
      // An empty range at the end of the text makes this an insertion, like typing with the caret
      // last.
      field.replace(field.text().size(), field.text().size(), std::string(1, c));
      view->render();
      keys.push_back(ms_since(start));
      // The paint of what the render changed (the render the edit asked for has run).
      QApplication::processEvents();
      // Measured from the same start as the sample before, so it includes the edit and render as
      // well as the paint.
      painted.push_back(ms_since(start));
      if (round == 0)
        application.removeEventFilter(&paints);
      // Read after the render, so both calls below filter by the text just typed. They run after
      // the keystroke's samples are taken and do not add to them.
      const std::string& query = view->hub().workspace_page()->query;
      const auto filter = Clock::now();
      const auto lanes = view->hub().board_lanes(query);
      filters.push_back(ms_since(filter));
      const auto cached = Clock::now();
      const auto kept = view->hub().board_lanes(query, &cache);
      cached_filters.push_back(ms_since(cached));
    }
  }
  std::printf(
      "search keystroke (edit + re-filter + render): median %.2f ms, worst %.2f ms "
      "(target < 4)\n",
      median(keys), *std::max_element(keys.begin(), keys.end()));
  std::printf("search keystroke with its paint: median %.2f ms, worst %.2f ms (target < 4)\n",
              median(painted), *std::max_element(painted.begin(), painted.end()));
  std::printf("paint events over the first %zu keystrokes: %zu;", typed.size(), paints.total());
  for (const auto& [name, painted_n] : paints.by_class)
    std::printf(" %s %zu", name.c_str(), painted_n);
  std::printf("\n");
  std::printf("re-filter alone (entries, lanes, search): median %.2f ms, worst %.2f ms\n",
              median(filters), *std::max_element(filters.begin(), filters.end()));
  std::printf("re-filter with the Board's kept previews: median %.2f ms, worst %.2f ms\n",
              median(cached_filters),
              *std::max_element(cached_filters.begin(), cached_filters.end()));
  // The targets are only printed here; a missed one does not change the exit code.
  return 0;
}
