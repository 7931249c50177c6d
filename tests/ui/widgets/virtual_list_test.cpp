#include "ui/widgets/virtual_list.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QLabel>
#include <QScrollBar>
#include <QWheelEvent>

#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel::widgets {
namespace {

// Rows of text whose height follows the text's length, counting what was built.
struct TextRows final : VirtualList::Rows {
  std::vector<QString> texts;
  int built = 0;
  std::unique_ptr<QWidget> build(std::size_t row) override {
    ++built;
    auto label = std::make_unique<QLabel>(texts[row]);
    label->setWordWrap(true);
    return label;
  }
};

// Rows that name what they show: a widget stays with its key and is updated in place.
struct KeyedRows final : VirtualList::Rows {
  std::vector<std::uint64_t> keys;
  int built = 0;
  int updated = 0;
  bool refuse = false;
  std::unique_ptr<QWidget> build(std::size_t row) override {
    ++built;
    auto label = std::make_unique<QLabel>(QString::number(keys[row]));
    label->setFixedHeight(50);
    return label;
  }
  std::optional<std::uint64_t> key(std::size_t row) const override { return keys[row]; }
  bool update(std::size_t row, QWidget& widget) override {
    if (refuse)
      return false;
    ++updated;
    static_cast<QLabel&>(widget).setText(QString::number(keys[row]));
    return true;
  }
};

TEST(VirtualList, KeyedRowsKeepTheirWidgetsAcrossSplicesAndReorders) {
  KeyedRows rows;
  rows.keys = {10, 20, 30, 40};
  virtual_list::ListState state;
  state.splice(0, 0, rows.keys.size());
  VirtualList list(state, rows);
  list.resize(400, 600);
  list.show();
  list.refresh();
  ASSERT_EQ(rows.built, 4);
  QWidget* thirty = list.row_widget(2);
  QWidget* forty = list.row_widget(3);

  // A new list of rows: 30 moves to the top, 20 leaves, 50 comes in.
  rows.keys = {30, 10, 50, 40};
  state.splice(0, state.row_count(), rows.keys.size());
  list.refresh();
  EXPECT_EQ(rows.built, 5);
  EXPECT_EQ(rows.updated, 3);
  EXPECT_EQ(list.row_widget(0), thirty);
  EXPECT_EQ(thirty->y(), 0);
  EXPECT_EQ(list.row_widget(3), forty);
  EXPECT_EQ(forty->y(), 150);
  EXPECT_EQ(static_cast<QLabel*>(list.row_widget(2))->text(), QStringLiteral("50"));
  EXPECT_EQ(list.findChildren<QLabel*>().size(), 4);

  // Re-measuring everything updates the kept widgets; a refused update builds them again.
  state.remeasure_all();
  list.refresh();
  EXPECT_EQ(rows.built, 5);
  EXPECT_EQ(rows.updated, 7);
  rows.refuse = true;
  state.remeasure(1, 2);
  list.refresh();
  EXPECT_EQ(rows.built, 6);
  EXPECT_EQ(list.row_widget(0), thirty);
  EXPECT_EQ(list.findChildren<QLabel*>().size(), 4);
}

TEST(VirtualList, BuildsOnlyTheRowsInViewAndKeepsUnchangedOnes) {
  TextRows rows;
  for (int i = 0; i < 10'000; ++i)
    rows.texts.push_back(QString(i % 7 * 40, u'x'));
  virtual_list::ListState state;
  state.splice(0, 0, rows.texts.size());
  VirtualList list(state, rows);
  list.resize(400, 300);
  list.show();
  list.refresh();
  EXPECT_LT(rows.built, 60);
  EXPECT_NE(list.row_widget(0), nullptr);
  EXPECT_EQ(list.row_widget(9'999), nullptr);
  EXPECT_EQ(list.findChildren<QLabel*>().size(), static_cast<qsizetype>(rows.built));

  // A refresh with nothing changed builds nothing; a changed row is built again alone.
  const int before = rows.built;
  list.refresh();
  EXPECT_EQ(rows.built, before);
  QWidget* second = list.row_widget(1);
  rows.texts[0] = QStringLiteral("word ").repeated(80);
  state.remeasure(0, 1);
  list.refresh();
  EXPECT_EQ(rows.built, before + 1);
  EXPECT_EQ(list.row_widget(1), second);
  EXPECT_GT(list.row_widget(0)->height(), 40);
  EXPECT_EQ(list.row_widget(1)->y(), list.row_widget(0)->height());

  // The wheel moves the view and the rows that left it give their widgets back.
  for (int step = 0; step < 20; ++step) {
    QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), {}, QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(list.viewport(), &wheel);
  }
  EXPECT_GT(state.scroll_offset(), 1000);
  EXPECT_EQ(list.row_widget(0), nullptr);
  EXPECT_EQ(list.verticalScrollBar()->value(),
            static_cast<int>(std::lround(state.scroll_offset())));
}

}  // namespace
}  // namespace quorvel::widgets
