/*
 * Drives a HistoryView from a ColumnState and checks how rows are built and measured, where the
 * list scrolls, what the turn navigator marks and which actions the rows report. A test edits the
 * state and hands it to sync, which brings the widgets into line, then finds widgets by object
 * name, activates them and reads what came back. Rows that did not change must keep their widgets,
 * so several tests compare pointers across a sync. Since a sync can also rebuild a row, widgets
 * are looked up again after a change.
 */
#include "ui/chat/history.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QRegularExpression>
#include <QWheelEvent>

#include <string>

#include "ui/chat/history_rows.h"
#include "ui/chat/turn_navigator.h"
#include "ui/markdown/copy.h"
#include "ui/markdown/message_view.h"
#include "ui/markdown/prompt_card.h"
#include "ui/markdown/selection_owner.h"
#include "ui/widgets/control.h"

namespace quorvel::chat_ui {
namespace {

// Answers are markdown and prompts are plain. The key identifies a row from one sync to the next,
// so ids must not repeat within a state; the page of earlier messages uses negative ids for that
// reason.
Row message(int id, std::string text, bool user = false) {
  Row row;
  row.key = "message-" + std::to_string(id);
  row.user = user;
  row.markdown = !user;
  row.text = std::move(text);
  return row;
}

// The number of words decides how many lines the row wraps to, and so its height.
std::string paragraph(int words) {
  std::string text;
  for (int i = 0; i < words; ++i)
    text += "word ";
  return text;
}

// A history of alternating prompts and answers of varying length, shown 600 by 400.
struct History : ::testing::Test {
  ColumnState state;
  // The 7 returns in object names such as agent-status-7 and show-run-terminal-7.
  HistoryView view{7, nullptr};

  void SetUp() override {
    // Lengths cycle through 3, 23, 43, 63 and 83 words, so neighbouring rows differ in height.
    // Prompts fall on the even rows, which makes 100 turns.
    for (int i = 0; i < 200; ++i)
      state.rows.push_back(message(i, paragraph(3 + i % 5 * 20), i % 2 == 0));
    // Sized and shown before the sync, so the rows are laid out for a real viewport.
    view.resize(600, 400);
    view.show();
    view.sync(state);
  }

  // The bottom of the last row against the viewport's bottom.
  double gap_below() {
    const auto& list = view.list_state();
    // The result is 0 when the last row ends at the viewport's edge, positive when empty space is
    // left below it and negative when content runs on. The last row must have been laid out, since
    // its bounds are used directly.
    const auto last = list.row_bounds(list.row_count() - 1);
    const auto port = list.viewport();
    return (port->top + port->height) - (last->top + last->height);
  }

  // The row in view showing `key` and its top in the viewport.
  int top_of(const std::string& key) {
    // A row's widget is named "row-" plus its key. Rows that are not built have no widget and are
    // passed over.
    const QString name = QStringLiteral("row-") + QString::fromStdString(key);
    for (std::size_t row = 0; row < view.list_state().row_count(); ++row)
      if (QWidget* widget = view.list()->row_widget(row); widget && widget->objectName() == name)
        return widget->y();
    // gtest's ASSERT macros cannot be used in a function that returns a value, so the failure is
    // recorded and 0 is returned.
    ADD_FAILURE() << key << " is not in view";
    return 0;
  }

