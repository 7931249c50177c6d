/*
 * Checks a meeting's transcript at two levels. The first tests turn segments, screenshots and
 * saved rows into entries and compare them as short strings, including the entries kept from one
 * update to the next. The later ones feed the same kind of rows to a real card widget and look at
 * its labels, scroll position and clicks. Rows are built from pointers to segments, so the
 * segments have to stay in place while a row list made from them is in use.
 */
#include "app/meeting/transcript_pane.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QTest>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/recording_opener.h"
#include "support/temp_home.h"

namespace quorvel::app::meeting {
namespace {

namespace fs = std::filesystem;
using quorvel::meeting::Screenshot;
using quorvel::meeting::Segment;

Segment said(Source source, double start, std::string text, bool final = true,
             std::optional<std::uint32_t> speaker = std::nullopt) {
  // The segment ends one second after it starts; the tests vary only the start.
  return Segment{source, std::move(text), start, start + 1, final, speaker};
}

// Each entry as "kind time [header] text".
std::vector<std::string> shown(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const Entry& e : entries) {
    const char kind = e.kind == Entry::Kind::Speech       ? 'S'
                      : e.kind == Entry::Kind::Screenshot ? 'P'
                                                          : 'T';
    // The header part appears only on entries that carry one. A text row has an empty time, which
    // leaves two spaces after its T.
    out.push_back(std::string(1, kind) + " " + e.time + (e.header ? " [" + *e.header + "]" : "") +
                  " " + e.text);
  }
  return out;
}

std::vector<std::string> live(const std::vector<Segment>& segments,
                              const std::vector<Screenshot>& shots) {
  std::vector<const Segment*> rows;
  // The loop variable has to be a reference: the address of a copy would dangle after each turn.
  // The pointers are used only within this call, which returns plain strings.
  for (const auto& s : segments)
    rows.push_back(&s);
  return shown(transcript_rows(live_rows(rows, shots)));
}

// A shot goes before the first line that starts at or after its time, so b.png at 65 precedes the
// line at 65. Shots left after the last line keep their arrival order: c.png at 90 stays ahead of
// d.png at 70, and m.png at -4 comes last.
TEST(TranscriptRows, ScreenshotsGoWhereTheyWereTakenAndVoicesGetOneHeaderEach) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    std::vector<Screenshot> shots;
    std::vector<std::string> expected;
  };
  // A header marks a change of voice, where the speaker number counts as part of the voice: Them 2
  // after Them 1 gets a header, a second Them 2 does not, and Them without a number is a voice of
  // its own. Times drop the fraction and gain an hour part when needed: 3725.4 is 3600 + 2 * 60 +
  // 5, so 1:02:05.
  const std::vector<Case> cases = {
      {"before the first word, at a line's start, after the last",
       {said(Source::Me, 10, "hello"), said(Source::Me, 65, "again")},
       {{"a.png", 2}, {"b.png", 65}, {"c.png", 90}, {"d.png", 70}},
       {"P 00:02 a.png", "S 00:10 [Me] hello", "P 01:05 b.png", "S 01:05 [Me] again",
        "P 01:30 c.png", "P 01:10 d.png"}},
      {"no words: the pictures in arrival order",
       {},
       {{"b.png", 9}, {"a.png", 3}},
       {"P 00:09 b.png", "P 00:03 a.png"}},
      {"speakers of Them each get a header, Me twice gets one",
       {said(Source::Them, 1, "one", true, 1), said(Source::Them, 2, "two", true, 2),
        said(Source::Them, 3, "more", true, 2), said(Source::Them, 4, "who", true),
        said(Source::Me, 5, "me"), said(Source::Me, 6, "me too")},
       {},
       {"S 00:01 [Participant 1] one", "S 00:02 [Participant 2] two", "S 00:03 more",
        "S 00:04 [Them] who", "S 00:05 [Me] me", "S 00:06 me too"}},
      {"a picture between lines of one voice brings the header back; odd times read 00:00",
       {said(Source::Me, 3725.4, "late"), said(Source::Me, 3800, "later")},
       {{"x.png", 3790}, {"n.png", nan}, {"m.png", -4}},
       {"S 1:02:05 [Me] late", "P 1:03:10 x.png", "S 1:03:20 [Me] later", "P 00:00 n.png",
        "P 00:00 m.png"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(live(c.segments, c.shots), c.expected) << c.name;
}

TEST(TranscriptRows, SavedRowsAreFinalAndTheirKeysSurviveAGrowingLine) {
  // Saved rows bring their time as text, so it is shown as it stands instead of being worked out
  // from seconds.
  std::vector<quorvel::meeting::SavedRow> saved = {
      {quorvel::meeting::SavedRow::Speech{"00:04", Source::Them, 3, "hi"}},
      {quorvel::meeting::SavedRow::Screenshot{"00:05", "/m/screenshots/a.png"}},
      {quorvel::meeting::SavedRow::Text{"**note**"}},
  };
  const auto entries = transcript_rows(saved_rows(saved));
  EXPECT_EQ(shown(entries),
            (std::vector<std::string>{"S 00:04 [Participant 3] hi", "P 00:05 /m/screenshots/a.png",
                                      "T  **note**"}));
  EXPECT_TRUE(entries[0].final);

  // A provisional line that grows keeps its key and changes its hash; the rows before it keep
  // both.
  const auto a = said(Source::Me, 1, "one");
  // Same voice and same start as `a`, so the two keys have to differ by something other than
  // these.
  auto b = said(Source::Me, 1, "two", false);
  std::vector<const Segment*> rows = {&a, &b};
  const auto before = transcript_rows(live_rows(rows, {}));
  // `rows` points at `b`, so the same list now yields the longer text.
  b.text = "two words";
  const auto after = transcript_rows(live_rows(rows, {}));
  EXPECT_NE(before[0].key, before[1].key);
  EXPECT_EQ(before[0].key, after[0].key);
  EXPECT_EQ(before[0].hash, after[0].hash);
  EXPECT_EQ(before[1].key, after[1].key);
  EXPECT_NE(before[1].hash, after[1].hash);
}

// Feeds one TranscriptEntries a series of transcripts and compares it after each step with entries
// built from nothing. The steps depend on their order, since each starts from what the one before
// left behind. The reported first row must be exact too: a higher index would leave a changed row
// undrawn, a lower one would redraw rows that are the same.
TEST(TranscriptRows, KeptEntriesAreThoseAFreshDrawingGives) {
  // Each step's transcript, and the first row the update may have changed.
  struct Step {
    const char* name;
    std::vector<Segment> segments;
    std::size_t first;
  };
  const auto me = [](double at, std::string text, bool final = true) {
    return said(Source::Me, at, std::move(text), final);
  };
  const auto them = [](double at, std::string text) { return said(Source::Them, at, text); };
  // The lines "a" and "b" share voice and start time, which makes their keys the hard case. When
  // "b" goes, row 1 becomes "x", so the change starts at 1; when it returns it must get the key a
  // fresh build gives it. Inserting "x" at row 2 also changes the row after it, because "c d"
  // needs its header back.
  const std::vector<Step> steps = {
      {"the start", {me(1, "a"), me(1, "b"), me(2, "c", false)}, 0},
      {"the last line grows", {me(1, "a"), me(1, "b"), me(2, "c d", false)}, 2},
      {"it turns final and another starts",
       {me(1, "a"), me(1, "b"), me(2, "c d"), me(3, "e", false)},
       2},
      {"a line of another voice comes in between: the next one shows its header again",
       {me(1, "a"), me(1, "b"), them(1.5, "x"), me(2, "c d"), me(3, "e", false)},
       2},
      {"a row with a shared key goes and comes back",
       {me(1, "a"), them(1.5, "x"), me(2, "c d")},
       1},
      {"", {me(1, "a"), me(1, "b"), them(1.5, "x"), me(2, "c d")}, 1},
      {"everything goes", {}, 0},
  };
  TranscriptEntries kept;
  for (const auto& step : steps) {
    std::vector<const Segment*> rows;
    for (const auto& s : step.segments)
      rows.push_back(&s);
    const auto change = kept.update(live_rows(rows, {}));
    EXPECT_EQ(change.first, step.first) << step.name;
    const auto fresh = transcript_rows(live_rows(rows, {}));
    // Stops the test on a size mismatch, since the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(kept.entries().size(), fresh.size()) << step.name;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      EXPECT_EQ(kept.entries()[i].key, fresh[i].key) << step.name << " " << i;
      EXPECT_EQ(kept.entries()[i].hash, fresh[i].hash) << step.name << " " << i;
    }
    EXPECT_EQ(shown(kept.entries()), shown(fresh)) << step.name;
  }
}

QLabel* label_with(QWidget* root, std::string_view text) {
  // Matches the whole text and returns the first label found, or null if there is none.
  for (auto* label : root->findChildren<QLabel*>())
    if (label->text().toStdString() == text)
      return label;
  return nullptr;
}

bool shows(QWidget* root, std::string_view text) {
  QLabel* label = label_with(root, text);
  // isVisibleTo looks only at the widgets between the label and `root`, so a label inside a hidden
  // part counts as not shown whether or not `root` itself is on screen.
  return label && label->isVisibleTo(root);
}

// The leading :: is needed: inside quorvel a plain testing:: finds the project's own test helpers,
// as in testing::TempHome below.
struct Card : ::testing::Test {
  Card() {
    // A fixed, small size, so that a transcript of sixty lines is taller than the card and has to
    // scroll.
    card.resize(420, 400);
    card.show();
  }
  void sync(const std::vector<Segment>& segments, bool listening, bool recording,
            const std::vector<Screenshot>& shots = {}) {
    std::vector<const Segment*> rows;
    for (const auto& s : segments)
      rows.push_back(&s);
    card.sync({listening, recording, live_rows(rows, shots), theme::palette(theme::Theme::Dark), 14,
               folder});
    // Lets pending layout and paint events run, so that the checks after a sync see the settled
    // widgets.
    QApplication::processEvents();
  }
  // Empty unless a test sets it, which must happen before sync, where it is handed to the card.
  fs::path folder;
  TranscriptCard card;
};

TEST_F(Card, EmptyStateAndTheLiveBadgeFollowThePhase) {
  sync({}, false, false);
  EXPECT_TRUE(shows(&card, "Ready when you are"));
  EXPECT_TRUE(shows(&card, "Start recording to see the conversation here."));
  EXPECT_FALSE(shows(&card, "Live"));
  // Listening without recording is the phase in between: the hint changes, but the Live badge
  // waits for recording.
  sync({}, true, false);
  EXPECT_TRUE(shows(&card, "Listening…"));
  EXPECT_TRUE(shows(&card, "Words appear here as people speak."));
  EXPECT_FALSE(shows(&card, "Live"));
  sync({said(Source::Me, 1, "hello")}, true, true);
  EXPECT_TRUE(shows(&card, "Live"));
  EXPECT_FALSE(shows(&card, "Listening…"));
  EXPECT_TRUE(shows(card.findChild<QWidget*>(QStringLiteral("meeting-transcript")), "hello"));
}

TEST_F(Card, AProvisionalLineChangesInPlaceAndTheEndStaysInViewWithin24Px) {
  std::vector<Segment> segments;
  for (int i = 0; i < 60; ++i)
    segments.push_back(said(i % 2 ? Source::Me : Source::Them, i * 5, "line " + std::to_string(i)));
  segments.push_back(said(Source::Me, 400, "grow", false));
  sync(segments, true, true);
  auto* list = card.list();
  auto& state = card.list_state();
  const std::size_t last = state.row_count() - 1;
  // Guarded: a widget built again may take the old one's address.
  QPointer<QWidget> grown = list->row_widget(last);
  QPointer<QWidget> above = list->row_widget(last - 1);
  ASSERT_NE(grown, nullptr);
  ASSERT_NE(above, nullptr);
  EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());

  // The growing line takes its text in place, muted until it is final; only it is measured.
  segments.back().text = "grow a lot more";
  std::vector<const Segment*> rows;
  for (const auto& s : segments)
    rows.push_back(&s);
  // Calls the card directly instead of the fixture's sync, which would process events first. The
  // row above must still count as measured right after the update, before any event has had a
  // chance to measure it again.
  card.sync({true, true, live_rows(rows, {}), theme::palette(theme::Theme::Dark), 14, folder});
  EXPECT_TRUE(state.measured(last - 1));
  QApplication::processEvents();
  // Both pointers would be null by now if the list had deleted either widget to rebuild its row.
  ASSERT_TRUE(grown && above);
  EXPECT_EQ(list->row_widget(last), grown.data());
  EXPECT_EQ(list->row_widget(last - 1), above.data());
  QLabel* text = label_with(grown, "grow a lot more");
  ASSERT_NE(text, nullptr);
  EXPECT_FALSE(text->property("final").toBool());
  segments.back().final = true;
  sync(segments, true, true);
  EXPECT_TRUE(label_with(list->row_widget(last), "grow a lot more")->property("final").toBool());

  // A new line at the end keeps the end in view.
  segments.push_back(said(Source::Them, 410, "next"));
  sync(segments, true, true);
  EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());

  // 20 px up still follows; 100 px up stays where the reader is.
  state.scroll_by(-20);
  list->refresh();
  segments.push_back(said(Source::Them, 420, "and"));
  sync(segments, true, true);
  EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
  state.scroll_by(-100);
  list->refresh();
  // Taken after the scroll, so that the comparison shows the new line moved nothing.
  const double offset = state.scroll_offset();
  segments.push_back(said(Source::Them, 430, "more"));
  sync(segments, true, true);
  EXPECT_EQ(state.scroll_offset(), offset);
  EXPECT_LT(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
}

