// The workbench's documents: a large change's diff prepared against git's own coloured diff, a
// scroll frame of its side-by-side view, a 256 KiB file to a painted, highlighted editor, a key
// typed in it, and a disk-check pass over five unchanged documents.
// usage: bench_documents   (needs git; never run by CI beyond its smoke run)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QThreadPool>

#include "app/dialogs.h"
#include "app/host.h"
#include "app/shell.h"
#include "app/timers.h"
#include "app/workbench/diff_view.h"
#include "app/workbench/neighbours.h"
#include "app/workbench/view.h"
#include "app/workbench/workbench.h"
#include "preferences/preferences.h"
#include "project/git.h"
#include "support.h"
#include "syntax/highlight.h"
#include "theme/palette.h"
#include "ui/text_field/field_widget.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvel;
using bench::Clock;
using bench::median;
using bench::ms_since;
using bench::write;

// The window around the workbench: timers that never fire on their own (the bench runs the
// disk check itself).
class Shell final : public app::Shell {
 public:
  void notify() override {}
  void focus_active() override {}
  bool persist_workspace() override { return true; }
  void save_draft_later() override {}
  void save_preferences() override {}
  void set_notice(std::string) override {}
  // Time stands still, so nothing here can come due by the clock.
  std::int64_t now() const override { return 0; }
  app::Timers& timers() const override { return *timers_; }
  const preferences::Preferences& preferences() const override { return settings_; }
  preferences::Preferences& edit_preferences() override { return settings_; }
  theme::Palette palette() const override { return theme::palette(theme::Theme::Dark); }
  QWidget* window() const override { return window_.get(); }
  const app::Dialogs& dialogs() const override { return dialogs_; }

 private:
  class Never final : public app::Timers {
   public:
    // The callback is dropped, not stored, so scheduled work never runs. The caller still gets a
    // task object to hold rather than a null pointer.
    std::unique_ptr<app::Task> after(std::chrono::milliseconds, std::function<void()>) override {
      return std::make_unique<app::Task>();
    }
  };
  // Held by pointer so that the const `timers()` can hand out a reference that is not const.
  std::shared_ptr<app::Timers> timers_ = std::make_shared<Never>();
  preferences::Preferences settings_;
  std::unique_ptr<QWidget> window_ = std::make_unique<QWidget>();
  app::Dialogs dialogs_;
};

// Takes every command and tooltip and does nothing with them; the font size is fixed at 14, the
// same size the diff rows are given below.
class Host final : public app::Host {
 public:
  void execute(const app::Command&) override {}
  void on_activate(widgets::Control*, app::Command) override {}
  void on_activate(QWidget*, app::Command) override {}
  void tooltip(QWidget*, const QString&) override {}
  std::uint8_t font_size() const override { return 14; }
};

// Answers that there is nothing to remember, no notes and no orchestrator, so the workbench starts
// empty. Only the host and the project folder are real.
class Neighbours final : public app::workbench::Neighbours {
 public:
  void leave_meeting_page() override {}
  app::Host& host() override { return host_; }
  std::optional<fs::path> project_folder() const override { return project; }
  bool has_active_orchestrator() const override { return false; }
  void sync_tasks_plan(QWidget*, const theme::Palette&) override {}
  app::workbench::Document* notes_document() override { return nullptr; }
  void check_spelling(text_field::TextField&) override {}
  std::vector<fs::path> remembered_files() const override { return {}; }
  std::optional<fs::path> remembered_file() const override { return std::nullopt; }
  void remember_files(std::vector<fs::path>, std::optional<fs::path>) override {}

  // Public so that main can set it; it must be set before the workbench is built if the workbench
  // is to find a project from the start.
  std::optional<fs::path> project;

 private:
  Host host_;
};