  // Positive notches go towards earlier rows; Qt counts 120 units to a notch. sendEvent delivers
  // at once, so the new position can be read right after the call.
  void wheel(int notches) {
    QWheelEvent event(QPointF(10, 10), QPointF(10, 10), {}, QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view.list()->viewport(), &event);
  }
};

TEST_F(History, KeysRowsAndOpensAtItsEnd) {
  // The 200 messages plus a "tail" row that the view adds at the end.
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
  // A QPointer turns null when its widget is deleted, which the last check of this test relies on.
  QPointer<QWidget> streamed = view.list()->row_widget(last);
  ASSERT_NE(before, nullptr);
  ASSERT_NE(streamed, nullptr);
  for (int delta = 1; delta <= 30; ++delta) {
    state.rows.back().text += " " + paragraph(4);
    view.sync(state);
    // Checked after each step, because a list that lost the end once could be back there by the
    // last one.
    EXPECT_NEAR(gap_below(), 0, 1) << "delta " << delta;
  }
  EXPECT_EQ(view.list()->row_widget(last - 1), before);
  // The answer grew inside the widget it had, and was measured at its new height.
  EXPECT_EQ(view.list()->row_widget(last), streamed);
  EXPECT_GT(streamed->height(), 100);

  // Anything beyond the text builds the row again.
  state.rows.back().dim = 0.65f;
  view.sync(state);
  // No events were run since the sync, so the old widget was destroyed within it.
  EXPECT_TRUE(streamed.isNull());
}

TEST_F(History, KeepsTheReadersPlaceWhileRowsComeAboveAndGrowBelow) {
  // Scrolling up takes the reader off the end, and the list stops following.
  wheel(12);
  EXPECT_FALSE(view.list_state().following());
  // The key is kept, not the index, because the index moves by 50 when the page is put in above.
  const std::string reading = state.rows[view.list_state().logical_scroll_top().row].key;
  const int top = top_of(reading);

  // A page of earlier messages arrives above the reader.
  std::vector<Row> page;
  // Rows of 10 to 59 words differ in height, so the reader's place holds only if the list accounts
  // for each row's own height.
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
  // The second row from the end is the last message; the one after it is the tail.
  QWidget* first = view.list()->row_widget(view.list_state().row_count() - 2);
  // This row is far out of view, so the widget at the end must stay the same.
  state.rows.front().text += "changed far above";
  view.sync(state);
  EXPECT_EQ(view.list()->row_widget(view.list_state().row_count() - 2), first);
  // Even a slight change of the palette is enough to build the rows again.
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
  // The toggle is named after the row, "message-c1" giving "activity-group-c1", and the same name
  // is what the callback receives.
  auto* toggle = view.findChild<widgets::Control*>(QStringLiteral("activity-group-c1"));
  ASSERT_NE(toggle, nullptr);
  toggle->activate();
  EXPECT_EQ(toggled, std::vector<std::string>{"activity-group-c1"});

  // Opened, the group lists its items below the toggle and grows; an open item shows its output
  // in a box of its own, "Waiting for output…" while it has none.
  const int closed = toggle->parentWidget()->height();
  state.rows.back().open = true;
  // The first step has output but is closed, the second is open but has none, so the checks below
  // tell a closed item from an empty one.
  state.rows.back().steps = {{"c1", "ls · Completed", "a.txt", false},
                             {"c2", "make · Running", "", true}};
  view.sync(state);
  toggle = view.findChild<widgets::Control*>(QStringLiteral("activity-group-c1"));
  ASSERT_NE(toggle, nullptr);
  EXPECT_GT(toggle->parentWidget()->height(), closed + 20);
  EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("tool-output-c1")), nullptr);
  auto* output = view.findChild<OutputBox*>(QStringLiteral("tool-output-c2"));
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->label()->text(), QStringLiteral("Waiting for output…"));
  view.findChild<widgets::Control*>(QStringLiteral("activity-item-c1"))->activate();
  EXPECT_EQ(toggled.back(), "activity-item-c1");

  // A long output scrolls inside its box instead of growing the history.
  state.rows.back().steps[1].text = paragraph(2000);
  view.sync(state);
  output = view.findChild<OutputBox*>(QStringLiteral("tool-output-c2"));
  ASSERT_NE(output, nullptr);
  EXPECT_LE(output->height(), 180);

  Row earlier;
  earlier.kind = Row::Kind::Earlier;
  earlier.key = "earlier";
  earlier.text = "Load earlier messages";
  state.rows.insert(state.rows.begin(), earlier);
  view.sync(state);
  // A list that follows holds to its end, so following is paused before going to row 0. refresh
  // then builds the rows there; out of view, the load row would have no widget to find.
  view.list_state().pause_following();
  view.list_state().scroll_to({0, 0});
  view.list()->refresh();
  auto* load = view.findChild<widgets::Control*>(QStringLiteral("earlier-messages"));
  ASSERT_NE(load, nullptr);
  load->activate();
  EXPECT_EQ(loads, 1);
}

// Gives -1 for a row that is not built. No expected padding is negative, so a missing row fails
// the comparison instead of crashing the test.
int right_padding(QWidget* wrapper) {
  return wrapper ? wrapper->layout()->contentsMargins().right() : -1;
}

