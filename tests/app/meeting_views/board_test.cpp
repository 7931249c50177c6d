/*
 * Checks the board of saved meetings in two layers. The first tests call meetings_board and
 * card_meta, which turn a list of Saved and a view into plain data, so grouping, search, counts
 * and banner text are compared without a widget. The later ones show a MeetingsBoard, feed it
 * through sync and then run the event loop before they look up children by object name or text.
 * Items, callbacks and object names all refer to a meeting by its index in the list handed in, so
 * a result only makes sense beside that same list.
 */
#include "app/meeting/board.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include "app/workspaces/fields.h"

namespace quorvel::app::meeting {
namespace {

using quorvel::meeting::LocalTime;
using quorvel::meeting::Saved;

// Fills just the fields that the grouping and the search look at. Length, enhanced and path keep
// the defaults of Saved, and the tests that need them set them afterwards.
Saved meeting(std::string name, LocalTime time, bool archived = false, std::string preview = {}) {
  Saved saved;
  saved.name = std::move(name);
  saved.time = time;
  saved.archived = archived;
  saved.preview = std::move(preview);
  return saved;
}

// The board's lines: "# heading" or the card's meeting name.
std::vector<std::string> lines(const Board& board, const std::vector<Saved>& meetings) {
  // The index is read only for items without a heading, and it counts in the list the board was
  // made from. Passing another list here would give wrong names or read out of range.
  std::vector<std::string> out;
  for (const auto& item : board.items)
    out.push_back(item.heading ? "# " + *item.heading : meetings[item.index].name);
  return out;
}

// Now is 10 Mar 2025, 12:00.
constexpr LocalTime kToday{2025, 3, 10, 12, 0, 0};

// Groups go by calendar date and not by elapsed hours. Yesterday 23:59 is only 12 hours and a
// minute before now, yet it falls under "This week". 4 March is 10 - 4 = 6 days back and still in
// that group, while 3 March at 00:00 is 7 days back and starts "Earlier". A later date such as
// tomorrow counts as today.
TEST(MeetingsBoard, GroupsByDaysBeforeTodayAndTheCountIgnoresTheSearch) {
  const std::vector<Saved> meetings = {
      meeting("Tomorrow", {2025, 3, 11, 9, 0, 0}),
      meeting("Later today", {2025, 3, 10, 18, 0, 0}),
      meeting("Standup", {2025, 3, 10, 0, 0, 0}, false, "Notes on the RELEASE"),
      meeting("Yesterday", {2025, 3, 9, 23, 59, 0}),
      meeting("Old archived", {2025, 3, 5, 9, 0, 0}, true),
      meeting("Six days back", {2025, 3, 4, 23, 59, 0}),
      meeting("Seven days back", {2025, 3, 3, 0, 0, 0}),
      meeting("Last year", {2024, 12, 31, 9, 0, 0}),
  };
  // The count covers the meetings of the page before the search: 7 of the 8 are not archived, so
  // it stays 7 even when a search leaves one card or none. The empty text is expected only when no
  // card is left.
  struct Case {
    const char* name;
    BoardView view;
    std::size_t count;
    std::vector<std::string> lines;
    std::optional<std::string> empty;
  };
  // Only the meeting's own text is folded to lower case. "release" finds "RELEASE", but "Stand"
  // finds nothing although "Standup" is in the list, so a caller has to lower the search text
  // before it builds the view.
  const std::vector<Case> cases = {
      {"the board page",
       {false, "", std::nullopt, 0, kToday},
       7,
       {"# Today", "Tomorrow", "Later today", "Standup", "# This week", "Yesterday",
        "Six days back", "# Earlier", "Seven days back", "Last year"},
       std::nullopt},
      {"a search in lower case finds capitals in the name and the preview",
       {false, "release", std::nullopt, 0, kToday},
       7,
       {"# Today", "Standup"},
       std::nullopt},
      {"the search text is taken as it is",
       {false, "Stand", std::nullopt, 0, kToday},
       7,
       {},
       "No meetings match."},
      {"the archive page",
       {true, "", std::nullopt, 0, kToday},
       1,
       {"# This week", "Old archived"},
       std::nullopt},
  };
  // The expectations do not stop the loop, so one run reports each failing case, and the case name
  // tells them apart.
  for (const auto& c : cases) {
    const Board board = meetings_board(meetings, c.view);
    EXPECT_EQ(board.count, c.count) << c.name;
    EXPECT_EQ(lines(board, meetings), c.lines) << c.name;
    EXPECT_EQ(board.empty, c.empty) << c.name;
  }

  // The empty pages, and the banner only on the board page.
  EXPECT_EQ(meetings_board({}, {false, "", LiveStage::Recording, 65, kToday}).empty,
            "No meetings yet. Start one with New meeting.");
  EXPECT_EQ(meetings_board({}, {true, "", LiveStage::Recording, 65, kToday}).empty,
            "No archived meetings. Archive one from its ⋯ menu.");
  // 3725 seconds are 1 hour, 2 minutes and 5 seconds. The hour part appears without a leading
  // zero, while minutes and seconds are padded to two digits.
  EXPECT_EQ(meetings_board({}, {false, "", LiveStage::Recording, 3725, kToday}).banner,
            "Recording 1:02:05");
  // Finishing and Starting show a fixed text, so the seconds in the view play no part here.
  EXPECT_EQ(meetings_board({}, {false, "", LiveStage::Finishing, 0, kToday}).banner, "Saving…");
  EXPECT_EQ(meetings_board({}, {false, "", LiveStage::Starting, 0, kToday}).banner, "Starting…");
  // The view holds a running recording here, so it is the archive flag alone that takes the banner
  // away. The next check has the board page but no live stage.
  EXPECT_EQ(meetings_board({}, {true, "", LiveStage::Recording, 65, kToday}).banner, std::nullopt);
  EXPECT_EQ(meetings_board({}, {false, "", std::nullopt, 0, kToday}).banner, std::nullopt);
}

// The day is written without padding and the time with it: day 3 at 9:05 gives "3 Mar, 09:05".
// Without a length the line ends there, with no separator left over.
TEST(MeetingsBoard, CardMetaShowsTheDayTimeAndLength) {
  Saved saved = meeting("M", {2025, 3, 3, 9, 5, 0});
  EXPECT_EQ(card_meta(saved), "3 Mar, 09:05");
  saved.length = 42;
  EXPECT_EQ(card_meta(saved), "3 Mar, 09:05 · 42 min");
}

// Searches all descendants for an exact text and returns the first match. Visibility is not
// checked, so a null result means that no such label exists under the root, which is stronger than
// its being hidden.
QLabel* label_with(QWidget* root, std::string_view text) {
  for (auto* label : root->findChildren<QLabel*>())
    if (label->text().toStdString() == text)
      return label;
  return nullptr;
}

// Both ways of opening a card must reach the same callback with the meeting's index. The order of
// the results matters: the click on card 1 comes first and the Return key on card 0 second, hence
// {1, 0}.
TEST(MeetingsBoard, CardsAndTheBannerRunTheirActionsByClickAndKey) {
  std::vector<Saved> meetings = {meeting("Planning", {2025, 3, 10, 9, 0, 0}),
                                 meeting("Review", {2025, 3, 1, 9, 0, 0})};
  meetings[1].length = 30;
  meetings[1].enhanced = true;
  MeetingsBoard board;
  std::vector<std::size_t> opened;
  int shown = 0;
  board.set_actions([&] { ++shown; }, [&](std::size_t index) { opened.push_back(index); });
  board.resize(700, 500);
  board.show();
  board.sync(meetings, {false, "", LiveStage::Recording, 5, kToday},
             theme::palette(theme::Theme::Dark), 14);
  // Lets the posted show and layout events run, so the cards have their places before the clicks
  // below.
  QApplication::processEvents();

  EXPECT_EQ(board.findChild<QLabel*>(QStringLiteral("meetings-count"))->text(),
            QStringLiteral("2"));
  ASSERT_NE(label_with(&board, "Recording 00:05"), nullptr);
  ASSERT_NE(label_with(&board, "1 Mar, 09:00 · 30 min"), nullptr);
  ASSERT_NE(label_with(&board, "Enhanced"), nullptr);
  // The number in the object name is the index in the list given to sync, so this is "Review", the
  // older of the two meetings.
  auto* review = board.findChild<QWidget*>(QStringLiteral("meeting-card-1"));
  ASSERT_NE(review, nullptr);
  EXPECT_EQ(review->accessibleName(), QStringLiteral("Open meeting Review"));
  // The point near the corner replaces the default, which is the middle of the widget. The whole
  // card has to react, not only the texts in it.
  QTest::mouseClick(review, Qt::LeftButton, {}, QPoint(5, 5));
  auto* planning = board.findChild<QWidget*>(QStringLiteral("meeting-card-0"));
  planning->setFocus(Qt::TabFocusReason);
  QTest::keyClick(planning, Qt::Key_Return);
  EXPECT_EQ(opened, (std::vector<std::size_t>{1, 0}));
  QTest::mouseClick(board.findChild<QWidget*>(QStringLiteral("meeting-live")), Qt::LeftButton, {},
                    QPoint(5, 5));
  EXPECT_EQ(shown, 1);

  // A search that finds nothing keeps the count and says so.
  board.sync(meetings, {false, "zzz", std::nullopt, 0, kToday}, theme::palette(theme::Theme::Dark),
             14);
  QApplication::processEvents();
  EXPECT_EQ(board.findChild<QLabel*>(QStringLiteral("meetings-count"))->text(),
            QStringLiteral("2"));
  // A null result shows that the card left the widget tree and was not merely hidden.
  EXPECT_EQ(board.findChild<QWidget*>(QStringLiteral("meeting-card-0")), nullptr);
  EXPECT_EQ(board.findChild<QLabel*>(QStringLiteral("meetings-empty"))->text(),
            QStringLiteral("No meetings match."));
  EXPECT_EQ(board.findChild<QWidget*>(QStringLiteral("meeting-live")), nullptr);
}

// Pins down when sync may reuse a card. Rebuilding one needlessly would drop the focus of a field
// inside it, and keeping one too long would show an old name or old colours.
TEST(MeetingsBoard, ACardStaysWhileItShowsTheSameAndIsBuiltAgainWhenItsMeetingChanges) {
  std::vector<Saved> meetings = {meeting("Planning", {2025, 3, 10, 9, 0, 0}),
                                 meeting("Review", {2025, 3, 1, 9, 0, 0})};
  MeetingsBoard board;
  board.resize(700, 500);
  board.show();
  const auto palette = theme::palette(theme::Theme::Dark);
  board.sync(meetings, {false, "", LiveStage::Recording, 5, kToday}, palette, 14);
  QApplication::processEvents();
  // Guarded: a card built again may take the old one's address.
  QPointer<QWidget> planning = board.findChild<QWidget*>(QStringLiteral("meeting-card-0"));
  ASSERT_NE(planning, nullptr);

  // The banner's clock moves on; the cards stay as they are (a field inside one keeps its focus).
  board.sync(meetings, {false, "", LiveStage::Recording, 6, kToday}, palette, 14);
  QApplication::processEvents();
  EXPECT_NE(label_with(&board, "Recording 00:06"), nullptr);
  EXPECT_EQ(board.findChild<QWidget*>(QStringLiteral("meeting-card-0")), planning.data());

  // A search that keeps the card keeps it too; a new name builds it again.
  board.sync(meetings, {false, "plan", std::nullopt, 0, kToday}, palette, 14);
  QApplication::processEvents();
  EXPECT_EQ(board.findChild<QWidget*>(QStringLiteral("meeting-card-0")), planning.data());
  // The new name still matches "plan", so the card stays on the board and the changed name is the
  // only reason left to build it again.
  meetings[0].name = "Planning again";
  board.sync(meetings, {false, "plan", std::nullopt, 0, kToday}, palette, 14);
  QApplication::processEvents();
  EXPECT_TRUE(planning.isNull());
  EXPECT_NE(label_with(&board, "Planning again"), nullptr);
  // So does another palette.
  planning = board.findChild<QWidget*>(QStringLiteral("meeting-card-0"));
  board.sync(meetings, {false, "plan", std::nullopt, 0, kToday},
             theme::palette(theme::Theme::Light), 14);
  QApplication::processEvents();
  EXPECT_TRUE(planning.isNull());
}

TEST(MeetingsBoard, ABoardRenameTakesTheCardsNameLineAndTheTriggerTogglesItsMenu) {
  std::vector<Saved> meetings = {meeting("Planning", {2025, 3, 10, 9, 0, 0}),
                                 meeting("Review", {2025, 3, 1, 9, 0, 0})};
  meetings[0].path = "/m/Planning";
  meetings[1].path = "/m/Review";
  MeetingsBoard board;
  std::vector<std::size_t> opened;
  std::vector<std::size_t> toggled;
  board.set_actions([] {}, [&](std::size_t index) { opened.push_back(index); });
  // The board is the first parent, but sync moves the field into a card. The guarded pointer tells
  // whether the field survives the later syncs.
  QPointer<workspaces::TextLine> field = new workspaces::TextLine(&board, true);
  int focus_lost = 0;
  field->on_focus_lost = [&] { ++focus_lost; };
  // The rename names its meeting by path, and this spelling differs on purpose from "/m/Review". A
  // doubled or trailing slash must not stop the card from being found.
  board.set_card_actions({"/m//Review/", QPointer<QWidget>(field.data()), std::nullopt,
                          [&](std::size_t index) { toggled.push_back(index); }});
  board.resize(700, 500);
  board.show();
  board.activateWindow();
  // Keyboard focus inside a window counts only while that window is active, so the focus checks
  // below depend on this wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&board));
  const auto sync = [&] {
    board.sync(meetings, {false, "", std::nullopt, 0, kToday}, theme::palette(theme::Theme::Dark),
               14);
    QApplication::processEvents();
  };
  sync();
  auto* review = board.findChild<QWidget*>(QStringLiteral("meeting-card-1"));
  ASSERT_NE(review, nullptr);
  EXPECT_TRUE(review->isAncestorOf(field));
  EXPECT_TRUE(field->isVisible());
  // The field replaces the name label of the renamed card, while the other card keeps its own
  // label.
  EXPECT_EQ(label_with(&board, "Review"), nullptr);
  ASSERT_NE(label_with(&board, "Planning"), nullptr);
  field->setFocus(Qt::OtherFocusReason);
  // While a card holds the rename field, a click on the card does not open the meeting.
  QTest::mouseClick(review, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(opened.empty());

  // Another sync keeps the card with the field, its focus and the rename.
  field->setFocus(Qt::OtherFocusReason);
  // The baseline is taken after the focus is set again, so losses caused by the click above do not
  // count against the next sync.
  const int lost = focus_lost;
  sync();
  // Forces out deletions that were put off with deleteLater. Without this, a discarded card or
  // field could still be alive and pass the checks below.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  review = board.findChild<QWidget*>(QStringLiteral("meeting-card-1"));
  ASSERT_NE(review, nullptr);
  ASSERT_TRUE(field);
  EXPECT_TRUE(review->isAncestorOf(field));
  EXPECT_TRUE(field->hasFocus());
  EXPECT_EQ(focus_lost, lost);

  auto* trigger = board.findChild<QWidget*>(QStringLiteral("meeting-actions-0"));
  ASSERT_NE(trigger, nullptr);
  EXPECT_EQ(trigger->accessibleName(), QStringLiteral("Actions for Planning"));
  // One click must do one thing: the trigger reports its index and the meeting is not opened as
  // well.
  QTest::mouseClick(trigger, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(toggled, (std::vector<std::size_t>{0}));
  EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace quorvel::app::meeting
