#include "ui/chat/history.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QWheelEvent>

#include <string>

#include "ui/widgets/control.h"

namespace quorvel::chat_ui {
namespace {

Row message(int id, std::string text, bool user = false) {
  Row row;
  row.key = "message-" + std::to_string(id);
  row.user = user;
  row.markdown = !user;
  row.text = std::move(text);
  return row;
}

std::string paragraph(int words) {
  std::string text;
  for (int i = 0; i < words; ++i)
    text += "word ";
  return text;
}

// A history of alternating prompts and answers of varying length, shown 600 by 400.
struct History : ::testing::Test {
  ColumnState state;
  HistoryView view{7, nullptr};

  void SetUp() override {
    for (int i = 0; i < 200; ++i)
      state.rows.push_back(message(i, paragraph(3 + i % 5 * 20), i % 2 == 0));
    view.resize(600, 400);
    view.show();
    view.sync(state);
  }

  // The bottom of the last row against the viewport's bottom.
  double gap_below() {
    const auto& list = view.list_state();
    const auto last = list.row_bounds(list.row_count() - 1);
    const auto port = list.viewport();
    return (port->top + port->height) - (last->top + last->height);
  }

  // The row in view showing `key` and its top in the viewport.
  int top_of(const std::string& key) {
    const QString name = QStringLiteral("row-") + QString::fromStdString(key);
    for (std::size_t row = 0; row < view.list_state().row_count(); ++row)
      if (QWidget* widget = view.list()->row_widget(row); widget && widget->objectName() == name)
        return widget->y();
    ADD_FAILURE() << key << " is not in view";
    return 0;
  }

  void wheel(int notches) {
    QWheelEvent event(QPointF(10, 10), QPointF(10, 10), {}, QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view.list()->viewport(), &event);
  }
};

TEST_F(History, KeysRowsAndOpensAtItsEnd) {
  ASSERT_EQ(view.rows().size(), 201u);
  EXPECT_EQ(view.rows().front().key, "message-0");
  EXPECT_EQ(view.rows().back().key, "tail");
  EXPECT_TRUE(quorvel::chat::at_history_end(view.list_state()));
  EXPECT_NEAR(gap_below(), 0, 1);
  // Only the rows in view and the overdraw were built.
  EXPECT_EQ(view.list()->row_widget(0), nullptr);
}

TEST_F(History, FollowsAStreamingAnswerAndRebuildsOnlyItsRow) {
  state.rows.push_back(message(200, "The"));
  view.sync(state);
  const std::size_t last = state.rows.size() - 1;
  QWidget* before = view.list()->row_widget(last - 1);
  ASSERT_NE(before, nullptr);
  for (int delta = 1; delta <= 30; ++delta) {
    state.rows.back().text += " " + paragraph(4);
    view.sync(state);
    EXPECT_NEAR(gap_below(), 0, 1) << "delta " << delta;
  }
  EXPECT_EQ(view.list()->row_widget(last - 1), before);
  EXPECT_GT(view.list()->row_widget(last)->height(), 100);
}

TEST_F(History, KeepsTheReadersPlaceWhileRowsComeAboveAndGrowBelow) {
  wheel(12);
  EXPECT_FALSE(view.list_state().following());
  const std::string reading = state.rows[view.list_state().logical_scroll_top().row].key;
  const int top = top_of(reading);

  // A page of earlier messages arrives above the reader.
  std::vector<Row> page;
  for (int i = 0; i < 50; ++i)
    page.push_back(message(-1 - i, paragraph(10 + i), i % 2 == 1));
  state.rows.insert(state.rows.begin(), page.begin(), page.end());
  view.sync(state);
  EXPECT_EQ(top_of(reading), top);

  // The answer at the end grows while the reader is away from it: nothing moves, and the
  // list does not jump back to the end.
  for (int delta = 0; delta < 10; ++delta) {
    state.rows.back().text += paragraph(30);
    view.sync(state);
  }
  EXPECT_EQ(top_of(reading), top);
  EXPECT_FALSE(quorvel::chat::at_history_end(view.list_state()));

  view.scroll_to_bottom();
  EXPECT_NEAR(gap_below(), 0, 1);
}

TEST_F(History, MeasuresEveryRowAgainOnlyWhenThePaletteChanges) {
  QWidget* first = view.list()->row_widget(view.list_state().row_count() - 2);
  state.rows.front().text += "changed far above";
  view.sync(state);
  EXPECT_EQ(view.list()->row_widget(view.list_state().row_count() - 2), first);
  state.palette.text.l += 0.01f;
  view.sync(state);
  EXPECT_NE(view.list()->row_widget(view.list_state().row_count() - 2), first);
}

TEST_F(History, AnActivityToggleAndTheLoadRowReportToTheOwner) {
  std::vector<std::string> toggled;
  int loads = 0;
  view.set_actions([&](const std::string& key) { toggled.push_back(key); }, [&] { ++loads; });
  Row activity;
  activity.kind = Row::Kind::Activity;
  activity.key = "message-c1";
  activity.text = "Ran 2 commands";
  state.rows.push_back(activity);
  view.sync(state);
  auto* toggle = view.findChild<widgets::Control*>(QStringLiteral("message-c1-toggle"));
  ASSERT_NE(toggle, nullptr);
  toggle->activate();
  EXPECT_EQ(toggled, std::vector<std::string>{"message-c1"});

  // Opened, the group lists its items below the toggle and grows.
  const int closed = toggle->parentWidget()->height();
  state.rows.back().open = true;
  state.rows.back().lines = {"ls · Completed", "make · Failed"};
  view.sync(state);
  toggle = view.findChild<widgets::Control*>(QStringLiteral("message-c1-toggle"));
  ASSERT_NE(toggle, nullptr);
  EXPECT_GT(toggle->parentWidget()->height(), closed + 20);

  Row earlier;
  earlier.kind = Row::Kind::Earlier;
  earlier.key = "earlier";
  earlier.text = "Load earlier messages";
  state.rows.insert(state.rows.begin(), earlier);
  view.sync(state);
  view.list_state().pause_following();
  view.list_state().scroll_to({0, 0});
  view.list()->refresh();
  auto* load = view.findChild<widgets::Control*>(QStringLiteral("earlier-messages"));
  ASSERT_NE(load, nullptr);
  load->activate();
  EXPECT_EQ(loads, 1);
}

}  // namespace
}  // namespace quorvel::chat_ui