TEST_F(History, TheNavigatorMarksEveryTurnAndScrollsToTheOneClicked) {
  TurnNavigator* navigator = view.navigator();
  ASSERT_TRUE(navigator->isVisible());
  // One turn for each prompt: half of the 200 messages.
  ASSERT_EQ(navigator->turns().size(), 100u);
  EXPECT_EQ(navigator->x() + navigator->width(), view.width() - 4);
  // Following the tail, the last turn is the current one; rows leave the navigator its edge.
  EXPECT_EQ(navigator->refresh_current(), 99u);
  // 36 px instead of the 20 px that rows have while there is no navigator.
  EXPECT_EQ(right_padding(view.list()->row_widget(199)), 36);

  // Row 20 holds the prompt of turn 10, as turns count prompts only.
  auto* marker = view.findChild<widgets::Control*>(QStringLiteral("turn-20"));
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(marker->accessibleName(), QString::fromStdString(state.rows[20].text));
  // The hover is sent as an event, so the test does not depend on where the real pointer is.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(marker, &enter);
  EXPECT_TRUE(navigator->preview()->isVisible());
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(marker, &leave);
  EXPECT_FALSE(navigator->preview()->isVisible());

  marker->activate();
  EXPECT_FALSE(view.list_state().following());
  EXPECT_EQ(view.list_state().logical_scroll_top().row, 20u);
  EXPECT_EQ(navigator->refresh_current(), 10u);
  // Scrolling by hand moves the highlight to the turn at or above the top of the view.
  wheel(-2);
  const std::size_t top = view.list_state().logical_scroll_top().row;
  ASSERT_GT(top, 20u);
  // Prompts sit on even rows, so halving finds the turn from a prompt or from the answer after it:
  // rows 22 and 23 both give 11.
  EXPECT_EQ(navigator->refresh_current(), top / 2);

  // Only the markers that fit in the strip are made: 100 turns of 10 px do not fit in 400 px.
  const auto markers = [&] {
    return navigator->findChildren<widgets::Control*>(QRegularExpression(QStringLiteral("^turn-")))
        .size();
  };
  const auto fitting = markers();
  // Around 40 markers of 10 px fit in the 400 px strip.
  EXPECT_GT(fitting, 30);
  EXPECT_LT(fitting, 100);
  ASSERT_NE(view.findChild<widgets::Control*>(QStringLiteral("turn-0")), nullptr);
  // All 100 markers need 1000 px, so they fit now. The resize alone must add them, with no sync in
  // between.
  view.resize(600, 2000);
  EXPECT_EQ(markers(), 100);
}

TEST(HistoryTurns, OneTurnHasNoNavigatorAndTheRowsKeepTheirPadding) {
  ColumnState state;
  HistoryView view{7, nullptr};
  view.resize(600, 400);
  view.show();
  state.rows = {message(0, "Only question", true), message(1, "Answer")};
  view.sync(state);
  EXPECT_FALSE(view.navigator()->isVisible());
  // This same row is measured three times: the second turn widens its padding and the removal of
  // that turn narrows it again, although the row's own content never changes.
  EXPECT_EQ(right_padding(view.list()->row_widget(1)), 20);
  state.rows.push_back(message(2, "Second question", true));
  view.sync(state);
  EXPECT_TRUE(view.navigator()->isVisible());
  EXPECT_EQ(right_padding(view.list()->row_widget(1)), 36);
  state.rows.pop_back();
  view.sync(state);
  EXPECT_FALSE(view.navigator()->isVisible());
  EXPECT_EQ(right_padding(view.list()->row_widget(1)), 20);
}

// One chat's rows shown 700 by 900, with every action recorded.
struct Rows : ::testing::Test {
  ColumnState state;
  HistoryView view{7, nullptr};
  std::vector<std::string> calls;

  void SetUp() override {
    view.resize(700, 900);
    view.show();
    // Each callback writes its name and argument into calls, so one comparison checks which
    // actions came, with what and in which order. toggle and fold are left empty.
    view.set_row_actions(RowActions{
        .run = [this](const std::string& text) { calls.push_back("run " + text); },
        .open = [this](const std::string& text) { calls.push_back("open " + text); },
        .quote = [this](const std::string& text) { calls.push_back("quote " + text); },
        .look_up = [this](const std::string& text) { calls.push_back("look up " + text); },
        .toggle = nullptr,
        .edit = [this](const std::string& item) { calls.push_back("edit " + item); },
        .preview =
            [this](const std::filesystem::path& path) {
              calls.push_back("preview " + path.string());
            },
        .show_terminal = [this] { calls.push_back("show terminal"); },
        .fold = nullptr,
    });
  }
  // Replaces all rows. Widgets found earlier may be gone afterwards, so find them again.
  void show(std::vector<Row> rows) {
    state.rows = std::move(rows);
    view.sync(state);
  }
  // Gives null when no widget has that name or when it is not a T.
  template <typename T = QWidget>
  T* find(const char* id) {
    return view.findChild<T*>(QString::fromUtf8(id));
  }
  // Matches the whole text of a label. Visibility is not looked at, so a hidden label counts too.
  bool has_label(const QString& text) {
    for (QLabel* label : view.findChildren<QLabel*>())
      if (label->text() == text)
        return true;
    return false;
  }
};