// Background work may hand its result to the main thread, and handling that result may start more
// work, so one wait is not enough. The loop waits up to 20 ms for the pool, runs the events and
// repeats while a pool thread is active; the last pass delivers what arrived in between.
void settle() {
  do {
    QThreadPool::globalInstance()->waitForDone(20);
    QApplication::processEvents();
  } while (QThreadPool::globalInstance()->activeThreadCount() > 0);
  QApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
  bench::ScratchHome home;
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  QApplication application(argc, argv);
  // A smoke run shrinks the inputs and loops, so its figures say nothing about the targets.
  const bool small = bench::smoke();
  const theme::Palette palette = theme::palette(theme::Theme::Dark);

  // A 10,000-line C++ file with every third line changed.
  const fs::path repo = home.path() / "repo";
  const int lines = small ? 300 : 10000;
  std::string before, after;
  for (int i = 0; i < lines; ++i) {
    const std::string line = "  int value_" + std::to_string(i) + " = compute(" +
                             std::to_string(i) + ", \"text\"); // note\n";
    before += line;
    after += i % 3 == 0
                 ? "  auto changed_" + std::to_string(i) + " = other(" + std::to_string(i) + ");\n"
                 : line;
  }
  write(repo / "big.cpp", "#include <string>\nint main() {\n" + before + "}\n");
  // The unchanged text is committed first, so the write that follows shows as a change in the
  // working tree. Name and mail address are given on the command line because a scratch home has
  // no git settings to take them from.
  if (std::system(("cd '" + repo.string() + "' && git -c init.defaultBranch=main init -q && " +
                   "git add -A && git -c user.name=B -c user.email=b@example.invalid commit -qm " +
                   "base")
                      .c_str()) != 0)
    return 1;
  write(repo / "big.cpp", "#include <string>\nint main() {\n" + after + "}\n");
  const project::Change change{"big.cpp", 0, 0, project::ChangeStatus::Modified};
  std::vector<double> ours, peer;
  std::shared_ptr<const app::workbench::View> view;
  std::vector<double> reads;
  for (int round = 0; round < bench::rounds(5); ++round) {
    // The clock is not restarted between reading the diff and preparing it, so `ours` covers both
    // steps.
    auto start = Clock::now();
    const Result<std::string> diff = project::file_diff(repo, change);
    reads.push_back(ms_since(start));
    view = app::workbench::prepare(repo / "big.cpp", diff.value(), true, palette.code);
    ours.push_back(ms_since(start));
    start = Clock::now();
    // Colour has to be forced, because git leaves it out by default when its output is not a
    // terminal.
    if (!project::git(repo, {"diff", "--color=always", "--", "big.cpp"}))
      return 1;
    peer.push_back(ms_since(start));
  }
  std::printf(
      "file_diff + prepare: %zu lines, %zu rows; median %.1f ms; git diff --color=always "
      "median %.1f ms; ratio %.2f (target: under 250 ms)\n",
      view->diff()->lines.size(), view->diff()->rows.size(), median(ours), median(peer),
      median(ours) / median(peer));

  // A scroll frame of that side-by-side diff.
  {
    QWidget region;
    region.resize(1100, 800);
    // One scroll position shared by both sides, so a single change to it moves old and new
    // together.
    auto scroll = std::make_shared<app::workbench::Scroll>();
    // Both sides are children of `region`, which deletes them when this block ends.
    auto* old_side = new app::workbench::PaintedRows(
        QStringLiteral("diff-old"), app::workbench::PaintedRows::Kind::Old, &region);
    auto* new_side = new app::workbench::PaintedRows(
        QStringLiteral("diff-new"), app::workbench::PaintedRows::Kind::New, &region);
    old_side->setGeometry(0, 0, 550, 800);
    new_side->setGeometry(550, 0, 550, 800);
    // The region must be visible before the frames are timed, since repaint does nothing on a
    // hidden widget.
    region.show();
    QApplication::processEvents();
    old_side->set_view(view, scroll, 14, palette, 1400);
    new_side->set_view(view, scroll, 14, palette, 1400);
    std::vector<double> frames;
    for (int frame = 0; frame < (small ? 10 : 400); ++frame) {
      const auto start = Clock::now();
      // Each frame asks for 73 pixels more (3 × 22 + 7). As 73 is no multiple of 22, the remainder
      // shifts from frame to frame, 7, 14, 21, 6, so the frames don't all paint the same
      // alignment.
      scroll->y -= 3 * 22 + 7;
      old_side->sync_scroll();
      new_side->sync_scroll();
      // repaint paints before it returns, so the work lies inside the timed frame; update would
      // only queue it, and several could be merged into one.
      old_side->viewport()->repaint();
      new_side->viewport()->repaint();
      frames.push_back(ms_since(start));
    }
    {
      // The same paint with the scroll position left alone, averaged over 20, to tell the cost of
      // painting from the cost of moving.
      const auto start = Clock::now();
      for (int i = 0; i < 20; ++i)
        new_side->viewport()->repaint();
      std::printf("  a repaint of one side without scrolling: %.2f ms\n", ms_since(start) / 20);
    }
    std::printf("  rows painted per side in the last frame: %zu from row %zu\n",
                new_side->painted(), new_side->first_painted());
    // Sorted so that an index gives the percentile: of 400 frames, 400 × 95 / 100 picks index 380,
    // and of the 10 in a smoke run index 9, the slowest.
    std::sort(frames.begin(), frames.end());
    std::printf("side-by-side scroll frame: median %.2f ms, 95th %.2f ms (target: under 4 ms)\n",
                median(frames), frames[frames.size() * 95 / 100]);
  }

  // A 256 KiB file to a painted, highlighted editor, and a key typed in it.
  {
    std::string text;
    // Stops within 80 bytes of 256 KiB. A line is shorter than that, so the last one added cannot
    // carry the file over the limit.
    for (int i = 0; text.size() < 256 * 1024 - 80; ++i)
      text += "  int value_" + std::to_string(i) + " = compute(" + std::to_string(i) + ");\n";
    write(repo / "edit.cpp", text);
    std::vector<double> opens, keys;
    for (int round = 0; round < bench::rounds(5); ++round) {
      // The opening time runs from reading the file to the first finished paint, with a new model
      // and widget each round so that nothing is reused.
      const auto start = Clock::now();
      const Result<project::Editable> read = project::editable(repo / "edit.cpp");
      auto model = std::make_shared<text_field::TextField>(
          text_field::Modes{.multiline = true, .editor = true});
      model->set_value(read->text);
      std::vector<text_field::Highlights::Line> styled;
      // The list of highlighted lines lives until the loop ends and is used nowhere else, so each
      // line's text is moved out. The colour runs are copied into the field's own span type with
      // their start and end unchanged.
      for (syntax::Styled& line :
           syntax::highlight_source(repo / "edit.cpp", read->text, palette.code.syntax)) {
        std::vector<text_field::StyleSpan> spans;
        for (const syntax::Run& run : line.runs)
          spans.push_back({run.start, run.end, run.style.color, run.style.bold, run.style.italic,
                           run.style.underline});
        styled.push_back({std::move(line.source), std::move(spans)});
      }
      // Set after the value, as the styled lines describe that very text.
      model->set_highlights(std::make_shared<const text_field::Highlights>(std::move(styled)));
      text_field::FieldWidget field(model);
      field.resize(900, 700);
      field.set_palette(palette);
      field.show();
      // Lets the show and layout events run first; the repaint after it then puts the finished
      // paint inside the measured time.
      QApplication::processEvents();
      field.repaint();
      opens.push_back(ms_since(start));
      field.setFocus();
      for (int key = 0; key < (small ? 3 : 30); ++key) {
        const auto typed = Clock::now();
        // Sent straight to the widget and not through the event queue, so the handler has run by
        // the time sendEvent returns and the next repaint shows the new letter.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(&field, &press);
        field.repaint();
        // Printed once, so that a reader can see that the key reached the model: the text began
        // with two spaces.
        if (key == 0 && round == 0)
          std::printf("  typed: %s\n", model->text().substr(0, 3).c_str());
        keys.push_back(ms_since(typed));
      }
    }
    std::printf(
        "256 KiB file to a painted, highlighted editor: median %.1f ms (target: under 200 "
        "ms); a key to its paint: median %.2f ms, max %.2f ms (target: under 16 ms)\n",
        median(opens), median(keys), *std::max_element(keys.begin(), keys.end()));
  }

  // A disk-check pass over five unchanged documents: the main thread's share.
  {
    // Shell and neighbours come before the workbench, which is given both by reference, so they
    // are destroyed after it.
    Shell shell;
    Neighbours neighbours;
    neighbours.project = repo;
    app::workbench::Workbench workbench(shell, neighbours);
    for (int i = 0; i < 5; ++i) {
      write(repo / ("doc" + std::to_string(i) + ".txt"), std::string(20000, 'x'));
      workbench.open_document(repo / ("doc" + std::to_string(i) + ".txt"));
    }
    // Opening the documents must be over before the first pass, or its work would be counted as
    // checking.
    settle();
    std::vector<double> passes;
    for (int round = 0; round < bench::rounds(50); ++round) {
      // The cost is taken in two parts, starting the check and landing its results, and the wait
      // for the pool between them is left out. A start of 0.2 ms and a landing of 0.1 ms give 0.3
      // ms.
      const double start = bench::cpu_ms();
      workbench.check_documents();
      double spent = bench::cpu_ms() - start;
      // Waits without a limit, so this round's background work has ended before the events are
      // run; otherwise its results would land in a later round.
      QThreadPool::globalInstance()->waitForDone();
      const double landing = bench::cpu_ms();
      QApplication::processEvents();
      spent += bench::cpu_ms() - landing;
      passes.push_back(spent);
    }
    std::printf(
        "disk check over 5 unchanged documents: median %.3f ms, max %.3f ms main-thread "
        "CPU (target: under 1 ms)\n",
        median(passes), *std::max_element(passes.begin(), passes.end()));
  }
  return 0;
}
