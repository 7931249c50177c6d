/*
 * Checks the meeting page at three levels: the functions that produce its texts, the page built in
 * a bare widget around fakes, and the page inside the real window. The text tests run tables of
 * meeting states against exact strings. In the bare widget nothing loads the notes document, so a
 * test performs an action, fills the document with load_notes() where it needs text, calls sync()
 * to bring the widgets up to date, and then looks them up by object name. The window tests let the
 * workbench load files from disk and wait on the event loop for the result.
 */
#include "app/meeting/page.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QWheelEvent>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/fake_shell.h"
#include "app/meeting/dock.h"
#include "app/meeting/fake_neighbours.h"
#include "app/meeting/meeting.h"
#include "app/meeting/meetings_root.h"
#include "app/meeting/transcript_pane.h"
#include "app/meeting/view_parts.h"
#include "app/workbench/workbench.h"
#include "meeting/fake_helper.h"
#include "preferences/preferences.h"
#include "support/screenshot.h"
#include "support/temp_home.h"
#include "ui/markdown/message_view.h"
#include "ui/text_field/field_widget.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/virtual_list.h"

namespace quorvel::app::meeting {
namespace {

namespace fs = std::filesystem;
namespace qm = quorvel::meeting;
using Code = MeetingAction::Code;
using Tone = StatusChip::Tone;

qm::LocalTime at(int year, int month, int day, int hour, int minute) {
  return qm::LocalTime{year, month, day, hour, minute, 0};
}

// Leaving `minutes` empty makes an entry without a known length, for which the detail line drops
// its "min" part.
Saved listed(fs::path path, qm::LocalTime time, std::optional<std::uint64_t> minutes) {
  Saved saved;
  saved.path = std::move(path);
  saved.time = time;
  saved.length = minutes;
  return saved;
}

#ifdef __APPLE__
// The three sentences differ by platform and are compared whole, so a change of wording on the
// page has to be made in both branches here.
constexpr const char* kReady = "Transcribed on this Mac. Audio is never saved.";
constexpr const char* kAllowScreen =
    "Allow microphone, system audio and screen recording if macOS asks.";
constexpr const char* kAllow = "Allow microphone and system audio access if macOS asks.";
#else
constexpr const char* kReady = "Transcribed on this computer. Audio is never saved.";
constexpr const char* kAllowScreen =
    "Allow microphone, system audio and screen recording if the system asks.";
constexpr const char* kAllow = "Allow microphone and system audio access if the system asks.";
#endif

TEST(MeetingPageText, TextSizesFollowTheFontSizeWithinItsRange) {
  struct Case {
    int font_size;
    TextSizes sizes;
  };
  // At 14 the sizes are the font size itself, one and two below it, and three above for the title.
  // The base stays within 11 to 20, and the smaller sizes do not go below 11 either: 8 gives 11,
  // 11, 11 and 14, while 30 gives 20, 19, 18 and 23.
  for (const Case& c :
       {Case{8, {11, 11, 11, 14}}, Case{14, {14, 13, 12, 17}}, Case{30, {20, 19, 18, 23}}}) {
    const TextSizes got = text_sizes(c.font_size);
    EXPECT_EQ(got.base, c.sizes.base) << c.font_size;
    EXPECT_EQ(got.small, c.sizes.small) << c.font_size;
    EXPECT_EQ(got.smaller, c.sizes.smaller) << c.font_size;
    EXPECT_EQ(got.title, c.sizes.title) << c.font_size;
  }
}

TEST(MeetingPageText, TheTitleNamesTheFolderElseTheStartElseANewMeeting) {
  struct Case {
    const char* name;
    std::optional<fs::path> folder;
    std::optional<qm::LocalTime> started;
    std::string expected;
  };
  // The order of preference is folder name, then start time, then the fixed text. Each byte that
  // is not valid UTF-8 becomes its own replacement character, so the two bad bytes give two. The
  // root path has no last component and falls back to plain "Meeting", not "New meeting".
  const std::vector<Case> cases = {
      {"nothing yet", std::nullopt, std::nullopt, "New meeting"},
      {"started without a folder", std::nullopt, at(2026, 3, 3, 9, 5), "Meeting, 3 Mar, 09:05"},
      {"the folder wins", fs::path("/m/Design review"), at(2026, 3, 3, 9, 5), "Design review"},
      {"invalid UTF-8", fs::path("/m/Plan \xff\xfe"), std::nullopt, "Plan \uFFFD\uFFFD"},
      {"no last component", fs::path("/"), std::nullopt, "Meeting"},
  };
  for (const Case& c : cases) {
    Meeting meeting;
    meeting.folder = c.folder;
    // A start is given as both a calendar time and a clock reading, and cases without one leave
    // both untouched.
    if (c.started) {
      meeting.started_at = *c.started;
      meeting.started_ms = 0;
    }
    EXPECT_EQ(meeting_title(meeting), c.expected) << c.name;
  }
}

TEST(MeetingPageText, TheDetailLineGuidesByPhaseAndDatesASavedMeeting) {
  // The saved list spells this folder a second way, with "/./" and a trailing slash, so the lookup
  // has to compare paths by meaning and not by their characters. A plain string comparison would
  // pass over that entry and take the 2025 one, showing 99 min where 12 is expected.
  const fs::path folder = "/m/2026-03-03 09.05 Meeting";
  const ScreenChoice main{"your main display", qm::ScreenSource::main()};
  const std::vector<Saved> saved = {
      listed("/m/Other", at(2026, 1, 2, 8, 0), 5),
      listed("/m/./2026-03-03 09.05 Meeting/", at(2026, 3, 3, 9, 5), 12),
      // A second entry of the same folder never speaks.
      listed(folder, at(2025, 1, 1, 1, 1), 99),
  };
  const std::vector<Saved> no_length = {listed(folder, at(2026, 3, 3, 9, 5), std::nullopt)};
  struct Case {
    const char* name;
    Phase phase;
    std::optional<std::string> status;
    std::optional<ScreenChoice> screen;
    bool muted;
    std::optional<fs::path> folder;
    // A pointer lets the cases share one list while the "no length" case swaps in its own.
    const std::vector<Saved>* list;
    std::string expected;
  };
  // Several conditions can hold at once, and the cases fix which one speaks. While starting, a
  // status text beats the permission hint even with a screen chosen; while recording, being muted
  // beats the mention of screenshots. The folder is looked up in the list only for the Saved
  // phase, and without a match only "Open notes" remains.
  const std::vector<Case> cases = {
      {"ready", Phase::Ready, {}, main, false, {}, &saved, kReady},
      {"starting, downloading", Phase::Starting, "Getting the speech model", main, false, folder,
       &saved, "Getting the speech model"},
      {"starting, screenshots", Phase::Starting, {}, main, false, folder, &saved, kAllowScreen},
      {"starting", Phase::Starting, {}, {}, false, folder, &saved, kAllow},
      {"recording, muted",
       Phase::Recording,
       {},
       main,
       true,
       folder,
       &saved,
       "Your microphone is muted, so only Them is transcribed."},
      {"recording, screenshots",
       Phase::Recording,
       {},
       main,
       false,
       folder,
       &saved,
       "Let everyone know this meeting is being transcribed and screenshotted."},
      {"recording",
       Phase::Recording,
       {},
       {},
       false,
       folder,
       &saved,
       "Let everyone know this meeting is being transcribed."},
      {"finishing",
       Phase::Finishing,
       {},
       {},
       false,
       folder,
       &saved,
       "Finishing the transcript. Your notes and the transcript save when it's done."},
      {"save failed",
       Phase::SaveFailed,
       {},
       {},
       false,
       folder,
       &saved,
       "Not saved yet. The transcript is still here; fix the problem, then save again."},
      {"saved, the first equal folder",
       Phase::Saved,
       {},
       {},
       false,
       folder,
       &saved,
       "3 Mar 2026, 09:05 · 12 min · Open notes"},
      {"saved, no length",
       Phase::Saved,
       {},
       {},
       false,
       folder,
       &no_length,
       "3 Mar 2026, 09:05 · Open notes"},
      {"saved, not listed", Phase::Saved, {}, {}, false, fs::path("/m/Gone"), &saved, "Open notes"},
      {"saved, no folder", Phase::Saved, {}, {}, false, {}, &saved, "Open notes"},
  };
  for (const Case& c : cases) {
    Meeting meeting;
    meeting.phase = c.phase;
    meeting.status = c.status;
    meeting.screen = c.screen;
    meeting.muted = c.muted;
    meeting.folder = c.folder;
    EXPECT_EQ(meeting_detail(meeting, *c.list), c.expected) << c.name;
  }
}

TEST(MeetingPageText, TheChipShowsThePhaseAndTheTimeRecorded) {
  struct Case {
    Phase phase;
    std::uint64_t elapsed;
    std::optional<StatusChip> expected;
  };
  // The two recording cases sit on either side of the hour: 3599 s is 59 min 59 s and reads 59:59,
  // and one second more adds the hours field. The other phases ignore the elapsed time, as the 70
  // s given to three of them shows. Ready has no chip at all.
  const std::vector<Case> cases = {
      {Phase::Ready, 0, std::nullopt},
      {Phase::Starting, 0, StatusChip{"Starting…", Tone::Text, false}},
      {Phase::Recording, 3599, StatusChip{"Recording 59:59", Tone::Danger, true}},
      {Phase::Recording, 3600, StatusChip{"Recording 1:00:00", Tone::Danger, true}},
      {Phase::Finishing, 70, StatusChip{"Saving…", Tone::Text, false}},
      {Phase::SaveFailed, 70, StatusChip{"Not saved", Tone::Danger, false}},
      {Phase::Saved, 70, StatusChip{"Saved", Tone::Success, false}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(status_chip(c.phase, c.elapsed), c.expected) << static_cast<int>(c.phase);

  // A clock that went back never shows a negative time.
  Meeting meeting;
  meeting.phase = Phase::Recording;
  // The start is at 10,000 ms and the reading at 4,000 ms, a difference of -6,000 ms. elapsed()
  // has to stop at zero, because an unsigned count of seconds would otherwise wrap to a huge
  // number.
  meeting.started_ms = 10'000;
  EXPECT_EQ(status_chip(meeting.phase, meeting.elapsed(4'000))->label, "Recording 00:00");
}

// The meeting notes with their page in a region of their own, around a fake window.
class MeetingPage : public testing::TempHomeTest {
 protected:
  // The order matters: the settings and the data folder are filled in before Meetings is
  // constructed from them, and the fake host can be given its pointer only afterwards. The region
  // has its size before the page is built and shown, so the first sync lays out at 1000 by 700.
  void SetUp() override {
    shell.settings.meetings = true;
    shell.settings.meetings_folder = temp.home() / "Meetings";
    neighbours.data = temp.quorvel_data();
    meetings = std::make_unique<Meetings>(shell, neighbours);
    neighbours.fake_host.meetings = meetings.get();
    region.resize(1000, 700);
    meetings->build_page(&region);
    region.show();
    meetings->meeting_action({Code::Show});
    sync();
  }
  // Copies the current state into the widgets, then runs the pending events so that posted layout
  // and show requests are done before a test reads geometry or visibility.
  void sync() {
    meetings->sync_page(shell.palette());
    QApplication::processEvents();
  }
  template <typename T = QWidget>
  T* find(const char* id) const {
    // The search goes through the whole tree under the region and gives null when no widget has
    // both this name and this type.
    return region.findChild<T*>(QString::fromLatin1(id));
  }
  bool shown(const char* id) const {
    QWidget* widget = find(id);
    // Visibility is asked relative to the region, so the answer does not depend on whether the
    // region itself is on screen. A widget that was never built counts as not shown.
    return widget && widget->isVisibleTo(&region);
  }
  // The dock floats over the page, centred, its foot 16 px above the page's, at its own size.
  ::testing::AssertionResult dock_placed() const {
    const QWidget* page = find("meeting");
    const Dock* dock = find<Dock>("meeting-dock");
    const QSize size = dock->sizeHint();
    // For example, a 400 by 48 dock on a 1000 by 700 page belongs at x = (1000 - 400) / 2 = 300
    // and y = 700 - 16 - 48 = 636.
    const QRect expected((page->width() - size.width()) / 2, page->height() - 16 - size.height(),
                         size.width(), size.height());
    // An empty size hint fails too; otherwise a dock with no content could match an equally empty
    // rectangle.
    if (!dock->isVisibleTo(&region) || size.isEmpty() || dock->geometry() != expected)
      return ::testing::AssertionFailure() << "the dock is at " << dock->x() << "," << dock->y();
    return ::testing::AssertionSuccess();
  }
  // The notes document as the workbench leaves it once loaded: an editor with its field.
  text_field::TextField& load_notes(const std::string& text) {
    // Stands in for the workbench's load, which does not run in this fixture. Until it is called,
    // the page shows its "Loading…" message.
    workbench::Document& notes = *meetings->notes_document();
    notes.editor.emplace();
    notes.editor->field = std::make_shared<text_field::TextField>(
        text_field::Modes{.multiline = true, .editor = true});
    notes.editor->field->set_value(text);
    // The saved text equals the field's text, so the document has no unsaved change and the notes
    // card reads "Saved".
    notes.editor->saved = text;
    return *notes.editor->field;
  }

  // Members are destroyed in reverse order: the region goes first with the page widgets in it,
  // then Meetings, then the neighbours and the shell it was built with. Keep this order when
  // adding members.
  testing::FakeShell shell;
  FakeNeighbours neighbours;
  std::unique_ptr<Meetings> meetings;
  QWidget region;
};

TEST_F(MeetingPage, TheReadyPageEditsTheDraftNameAndShowsTheNotesDocumentsOwnField) {
  ASSERT_TRUE(shown("meeting"));
  auto* name = find<text_field::FieldWidget>("meeting-name");
  ASSERT_TRUE(name && name->isVisibleTo(&region));
  EXPECT_EQ(name->field().placeholder(), "Meeting name (optional)");
  EXPECT_FALSE(shown("meeting-title"));
  EXPECT_FALSE(shown("meeting-status"));
  EXPECT_FALSE(shown("meeting-error"));
  EXPECT_TRUE(dock_placed());

  // Typing names the draft, which the start reads.
  const int saves = shell.preference_saves;
  // The keys go through the real widget, so this covers the path from key press to settings. The
  // count of saves only has to grow, which leaves open how many saves seven characters cause.
  QTest::keyClicks(name, QStringLiteral("Standup"));
  EXPECT_EQ(shell.settings.meeting_draft_name, "Standup");
  EXPECT_GT(shell.preference_saves, saves);

  // Loading: the notes card waits; loaded, its editor is the notes document's field itself.
  EXPECT_EQ(find<QLabel>("meeting-notes-message")->text(), QStringLiteral("Loading…"));
  text_field::TextField& notes = load_notes("first");
  sync();
  auto* editor = find<text_field::FieldWidget>("meeting-notes-editor");
  ASSERT_TRUE(editor && editor->isVisibleTo(&region));
  // Comparing addresses proves that the page edits the document's own field. A copy with equal
  // text would pass a text comparison and then lose whatever is typed.
  EXPECT_EQ(editor->model().get(), &notes);
  EXPECT_EQ(meetings->meeting()->notes_editor, editor);
  EXPECT_EQ(find<QLabel>("meeting-notes-title")->text(), QStringLiteral("My notes"));
  EXPECT_EQ(find<QLabel>("meeting-notes-state")->text(), QStringLiteral("Saved"));
  QTest::keyClicks(editor, QStringLiteral("!"));
  // Only the presence of the character is checked, so the test does not depend on where the caret
  // stands after loading.
  EXPECT_NE(notes.text().find('!'), std::string::npos);
  EXPECT_TRUE(shown("meeting-transcript-card"));

  // New gives the field the draft name the settings hold now.
  shell.settings.meeting_draft_name = "Retro";
  meetings->meeting_action({Code::New});
  sync();
  EXPECT_EQ(find<text_field::FieldWidget>("meeting-name")->field().text(), "Retro");
}

TEST_F(MeetingPage, ASavedMeetingPreviewsTheEditorsCurrentTextAndItsDetailOpensTheNotes) {
  const fs::path folder = *shell.settings.meetings_folder / "2026-03-03 09.05 Meeting";
  // The file on disk holds only the header, enough for the meeting to be listed. The text the
  // preview must show comes from load_notes() below, so a preview that read the disk would fail.
  testing::write_file(folder / "notes.md",
                      "# Meeting\n\n- Started: 2026-03-03 09:05\n- Length: 12 min\n");
  meetings->refresh_meetings();
  meetings->meeting_action({Code::OpenSaved, 0});
  sync();
  EXPECT_TRUE(shown("meeting-title"));
  EXPECT_FALSE(shown("meeting-name"));
  EXPECT_EQ(find<QLabel>("meeting-preview-message")->text(), QStringLiteral("Loading…"));

  text_field::TextField& notes = load_notes(
      "## My notes\n\nShip it\n\n## Transcript\n\n**[00:05] Me:** hello\n\n**[00:09] Them:** hi\n");
  sync();
  ASSERT_TRUE(shown("meeting-preview"));
  auto* preview = find<widgets::VirtualList>("meeting-preview");
  const auto rendered = [&] {
    auto* view =
        preview->findChild<markdown_view::MessageView*>(QStringLiteral("meeting-preview-notes"));
    return view ? view->text() : std::string();
  };
  // The rendered notes stop before the transcript heading and lose the blank line in front of it.
  // The transcript is checked apart from them, as labels of its own.
  EXPECT_EQ(rendered(), "## My notes\n\nShip it");
  EXPECT_TRUE(preview->findChild<QLabel*>(QStringLiteral("meeting-preview-transcript")));
  std::vector<QString> texts;
  // The speaker and the words are separate labels, so each is searched for as an exact text.
  for (auto* label : preview->findChildren<QLabel*>())
    texts.push_back(label->text());
  EXPECT_NE(std::ranges::find(texts, QStringLiteral("hello")), texts.end());
  EXPECT_NE(std::ranges::find(texts, QStringLiteral("Them")), texts.end());

  // An edit not yet written shows.
  notes.set_value("Ship it today\n");
  sync();
  // Text without the two headings is shown whole, trailing newline included, and with no
  // transcript part the transcript heading has to go as well.
  EXPECT_EQ(rendered(), "Ship it today\n");
  EXPECT_FALSE(preview->findChild<QLabel*>(QStringLiteral("meeting-preview-transcript")));

  // Editing shows the notes card alone, with the same field, and then the preview again.
  meetings->meeting_action({Code::ToggleEditing});
  sync();
  EXPECT_FALSE(shown("meeting-preview"));
  EXPECT_EQ(find<QLabel>("meeting-notes-title")->text(), QStringLiteral("Editing notes.md"));
  // Switching to editing must not make a new field, or the edit set above would be lost from view.
  EXPECT_EQ(find<text_field::FieldWidget>("meeting-notes-editor")->model().get(), &notes);
  EXPECT_FALSE(shown("meeting-transcript-card"));
  meetings->meeting_action({Code::ToggleEditing});
  sync();
  EXPECT_TRUE(shown("meeting-preview"));

  EXPECT_EQ(find("meeting-status")->accessibleName(), QStringLiteral("Saved"));
  auto* detail = find<widgets::Control>("meeting-detail");
  ASSERT_TRUE(detail && detail->isVisibleTo(&region));
  QTest::mouseClick(detail, Qt::LeftButton);
  // Comparing the whole list also proves that a single click opens the notes once.
  EXPECT_EQ(neighbours.opened, std::vector<fs::path>{folder / "notes.md"});
}

TEST_F(MeetingPage, ThePreviewKeepsItsScrollAcrossFramesAndAnotherMeetingOpensAtItsTop) {
  // Two meetings are needed so that indexes 0 and 1 both name a saved one.
  for (const char* name : {"2026-03-03 09.05 Meeting", "2026-03-04 10.00 Meeting"})
    testing::write_file(*shell.settings.meetings_folder / name / "notes.md", "# Meeting\n");
  meetings->refresh_meetings();
  std::string long_notes = "## My notes\n\nShip it\n\n## Transcript\n\n";
  for (int i = 0; i < 200; ++i)
    long_notes += fmt::format("**[00:{:02}] Me:** line {}\n\n", i % 60, i);
  // Both meetings get the same text, so a changed scroll offset can only come from opening another
  // meeting, not from shorter content.
  const auto open = [&](std::uint64_t index) {
    meetings->meeting_action({Code::OpenSaved, index});
    load_notes(long_notes);
    sync();
  };
  open(0);
  auto* preview = find<widgets::VirtualList>("meeting-preview");
  ASSERT_TRUE(preview && preview->isVisibleTo(&region));
  // The pixel delta is -600 and the angle delta is -600 * 120 / 60 = -1200, ten ordinary wheel
  // notches of 120. Negative values scroll down, towards the end of the transcript.
  QWheelEvent wheel(QPointF(100, 100), preview->mapToGlobal(QPointF(100, 100)), QPoint(0, -600),
                    QPoint(0, -600 * 120 / 60), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                    false);
  QApplication::sendEvent(preview->viewport(), &wheel);
  const double scrolled = preview->state().scroll_offset();
  // Without this check the comparison after the syncs would hold trivially at zero.
  ASSERT_GT(scrolled, 0);
  // These frames change nothing, so the offset must stay exactly equal. A sync that refilled the
  // list each time would throw the reader back to the top.
  sync();
  sync();
  EXPECT_EQ(preview->state().scroll_offset(), scrolled);

  open(1);
  // The pointer is the one found before the switch: the page keeps one list widget for both
  // meetings and has to reset its offset itself.
  EXPECT_EQ(preview->state().scroll_offset(), 0);
}

TEST_F(MeetingPage, ARecordingMovesTheHeaderChipAndTranscriptCardThroughItsPhases) {
  qm::testing::FakeHelper fake;
  // The path has to be set before Start, which launches the helper; the error test below leaves it
  // out to make the start fail.
  neighbours.helper = fake.path();
  // "await go" holds the helper back until the test gives that cue, so the checks of the Starting
  // phase cannot race with the first status. "read-to-eof" keeps it from reporting "stopped"
  // before its input ends.
  fake.script({"await go", R"(out {"status":"started"})",
               R"(out {"end":2,"final":true,"source":"me","start":1,"text":"hello there"})",
               "read-to-eof", R"(out {"status":"stopped"})", "exit 0"});
  const auto chip = [&] { return find("meeting-status")->accessibleName().toStdString(); };
  const auto detail = [&] { return find("meeting-detail")->accessibleName().toStdString(); };
  // Looks only at labels visible within the region and needs the exact text, so a hidden label
  // left from an earlier phase does not count.
  const auto card_says = [&](const QString& text) {
    for (auto* label : find<TranscriptCard>("meeting-transcript-card")->findChildren<QLabel*>())
      if (label->isVisibleTo(&region) && label->text() == text)
        return true;
    return false;
  };

  meetings->meeting_action({Code::Start});
  sync();
  ASSERT_EQ(meetings->meeting()->phase, Phase::Starting);
  EXPECT_FALSE(shown("meeting-name"));
  // The start has already chosen the folder, so the title is its name while the helper has yet to
  // answer.
  EXPECT_EQ(find<QLabel>("meeting-title")->text().toStdString(),
            meetings->meeting()->folder->filename().string());
  EXPECT_EQ(chip(), "Starting…");
  EXPECT_EQ(detail(), kAllow);
  EXPECT_TRUE(card_says(QStringLiteral("Listening…")));

  fake.cue("go");
  // The status and the first line of speech arrive as separate messages, so waiting for the phase
  // alone could end before the transcript has a row. The wait runs the event loop, which delivers
  // the helper's output.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return meetings->meeting()->phase == Phase::Recording &&
           !meetings->meeting()->transcript.rows().empty();
  }));
  // The time comes from the fake shell's clock, which moves only when told to: 65 s reads exactly
  // 01:05 however long the wait above took.
  shell.seconds += 65;
  sync();
  EXPECT_EQ(chip(), "Recording 01:05");
  EXPECT_EQ(detail(), "Let everyone know this meeting is being transcribed.");
  EXPECT_TRUE(card_says(QStringLiteral("Live")));
  EXPECT_TRUE(card_says(QStringLiteral("hello there")));

  meetings->meeting_action({Code::Stop});
  sync();
  EXPECT_EQ(chip(), "Saving…");
  ASSERT_TRUE(QTest::qWaitFor([&] { return meetings->meeting()->phase == Phase::Saved; }));
  sync();
  EXPECT_EQ(chip(), "Saved");
  EXPECT_TRUE(dock_placed());  // with the saved meeting's controls
  EXPECT_FALSE(shown("meeting-transcript-card"));
  // load_notes() is not called in this test, so the preview stands at its message instead of the
  // notes.
  EXPECT_TRUE(shown("meeting-preview-message"));
}

TEST_F(MeetingPage, TheErrorNoticeShowsTheMeetingsErrorUntilDismissed) {
  // Without the capture helper the start fails with a sentence on the page.
  meetings->meeting_action({Code::Start});
  sync();
  ASSERT_TRUE(meetings->meeting()->error);
  ASSERT_TRUE(shown("meeting-error"));
  EXPECT_EQ(find<QLabel>("meeting-error-text")->text().toStdString(), *meetings->meeting()->error);
  auto* dismiss = find<widgets::IconButton>("meeting-error-dismiss");
  ASSERT_TRUE(dismiss);
  QTest::mouseClick(dismiss, Qt::LeftButton);
  sync();
  // The click has to clear the meeting's own error and not just hide the notice, or the next sync
  // would bring it back.
  EXPECT_FALSE(meetings->meeting()->error);
  EXPECT_FALSE(shown("meeting-error"));
}

}  // namespace
}  // namespace quorvel::app::meeting

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using app::Command;

// The meeting page in the window, as the Open meeting action brings it.
class MeetingPageWindow : public MeetingsRoot {
 protected:
  // Keyboard focus is reported only for an active window, so the focus checks below depend on this
  // wait. If the window never becomes active, the failed assertion here keeps the test body from
  // running.
  void SetUp() override {
    MeetingsRoot::SetUp();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }
  QWidget* shown(const char* id) const {
    QWidget* widget = view->findChild<QWidget*>(QString::fromLatin1(id));
    // The window is really on screen here, so plain isVisible() serves, and a hidden parent makes
    // the answer null too.
    return widget && widget->isVisible() ? widget : nullptr;
  }
  // Runs the event loop until `done`, for the workbench's loads.
  bool wait_for(const std::function<bool()>& done) { return QTest::qWaitFor(done, 5'000); }
};

TEST_F(MeetingPageWindow, OpenShowsThePageWithTheNameFieldFocusedAndItsErrorDismissable) {
  run(Code::Open);
  ASSERT_TRUE(shown("meeting"));
  // The cast passes null through, so the assertion below covers both a hidden field and a widget
  // of another type.
  auto* name = qobject_cast<text_field::FieldWidget*>(shown("meeting-name"));
  ASSERT_TRUE(name);
  EXPECT_EQ(name->field().placeholder(), "Meeting name (optional)");
  // Focus may move only once the event loop has run, hence a wait and not a direct comparison.
  EXPECT_TRUE(wait_for([&] { return QApplication::focusWidget() == name; }));
  EXPECT_TRUE(wait_for([&] { return shown("meeting-notes-editor") != nullptr; }));
  // Back from the board, the page's field takes the keyboard again.
  run(Code::Board);
  EXPECT_FALSE(shown("meeting"));
  run(Code::Show);
  ASSERT_TRUE(shown("meeting"));
  // `name` is still the pointer from the first opening, so the page must have kept its field while
  // the board was up.
  EXPECT_TRUE(wait_for([&] { return QApplication::focusWidget() == name; }));
  save_screenshot(window.get(), "meeting-page-ready");

  // A name the meetings folder cannot take fails the start, or there is no capture helper:
  // either way the page says why until the user dismisses it.
  QTest::keyClicks(name, QStringLiteral("a/b"));
  EXPECT_EQ(view->preferences().meeting_draft_name, "a/b");
  run(Code::Start);
  ASSERT_TRUE(shown("meeting-error"));
  save_screenshot(window.get(), "meeting-page-error");
  click(QStringLiteral("meeting-error-dismiss"));
  EXPECT_FALSE(shown("meeting-error"));
  EXPECT_FALSE(view->meetings().meeting()->error);
}

TEST_F(MeetingPageWindow, ASavedMeetingShowsItsPreviewAndItsDetailOpensItsNotes) {
  const fs::path meeting = folder() / "2026-03-03 09.05 Meeting";
  const fs::path notes = meeting / "notes.md";
  write_file(notes,
             "# Meeting, 3 Mar 2026, 09:05\n\n- Started: 2026-03-03 09:05\n- Length: 12 min\n\n"
             "## My notes\n\nShip the page\n\n## Transcript\n\n**[00:05] Me:** hello there\n");
  view->meetings().refresh_meetings();
  // Exactly one entry makes index 0 in the next action certain to be this meeting.
  ASSERT_EQ(view->meetings().saved().size(), 1u);
  view->execute(Command::RunMeetingAction{{Code::OpenSaved, 0}});
  ASSERT_TRUE(wait_for([&] { return shown("meeting-preview") != nullptr; }));
  auto* preview = shown("meeting-preview");
  // The preview can be visible before its text is there, so its presence is not enough: this
  // second wait looks for a sentence from the file inside the rendered notes. The view is looked
  // up again on each try because it may not exist at first.
  ASSERT_TRUE(wait_for([&] {
    auto* rendered =
        preview->findChild<markdown_view::MessageView*>(QStringLiteral("meeting-preview-notes"));
    return rendered && rendered->text().find("Ship the page") != std::string::npos;
  }));
  auto* heading = preview->findChild<QLabel*>(QStringLiteral("meeting-preview-transcript"));
  ASSERT_TRUE(heading);
  EXPECT_EQ(heading->text(), QStringLiteral("Transcript"));
  save_screenshot(window.get(), "meeting-page-saved");

  click(QStringLiteral("meeting-detail"));
  // In the real window the click has to reach the workbench's inspector, and the path shows that
  // it opened this meeting's notes file.
  const auto* document = view->workbench().inspector().shown_document();
  ASSERT_TRUE(document);
  EXPECT_EQ(document->path, notes);
}

}  // namespace
}  // namespace quorvel::testing