// The item replaces the id in the key, and the widgets are named after it: "u1" gives
// message-u1-prompt, edit-message-u1 and copy-message-u1.
Row prompt(const std::string& item, std::string text) {
  Row row = message(0, std::move(text), true);
  row.key = "message-" + item;
  row.item = item;
  row.copy = row.text;
  return row;
}

TEST_F(Rows, APromptShowsItsCardItsLinesAndItsActions) {
  Row row = prompt("u1", "Fix the build");
  // Longer than the text on show, so the clipboard check below can tell that copy was used and not
  // text.
  row.copy = "Fix the build\n\nOutput of commands I ran in the terminal: …";
  row.outputs = 2;
  row.warning = "Not sent. Copy this message to try again.";
  row.status = "Waiting for your answer";
  row.editable = true;
  row.time = "Asked · 3:07 PM";
  show({row});
  EXPECT_NE(find("message-u1-prompt"), nullptr);
  EXPECT_TRUE(has_label(QStringLiteral("Sent with the output of 2 commands")));
  EXPECT_TRUE(has_label(QStringLiteral("Not sent. Copy this message to try again.")));
  EXPECT_TRUE(has_label(QStringLiteral("Asked · 3:07 PM")));
  auto* status = find<QLabel>("agent-status-7");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text(), QStringLiteral("Waiting for your answer"));

  find<widgets::Control>("edit-message-u1")->activate();
  EXPECT_EQ(calls, std::vector<std::string>{"edit u1"});
  find<widgets::Control>("copy-message-u1")->activate();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), row.copy);
  EXPECT_TRUE(markdown_view::copied(QStringLiteral("copy-message-u1")));

  // One sent output reads in the singular; a prompt that cannot be edited has no Edit.
  row.outputs = 1;
  row.editable = false;
  show({row});
  EXPECT_TRUE(has_label(QStringLiteral("Sent with the output of 1 command")));
  EXPECT_EQ(find("edit-message-u1"), nullptr);
  // The mark for a copied message lives in a shared instance, so it is cleared here to keep it out
  // of later tests.
  markdown_view::Copied::instance().clear();
}

TEST_F(Rows, AnAnswerHandsItsSelectionActionsOnAndDimsUntilHovered) {
  Row answer = message(1, "Run `make` and see.");
  answer.item = "a1";
  answer.key = "message-a1";
  answer.copy = answer.text;
  answer.dim = 0.65f;
  show({answer});
  auto* text = find<markdown_view::MessageView>("message-a1-text");
  ASSERT_NE(text, nullptr);
  // Compared by address: the message must use the view's own selection owner, not an equal one.
  EXPECT_EQ(&text->selection_owner(), &view.selection_owner());
  ASSERT_TRUE(text->chat());
  // The four hooks are called directly. Each must reach its own action with the argument
  // unchanged.
  text->chat()->quote("make");
  text->chat()->look_up("make");
  text->chat()->open("/p/Makefile");
  text->chat()->run("make");
  EXPECT_EQ(calls, (std::vector<std::string>{"quote make", "look up make", "open /p/Makefile",
                                             "run make"}));

  QWidget* row = find("message-a1");
  ASSERT_NE(row, nullptr);
  // The effect is read from the text's parent, while the hover below is sent to the widget named
  // after the row.
  auto* dimming = text->parentWidget()->graphicsEffect();
  ASSERT_NE(dimming, nullptr);
  // 0.65f widened to double is off by about 2e-8, hence the tolerance. 1.0 is exact and needs
  // none.
  EXPECT_NEAR(static_cast<QGraphicsOpacityEffect*>(dimming)->opacity(), 0.65, 1e-6);
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(row, &enter);
  EXPECT_DOUBLE_EQ(static_cast<QGraphicsOpacityEffect*>(dimming)->opacity(), 1.0);
}

