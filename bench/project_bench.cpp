// The workbench's project refresh on a large repository: the Git state against plain git runs of
// the same information, applying a refresh's result on the main thread, and a panel frame while
// the file list scrolls.
// usage: bench_project   (needs git; never run by CI beyond its smoke run)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QScrollBar>

#include <atomic>

#include "app/host.h"
#include "app/workbench/inspector.h"
#include "app/workbench/panel.h"
#include "app/workbench/row_list.h"
#include "project/git.h"
#include "support.h"
#include "theme/palette.h"
#include "ui/widgets/control.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvel;
using bench::Clock;
using bench::median;
using bench::ms_since;
using bench::write;

// Runs `command` in a shell inside `folder`; the quotes keep a path with spaces whole, and &&
// skips the command if the folder can't be entered. True only for exit status 0.
bool run(const fs::path& folder, const std::string& command) {
  return std::system(("cd '" + folder.string() + "' && " + command + " >/dev/null 2>&1").c_str()) ==
         0;
}

// Gives the panel fixed answers and ignores its commands. The panel reads `state` through
// inspector(), the same object that apply_snapshot fills, so applied rows reach it without a copy.
class Host final : public app::workbench::PanelHost {
 public:
  void execute(const app::Command&) override {}
  void on_activate(widgets::Control*, app::Command) override {}
  void on_activate(QWidget*, app::Command) override {}
  void tooltip(QWidget*, const QString&) override {}
  std::uint8_t font_size() const override { return 14; }
  const app::workbench::Inspector& inspector() const override { return state; }
  std::optional<fs::path> project_folder() const override { return project; }
  bool has_active_orchestrator() const override { return false; }
  void sync_tasks_plan(QWidget*, const theme::Palette&) override {}
  void attach_editor(std::uint64_t, QWidget*) override {}

  app::workbench::Inspector state;
  fs::path project;
};

}  // namespace

