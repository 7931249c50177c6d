// The meeting views under load: a growing line and a final one among 3,000 transcript rows, and
// the meetings board with 2,000 meetings filtered again per keystroke. Main-thread CPU time of the
// sync and the paint that follows it (what the sync marked for painting), median of the rounds;
// the transcript also with its whole card painted again, as a window uncovered at that moment
// would.
#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/meeting/board.h"
#include "app/meeting/transcript_pane.h"
#include "support.h"

namespace {

using namespace quorvel;
using app::meeting::Source;

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

// Syncs and paints at once, as the next frame would: what the sync marked, or with `whole` the
// whole widget.
template <typename Sync>
double timed(QWidget& widget, Sync sync, bool whole = false) {
  const double start = bench::cpu_ms();
  sync();
  if (whole)
    widget.repaint();
  QApplication::processEvents();
  return bench::cpu_ms() - start;
}

}  // namespace

int main(int argc, char** argv) {
  bench::ScratchHome home;
  QApplication application(argc, argv);
  const auto palette = theme::palette(theme::Theme::Dark);
  const int rows = bench::smoke() ? 100 : 3000;

  std::vector<meeting::Segment> segments;
  for (int i = 0; i < rows; ++i)
    segments.push_back({i % 3 ? Source::Them : Source::Me,
                        "a line of the meeting, said at some length " + std::to_string(i), i * 2.0,
                        i * 2.0 + 1.5, true,
                        i % 3 ? std::optional<std::uint32_t>(i % 2) : std::nullopt});
  segments.push_back({Source::Me, "growing", rows * 2.0, rows * 2.0 + 1, false, std::nullopt});
  app::meeting::TranscriptCard card;
  card.resize(480, 800);
  card.show();
  auto sync = [&] {
    std::vector<const meeting::Segment*> pointers;
    for (const auto& s : segments)
      pointers.push_back(&s);
    card.sync({true, true, app::meeting::live_rows(pointers, {}), palette, 14, {}});
  };
  timed(card, sync);
  std::vector<double> provisional;
  std::vector<double> appended;
  std::vector<double> provisional_whole;
  std::vector<double> appended_whole;
  for (int round = 0; round < bench::rounds(40); ++round) {
    const bool whole = round % 2 == 1;
    segments.back().text += " word";
    (whole ? provisional_whole : provisional).push_back(timed(card, sync, whole));
    auto last = segments.back();
    segments.back().final = true;
    last.start += 1;
    last.text = "growing";
    segments.push_back(last);
    (whole ? appended_whole : appended).push_back(timed(card, sync, whole));
  }

  std::vector<meeting::Saved> meetings;
  for (int i = 0; i < (bench::smoke() ? 100 : 2000); ++i) {
    meeting::Saved saved;
    saved.name = "Meeting " + std::to_string(i);
    saved.preview = "notes about topic " + std::to_string(i % 37);
    saved.time = {2025, 3, 10 - std::min(i / 200, 9), 9, 0, 0};
    saved.length = 30;
    meetings.push_back(saved);
  }
  app::meeting::MeetingsBoard board;
  board.resize(900, 800);
  board.show();
  const std::string typed = "topic 1";
  const auto search = [&](std::size_t n) {
    return timed(board, [&] {
      board.sync(meetings, {false, typed.substr(0, n), std::nullopt, 0, {2025, 3, 10, 12, 0, 0}},
                 palette, 14);
    });
  };
  // The page's first frame is not a keystroke.
  search(0);
  std::vector<double> keystrokes;
  for (int round = 0; round < bench::rounds(3); ++round)
    for (std::size_t n = round == 0 ? 1 : 0; n <= typed.size(); ++n)
      keystrokes.push_back(search(n));

  std::printf("transcript, %d rows: provisional update %.2f ms, final row appended %.2f ms\n", rows,
              median(provisional), median(appended));
  std::printf(
      "  with the whole card painted: provisional update %.2f ms, final row appended %.2f ms\n",
      median(provisional_whole.empty() ? provisional : provisional_whole),
      median(appended_whole.empty() ? appended : appended_whole));
  std::printf("board, %zu meetings: a keystroke's filter and paint %.2f ms (worst %.2f ms)\n",
              meetings.size(), median(keystrokes), *std::ranges::max_element(keystrokes));
}