TEST_F(Rows, ACommandRowSaysHowItsRunStandsAndWhatItPrinted) {
  // Empty output reads differently by state: a running command is still waiting, one left running
  // or finished has "No output." or its text. Only the first case asks for the terminal button.
  const struct {
    RunState run;
    std::string output;
    bool terminal;
    QString status;
    QString shown;
  } cases[] = {
      {RunState::Running, "", true, QStringLiteral("Running…"),
       QStringLiteral("Waiting for output…")},
      {RunState::Left, "", false, QStringLiteral("Left running in its terminal"),
       QStringLiteral("No output.")},
      {RunState::Finished, "a.txt", false, QStringLiteral("Finished"), QStringLiteral("a.txt")},
  };
  for (const auto& one : cases) {
    Row row;
    row.key = "message-r1";
    row.item = "r1";
    row.command = true;
    row.text = "ls";
    row.run = one.run;
    row.output = one.output;
    row.show_terminal = one.terminal;
    // The key stays the same in each pass, so the row must be renewed from its changed fields
    // alone.
    show({row});
    EXPECT_TRUE(has_label(one.status)) << one.status.toStdString();
    auto* output = find<OutputBox>("run-output-r1");
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->label()->text(), one.shown);
    auto* show_terminal = find<widgets::Control>("show-run-terminal-7");
    EXPECT_EQ(show_terminal != nullptr, one.terminal);
    if (show_terminal)
      show_terminal->activate();
  }
  // A single entry, since just one of the three cases had the button to activate.
  EXPECT_EQ(calls, std::vector<std::string>{"show terminal"});
}

TEST_F(Rows, PicturesWrapAndOpenTheirPreview) {
  Row row = prompt("u1", "See these");
  row.images = {"/tmp/a.png", "/tmp/b.png", "/tmp/c.png"};
  show({row});
  auto* thumb = find<widgets::Control>("image-7-/tmp/b.png-false");
  ASSERT_NE(thumb, nullptr);
  // Pictures are numbered from 1, so the second path is image 2.
  EXPECT_EQ(thumb->accessibleName(), QStringLiteral("Preview image 2"));
  EXPECT_EQ(thumb->size(), QSize(112, 80));
  thumb->activate();
  EXPECT_EQ(calls, std::vector<std::string>{"preview /tmp/b.png"});
  auto* strip = static_cast<ImageStrip*>(thumb->parentWidget());
  // Three pictures of 112 px and two gaps of 8 px need 352 px; at exactly that width they stay on
  // one line.
  EXPECT_EQ(strip->heightForWidth(3 * 112 + 2 * 8), 80);
  // 232 px holds two, so the third wraps: 80 + 8 + 80 = 168.
  EXPECT_EQ(strip->heightForWidth(2 * 112 + 8), 2 * 80 + 8);
  // Narrower than one picture, yet each still gets a line of its own: 3 × 80 + 2 × 8 = 256.
  EXPECT_EQ(strip->heightForWidth(100), 3 * 80 + 2 * 8);
}

TEST_F(Rows, AnUnfoldedPromptKeepsItsHeightAndStaysOpenWhenBuiltAgain) {
  std::string text;
  // The blank lines make 30 separate paragraphs, tall enough for the card to fold them.
  for (int i = 0; i < 30; ++i)
    text += "Line " + std::to_string(i) + "\n\n";
  show({prompt("u1", text), message(1, "Answer")});
  QWidget* wrapper = view.list()->row_widget(0);
  ASSERT_NE(wrapper, nullptr);
  const int folded = wrapper->height();
  find<widgets::Control>("message-u1-toggle")->activate();
  // Lets queued layout work finish before the new height is read.
  QCoreApplication::processEvents();
  wrapper = view.list()->row_widget(0);
  ASSERT_NE(wrapper, nullptr);
  EXPECT_GT(wrapper->height(), folded + 100);
  // A new palette builds every row again; the card stays open.
  state.palette.text.l += 0.01f;
  // The test puts nothing about the unfolding into the state, so the view itself has to carry it
  // over to the new card.
  view.sync(state);
  QWidget* clip = find("message-u1-prompt");
  ASSERT_NE(clip, nullptr);
  // The widget found by name sits inside the card, so the card is its parent.
  auto* card = qobject_cast<markdown_view::PromptCard*>(clip->parentWidget());
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->state().expanded);
  // Checked besides the flag, because a card that is open in a row measured as folded would be cut
  // off.
  EXPECT_GT(view.list()->row_widget(0)->height(), folded + 100);
}

}  // namespace
}  // namespace quorvel::chat_ui