int main(int argc, char** argv) {
  bench::ScratchHome home;
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  QApplication application(argc, argv);
  const bool small = bench::smoke();
  // The full run has 20 folders of 500 files, 10000 tracked files in all; the smoke run has 100.
  const int folders = small ? 2 : 20;
  const int per_folder = small ? 50 : 500;
  const int modified = small ? 10 : 1000;
  const int untracked = small ? 5 : 100;

  const fs::path repo = home.path() / "repo";
  std::string five;
  for (int line = 0; line < 5; ++line)
    five += "tracked line " + std::to_string(line) + "\n";
  for (int f = 0; f < folders; ++f)
    for (int i = 0; i < per_folder; ++i)
      write(repo / ("d" + std::to_string(f)) / ("file" + std::to_string(i) + ".txt"), five);
  // The branch and the user's name are given on the command line, so the commit doesn't depend on
  // the Git settings of the machine.
  if (!run(repo,
           "git -c init.defaultBranch=main init -q && git add -A && git -c user.name=B "
           "-c user.email=b@example.invalid commit -q -m base")) {
    std::fprintf(stderr, "could not make the repository\n");
    return 1;
  }
  // The remainder picks the folder and the quotient the file, which spreads the changes evenly:
  // with 20 folders, m = 41 is d1/file2.txt. No file comes twice, and each gains one line and
  // loses none.
  for (int m = 0; m < modified; ++m)
    write(repo / ("d" + std::to_string(m % folders)) /
              ("file" + std::to_string(m / folders) + ".txt"),
          five + "changed\n");
  std::string two_hundred;
  for (int line = 0; line < 200; ++line)
    two_hundred += "new line " + std::to_string(line) + "\n";
  // These files are never added to the index, so git diff HEAD leaves out their 20000 lines (100
  // files of 200).
  for (int u = 0; u < untracked; ++u)
    write(repo / "new" / ("untracked" + std::to_string(u) + ".txt"), two_hundred);
  // The index is fresh, as it is after the first status of a session.
  run(repo, "git status >/dev/null");

  const int rounds = bench::rounds(7);
  std::vector<double> ours, peer;
  project::GitState state;
  for (int round = 0; round < rounds; ++round) {
    // Both sides are timed within each round, so a slow spell of the machine is likely to touch
    // both and distort the ratio less.
    auto start = Clock::now();
    state = project::git_state(repo);
    ours.push_back(ms_since(start));
    start = Clock::now();
    // The peer's time is the sum of two git processes run one after the other, together giving the
    // changed paths and the line counts.
    const auto status = project::git(repo, {"status", "--porcelain", "-z"});
    const auto numstat = project::git(repo, {"diff", "--numstat", "HEAD"});
    peer.push_back(ms_since(start));
    // Without both outputs the peer's time would compare with nothing, so the run ends here.
    if (!status || !numstat)
      return 1;
  }
  std::printf("git_state: %zu changes, +%llu -%llu\n", state.changes.size(),
              static_cast<unsigned long long>(state.added),
              static_cast<unsigned long long>(state.removed));
  std::printf(
      "git_state median %.1f ms; git status --porcelain -z + git diff --numstat HEAD "
      "median %.1f ms; ratio %.2f (target: under 250 ms and at most 1.3)\n",
      median(ours), median(peer), median(ours) / median(peer));

  // Applying a refresh with every folder expanded: the main thread's share.
  std::vector<fs::path> expanded{repo};
  for (int f = 0; f < folders; ++f)
    expanded.push_back(repo / ("d" + std::to_string(f)));
  // Stays false for the whole run, so nothing asks the read to stop early.
  const std::atomic<bool> stop{false};
  const app::workbench::Snapshot snapshot = app::workbench::read_project(repo, expanded, stop);
  Host host;
  host.project = repo;
  host.state.panel = app::Panel::Files;
  // Starts at 1 because entry 0 is the repository itself, which is listed for the read but not put
  // into the panel's set of expanded folders.
  for (std::size_t at = 1; at < expanded.size(); ++at)
    host.state.expanded.insert(expanded[at]);
  std::vector<double> apply;
  for (int round = 0; round < bench::rounds(20); ++round) {
    // The copy is made before the clock starts: applying takes its snapshot by move, and the
    // original is needed for the next round.
    app::workbench::Snapshot copy = snapshot;
    const double start = bench::cpu_ms();
    app::workbench::apply_snapshot(host.state, repo, std::move(copy));
    apply.push_back(bench::cpu_ms() - start);
  }
  // The first round is shown apart because it alone fills an empty tree; the later ones apply the
  // same content over itself.
  std::printf(
      "apply: %zu rows, %zu markers; first (into an empty tree) %.2f ms, median %.2f ms, max "
      "%.2f ms main-thread CPU (target: under 5 ms)\n",
      host.state.rows.size(), host.state.markers.size(), apply.front(), median(apply),
      *std::max_element(apply.begin(), apply.end()));

  // A panel frame while the 10,000-row file list scrolls: the scroll, the sync, the paint.
  QWidget region;
  region.resize(320, 900);
  // The region is the panel's Qt parent and deletes it. `host` is declared earlier than the
  // region, so it is still there when that happens.
  auto* panel = new app::workbench::InspectorPanel(host, &region);
  panel->resize(region.size());
  region.show();
  const theme::Palette palette = theme::palette(theme::Theme::Dark);
  // The first sync and the events it leaves behind are handled before the loop, so the frames
  // don't include building the panel.
  panel->sync(palette);
  QApplication::processEvents();
  auto* list = panel->findChild<app::workbench::RowList*>(QStringLiteral("file-list"));
  std::vector<double> frames, moves;
  const int steps = small ? 20 : 600;
  for (int frame = 0; frame < steps; ++frame) {
    const auto start = Clock::now();
    // Moves 3 * 22 + 5 = 71 units a frame; Qt holds the value at the scroll bar's maximum once the
    // end is reached.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() + 3 * 22 + 5);
    panel->sync(palette);
    // Taken from the same start as the frame's time, so this share is contained in it and must not
    // be added to it.
    moves.push_back(ms_since(start));
    // repaint() paints before it returns; update() would leave the painting to the event loop,
    // outside the measured time.
    region.repaint();
    frames.push_back(ms_since(start));
  }
  std::printf("  of which scroll and sync: median %.2f ms\n", median(moves));
  std::printf(
      "scroll frame over %zu rows: median %.2f ms, 95th %.2f ms, max %.2f ms "
      "(target: under 4 ms)\n",
      host.state.rows.size(), median(frames),
      [&] {
        // Sorts a copy, leaving `frames` in the order of the run. With 600 frames the index is
        // 570; with the 20 of the smoke run it is 19, the slowest frame, so there the 95th equals
        // the maximum.
        std::vector<double> sorted = frames;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() * 95 / 100];
      }(),
      *std::max_element(frames.begin(), frames.end()));
  return 0;
}
