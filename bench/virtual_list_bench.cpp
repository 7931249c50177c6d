// A list of 10,000 wrapped text rows: open to the first laid-out frame, one wheel step, and the
// last row growing as a streamed message does. Prints milliseconds of the thread's CPU time.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QWheelEvent>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "support.h"
#include "ui/widgets/virtual_list.h"

namespace {

using quorvel::bench::cpu_ms;

struct TextRows final : quorvel::widgets::VirtualList::Rows {
  std::vector<QString> texts;
  // Makes a new label from the row's present text and hands its ownership to the caller, so a
  // later change to the text does not reach a label already built.
  std::unique_ptr<QWidget> build(std::size_t row) override {
    auto label = std::make_unique<QLabel>(texts[row]);
    label->setWordWrap(true);
    return label;
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Replaces a platform set by the user, and must come before the application object, which reads
  // it.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  TextRows rows;
  // Rows repeat a phrase of 21 characters one to nine times, so their wrapped heights differ. Row
  // 9,999 gets one copy, as 9999 % 9 is 0.
  for (int i = 0; i < 10'000; ++i)
    rows.texts.push_back(QStringLiteral("a row of the history ").repeated(1 + i % 9));
  quorvel::virtual_list::ListState state;
  QImage frame(900, 700, QImage::Format_ARGB32_Premultiplied);

  double start = cpu_ms();
  state.splice(0, 0, rows.texts.size());
  state.set_follow_tail(true);
  quorvel::widgets::VirtualList list(state, rows);
  list.resize(frame.size());
  list.refresh();
  list.render(&frame);
  std::printf("open 10000 rows to first frame: %.2f ms\n", cpu_ms() - start);

  double worst = 0, sum = 0;
  for (int step = 0; step < 200; ++step) {
    start = cpu_ms();
    // An angle of 120 is one notch of a common wheel, and positive means upwards, away from the
    // tail where the list opened.
    QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), {}, QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(list.viewport(), &wheel);
    list.render(&frame);
    const double took = cpu_ms() - start;
    worst = std::max(worst, took);
    sum += took;
  }
  std::printf("wheel step to frame: mean %.3f ms, worst %.3f ms\n", sum / 200, worst);

  // The wheel steps moved up from the tail, so following is switched on again to have the growing
  // row in the frame.
  state.set_follow_tail(true);
  list.refresh();
  worst = sum = 0;
  for (int delta = 0; delta < 200; ++delta) {
    start = cpu_ms();
    rows.texts.back() += QStringLiteral(" streamed");
    // The text changes behind the list's back, so the last row's range, 9,999 to 10,000, is marked
    // for measuring before the refresh.
    state.remeasure(state.row_count() - 1, state.row_count());
    list.refresh();
    list.render(&frame);
    const double took = cpu_ms() - start;
    worst = std::max(worst, took);
    sum += took;
  }
  std::printf("last row grows to frame: mean %.3f ms, worst %.3f ms\n", sum / 200, worst);
}