TEST_F(Card, AScreenshotIsDecodedOnceAndOpensOnlyFromTheMeetingsScreenshotsFolder) {
  testing::TempHome home;
  folder = home.home() / "Meeting";
  fs::create_directories(folder / "screenshots");
  const fs::path inside = folder / "screenshots" / "shot.png";
  QImage picture(64, 32, QImage::Format_RGBA8888);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(QString::fromStdString(inside.string())));
  const fs::path outside = home.home() / "other.png";
  ASSERT_TRUE(picture.save(QString::fromStdString(outside.string())));
  // Collects the addresses the card asks to open, so the test can count them.
  testing::RecordedUrls urls(&card);

  sync({said(Source::Me, 5, "look")}, true, true, {{inside.string(), 1}, {outside.string(), 2}});
  for (const fs::path& path : {inside, outside}) {
    // Each screenshot widget is found by its object name, which contains the full path.
    auto* shot = card.findChild<QWidget*>(QString::fromStdString("screenshot " + path.string()));
    ASSERT_NE(shot, nullptr) << path;
    EXPECT_TRUE(shows(shot, path == inside ? "Screenshot · 00:01" : "Screenshot · 00:02"));
  }
  // The picture is not there as soon as sync returns; get gives null until it has been decoded.
  ASSERT_TRUE(QTest::qWaitFor([&] { return card.pictures().get(inside.string()) != nullptr; }));
  EXPECT_EQ(card.pictures().get(inside.string())->size(), QSize(64, 32));
  EXPECT_FALSE(card.pictures().decoding());
  EXPECT_EQ(card.pictures().get((folder / "missing.png").string()), nullptr);

  // The outside picture is clicked first. Both are drawn, but only the one under the meeting's
  // screenshots folder may open, so a single address is expected and it has to be the inside one.
  for (const fs::path& path : {outside, inside}) {
    auto* shot = card.findChild<QWidget*>(QString::fromStdString("screenshot " + path.string()));
    auto* frame = shot->findChildren<QWidget*>().front();
    QTest::mouseClick(frame, Qt::LeftButton, {}, frame->rect().center());
  }
  ASSERT_EQ(urls.urls().size(), 1u);
  // The address holds the resolved path, which differs from `inside` when the temporary folder is
  // reached through a symbolic link.
  EXPECT_EQ(urls.urls()[0], "file://" + fs::canonical(inside).string());
}

}  // namespace
}  // namespace quorvel::app::meeting
