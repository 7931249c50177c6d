/*
 * Takes a Meetings object through its phases, from the page that Show opens to notes saved on
 * disk, with a fake shell and a helper process that follows a script. In a script, an out line is
 * a report to the app, await holds the helper until the test gives that cue, and read-to-eof holds
 * it until its input closes, which Stop brings about. Reports arrive in real time through the Qt
 * event loop, so tests wait for them, while the fake timers and shell.seconds are moved by hand.
 * The last test checks ScreenChoice by itself.
 */
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <QTest>

#include "app/fake_shell.h"
#include "app/meeting/fake_neighbours.h"
#include "app/meeting/meeting.h"
#include "meeting/fake_helper.h"
#include "meeting/prompts.h"
#include "support/temp_home.h"

namespace quorvel::app::meeting {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Code = MeetingAction::Code;

// Makes the script line for a piece of speech one second long, so a start of 1.5 gives an end of
// 2.5. Doubled braces come out of fmt as single ones. The text goes in unescaped, so a quote or
// backslash in it would break the JSON.
std::string segment(const char* source, const char* text, double start, bool final) {
  return fmt::format(R"(out {{"end":{},"final":{},"source":"{}","start":{},"text":"{}"}})",
                     start + 1, final ? "true" : "false", source, start, text);
}

class MeetingLifecycle : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    // Settings and neighbours are filled in before Meetings is built on them. The meetings folder
    // is only named here, not created.
    shell.settings.meetings = true;
    shell.settings.meetings_folder = folder();
    neighbours.helper = fake.path();
    neighbours.data = temp.quorvel_data();
    meetings = std::make_unique<Meetings>(shell, neighbours);
  }

  fs::path folder() const { return temp.home() / "Meetings"; }
  // Looked up again on each call, so it follows a meeting that was replaced. It dereferences
  // without a check, so Show has to have run first.
  const Meeting& meeting() const { return *meetings->meeting(); }
  fs::path draft() const { return temp.quorvel_data() / "meetings" / "notes.md"; }

  void run(Code code) { meetings->meeting_action({code}); }
  // Runs the Qt event loop while it polls, which is what lets the helper's reports come in. It
  // gives up after 10 seconds and returns false.
  bool wait_for(const std::function<bool()>& done) { return QTest::qWaitFor(done, 10'000); }
  bool phase_is(Phase phase) {
    // Asks for a meeting first, because meeting() would otherwise dereference nothing.
    return wait_for([&] { return meetings->meeting() && meeting().phase == phase; });
  }
  // Opens the meeting page and starts recording with `script`.
  void start(const std::vector<std::string>& script) {
    // The script has to be in place before Start launches the helper. A failed ASSERT in this
    // function leaves only the function, so the calling test goes on after it.
    fake.script(script);
    run(Code::Show);
    ASSERT_TRUE(meetings->meeting());
    run(Code::Start);
    ASSERT_EQ(meeting().phase, Phase::Starting) << meeting().error.value_or("");
  }
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (const auto* row : meeting().transcript.rows())
      out.push_back(row->text);
    return out;
  }

  quorvel::meeting::testing::FakeHelper fake;
  quorvel::testing::FakeShell shell;
  FakeNeighbours neighbours;
  // Declared last and so destroyed first, while the shell, the neighbours and the fake helper it
  // was set up with still exist.
  std::unique_ptr<Meetings> meetings;
};

TEST_F(MeetingLifecycle, ARecordingAppliesEachReportAndIsSavedAsNotes) {
  // The corrections turn aa into AI, so the piece "hello aa" has to come out as "hello AI".
  quorvel::testing::write_file(folder() / "corrections.txt", "aa -> AI\n");
  // The spaces around the name must not reach the disk: the folder is called "Design review".
  shell.settings.meeting_draft_name = "  Design review ";
  quorvel::testing::write_file(draft(), "typed before\n");
  // Each await is a stopping point where the test can look at the state between two reports. The
  // provisional "hel" and the final "hello aa" share a source and a start, so they end up as one
  // row.
  start({R"(out {"message":"Getting the speech model","status":"downloading"})", "await go",
         R"(out {"status":"started"})", R"(out {"name":"Desk mic","status":"microphone"})",
         segment("me", "hel", 1, false), segment("them", "fine", 1.5, false),
         segment("me", "hello aa", 1, true),
         R"(out {"message":"No sound from the computer.","status":"computer-audio"})",
         R"(out {"message":"The microphone went quiet.","name":"Desk mic","status":"microphone"})",
         R"(out {"status":"computer-audio"})", "await shot",
         R"(out {"message":"Couldn't take a screenshot.","status":"screenshot-error"})",
         R"(out {"at":3.5,"screenshot":"SHOT"})", "await more",
         R"(out {"message":"The screen went away.","status":"screen-off"})", "read-to-eof",
         R"(out {"status":"stopped"})", "exit 0"});
  EXPECT_EQ(meeting().folder, folder() / "Design review");
  // The helper is held at "await go", so the download message can be seen before the started
  // report clears it.
  ASSERT_TRUE(wait_for([&] { return meeting().status == "Getting the speech model"; }));

  fake.cue("go");
  ASSERT_TRUE(phase_is(Phase::Recording));
  EXPECT_FALSE(meeting().status);
  ASSERT_TRUE(wait_for([&] { return meeting().error_kind == kMicrophoneError; }));
  // The all-clear of the computer audio leaves the microphone's warning standing.
  ASSERT_TRUE(wait_for([&] { return shell.fake_timers->waiting() > 0 && rows().size() == 2; }));
  // The computer audio's all-clear changes nothing that could be waited for, so the event loop
  // simply gets 50 ms to deliver it before the warning is checked.
  QTest::qWait(50);
  EXPECT_EQ(meeting().error, "The microphone went quiet.");
  EXPECT_EQ(meeting().microphone, "Desk mic");
  // Corrections reach every piece; the provisional "them" piece stays pending.
  EXPECT_EQ(rows(), (std::vector<std::string>{"hello AI", "fine"}));

  // A screenshot error replaces it, and the next screenshot clears that.
  fake.cue("shot");
  ASSERT_TRUE(wait_for([&] { return meeting().screenshots.size() == 1; }));
  EXPECT_FALSE(meeting().error);
  EXPECT_EQ(meeting().screenshots[0].screenshot, "SHOT");
  // The meeting's length comes from shell.seconds, the ticks from the fake timers. The two are
  // moved separately: 75 seconds here for the length, one second below for a tick.
  shell.seconds += 75;
  const int notifies = shell.notifies;
  shell.fake_timers->advance(1s);
  EXPECT_GT(shell.notifies, notifies);  // the redraw tick

  meetings->meeting_action({Code::Screenshot});  // no screen target: the picker opens
  EXPECT_EQ(meeting().picker, MeetingAction::Picker::Screen);
  fake.cue("more");
  ASSERT_TRUE(wait_for([&] { return meeting().error == "The screen went away."; }));
  EXPECT_FALSE(meeting().screen);

  run(Code::Stop);
  EXPECT_EQ(meeting().phase, Phase::Finishing);
  EXPECT_EQ(meeting().length, 75u);
  ASSERT_TRUE(phase_is(Phase::Saved));
  EXPECT_FALSE(meeting().error);  // a clean exit clears the device warnings
  const fs::path notes = folder() / "Design review" / "notes.md";
  EXPECT_EQ(meeting().notes_path, notes);
  const std::string text = quorvel::testing::read_file(notes);
  // 75 seconds is a minute and a quarter and is written as 2 min: a minute that has begun counts
  // as a whole one.
  EXPECT_NE(text.find("- Length: 2 min\n"), std::string::npos);
  EXPECT_NE(text.find("## My notes\n\ntyped before\n\n## Transcript"), std::string::npos);
  // Times are cut to whole seconds: the "them" piece at 1.5 shows as 00:01 and the screenshot at
  // 3.5 as 00:03. That piece was never reported as final and is saved all the same.
  EXPECT_NE(
      text.find("**[00:01] Me:** hello AI\n\n**[00:01] Them:** fine\n\n![Screen at 00:03](<SHOT>)"),
      std::string::npos)
      << text;
  // Saving moves the draft's text and name into the meeting and leaves both empty for the next
  // one.
  EXPECT_EQ(quorvel::testing::read_file(draft()), "");
  EXPECT_EQ(shell.settings.meeting_draft_name, "");
  EXPECT_TRUE(shell.settings.expanded_meetings.contains(folder() / "Design review"));
  ASSERT_EQ(meetings->saved().size(), 1u);
  EXPECT_EQ(meetings->saved()[0].name, "Design review");
  // The sidebar list holds positions in saved(), here the first and only one.
  EXPECT_EQ(meetings->sidebar_meetings(), std::vector<std::size_t>{0});

  // A second save of the same folder refuses to overwrite its notes.
  run(Code::Save);
  EXPECT_EQ(meeting().phase, Phase::SaveFailed);
  EXPECT_TRUE(meeting().error.value_or("").starts_with("Couldn't write " + notes.string() + ":"));
  EXPECT_EQ(quorvel::testing::read_file(notes), text);
}

TEST_F(MeetingLifecycle, AnEndBeforeStartedGoesBackToReadyWithTheReasonAndNoFolder) {
  struct Case {
    std::vector<std::string> script;
    bool stop;
    std::optional<std::string> error;
  };
  // Three ends without a started report: a stop by the user, which is no error; a message from the
  // helper, which wins over its exit status of 1; and a silent exit, where the status itself has
  // to serve as the reason.
  const Case cases[] = {
      {{"read-to-eof", "exit 0"}, true, std::nullopt},
      {{R"(out {"message":"No speech model.","status":"error"})", "exit 1"},
       false,
       "No speech model."},
      {{"exit 3"}, false, "The transcription helper stopped (exit status: 3)."},
  };
  for (const auto& c : cases) {
    start(c.script);
    // Copied now, because the meeting lets go of its folder when it returns to Ready.
    const fs::path reserved = *meeting().folder;
    EXPECT_TRUE(fs::is_directory(reserved));
    if (c.stop) {
      run(Code::Stop);
      EXPECT_EQ(meeting().phase, Phase::Finishing);
      // Without a started report there is no moment to measure the length from.
      EXPECT_EQ(meeting().length, 0u);
    }
    ASSERT_TRUE(phase_is(Phase::Ready));
    EXPECT_EQ(meeting().error, c.error);
    EXPECT_FALSE(meeting().folder);
    // Start made this folder to reserve the name; a recording that never began has to take it away
    // again.
    EXPECT_FALSE(fs::exists(reserved));
    EXPECT_FALSE(fs::exists(reserved / "notes.md"));
  }
}

TEST_F(MeetingLifecycle, TheExitMessageAfterStartedIsShownUnlessStoppedWasReported) {
  // Both helpers exit with status 1 once their input closes, and only the stopped report differs.
  // With it the transcript counts as complete, so the exit status is not shown. The meeting is
  // saved in both cases.
  const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
      {{R"(out {"status":"started"})", "read-to-eof", "exit 1"},
       "The transcription helper stopped (exit status: 1)."},
      {{R"(out {"status":"started"})", "read-to-eof", R"(out {"status":"stopped"})", "exit 1"},
       std::nullopt},
  };
  for (const auto& [script, error] : cases) {
    start(script);
    ASSERT_TRUE(phase_is(Phase::Recording));
    run(Code::Stop);
    ASSERT_TRUE(phase_is(Phase::Saved));
    EXPECT_EQ(meeting().error, error);
    run(Code::New);
  }
}

TEST_F(MeetingLifecycle, AHelperThatOutlastsTheMinuteAfterStopIsKilledAndWhatArrivedSaved) {
  // After its one piece the helper hangs, so only the time limit can end this meeting.
  start({R"(out {"status":"started"})", segment("them", "last words", 2, true), "hang"});
  ASSERT_TRUE(wait_for([&] { return rows().size() == 1; }));
  run(Code::Stop);
  // The limit is exactly 60 seconds on the fake clock: after 59 the meeting still waits, and one
  // more second ends it. The save happens within advance(), so the checks below need no waiting.
  shell.fake_timers->advance(59s);
  EXPECT_EQ(meeting().phase, Phase::Finishing);
  shell.fake_timers->advance(1s);
  EXPECT_EQ(meeting().phase, Phase::Saved);
  EXPECT_TRUE(meeting().timed_out);
  EXPECT_FALSE(meeting().capture);
  EXPECT_EQ(meeting().error,
            "The transcript took over a minute to finish, so Quorvel stopped it and saved what it "
            "had. Its last words may be missing.");
  EXPECT_NE(quorvel::testing::read_file(*meeting().notes_path).find("**[00:02] Them:** last words"),
            std::string::npos);
}

TEST_F(MeetingLifecycle, AStartReportAfterStopKeepsTheMeetingFinishingUnderItsLimit) {
  // The started report is held back until the input closes, so it can only arrive after Stop. It
  // must fill in started_ms without taking the phase back to Recording.
  start({"read-to-eof", R"(out {"status":"started"})", "hang"});
  run(Code::Stop);
  ASSERT_TRUE(wait_for([&] { return meeting().started_ms.has_value(); }));
  EXPECT_EQ(meeting().phase, Phase::Finishing);
  // The late report has not lifted the limit set by Stop. Since the recording did start, the
  // meeting ends as Saved and does not fall back to Ready.
  shell.fake_timers->advance(60s);
  EXPECT_FALSE(meeting().capture);
  EXPECT_TRUE(meeting().timed_out);
  EXPECT_EQ(meeting().phase, Phase::Saved);
}

TEST_F(MeetingLifecycle, QuitWhileRecordingSavesWhatArrivesAfterTheInputCloses) {
  // The last piece and the screenshot come only after the input closes, and the helper then hangs,
  // so the save cannot count on the helper exiting by itself.
  start({R"(out {"status":"started"})", segment("me", "first", 1, true), "read-to-eof",
         segment("me", "said at the end", 4, false), R"(out {"at":5,"screenshot":"/x/s.jpg"})",
         R"(out {"status":"stopped"})", "hang"});
  ASSERT_TRUE(wait_for([&] { return rows().size() == 1; }));
  // Has to finish the whole save before it returns: the application is going away, and no event
  // loop runs afterwards to complete it.
  meetings->save_meeting_on_quit();
  EXPECT_EQ(meeting().phase, Phase::Saved);
  const std::string text = quorvel::testing::read_file(*meeting().notes_path);
  EXPECT_NE(text.find("**[00:04] Me:** said at the end\n\n![Screen at 00:05](</x/s.jpg>)"),
            std::string::npos)
      << text;
  // The helper logs eof when it sees its input close, which shows that quitting asked it to finish
  // and did not just cut it off.
  const auto log = fake.log();
  EXPECT_NE(std::ranges::find(log, "eof"), log.end());
}

TEST_F(MeetingLifecycle, AtQuitAFailedSaveIsTriedAgainAndElseKeptBesideTheDraft) {
  for (const bool clear_the_way : {true, false}) {
    start({R"(out {"status":"started"})", segment("me", "keep me", 1, true), "read-to-eof",
           "exit 0"});
    ASSERT_TRUE(wait_for([&] { return rows().size() == 1; }));
    const fs::path notes = *meeting().folder / "notes.md";
    // A notes.md that is already there makes the save after Stop fail, since existing notes are
    // not overwritten.
    quorvel::testing::write_file(notes, "in the way\n");
    run(Code::Stop);
    ASSERT_TRUE(phase_is(Phase::SaveFailed));
    if (clear_the_way)
      fs::remove(notes);
    // This time goes into the name of the kept file. 1'700'000'000 is 2023-11-14 22:13:20 UTC, and
    // the second round adds one second, hence T221321Z below.
    shell.seconds = 1'700'000'000 + (clear_the_way ? 0 : 1);
    meetings->save_meeting_on_quit();
    if (clear_the_way) {
      EXPECT_EQ(meeting().phase, Phase::Saved);
      EXPECT_NE(quorvel::testing::read_file(notes).find("keep me"), std::string::npos);
      run(Code::New);
      continue;
    }
    EXPECT_EQ(meeting().phase, Phase::SaveFailed);
    // The file in the way is still left alone at quit; the meeting goes to a new file beside the
    // draft instead.
    EXPECT_EQ(quorvel::testing::read_file(notes), "in the way\n");
    const fs::path kept = temp.quorvel_data() / "meetings" / "notes-unsaved-20231114T221321Z.md";
    EXPECT_NE(quorvel::testing::read_file(kept).find("**[00:01] Me:** keep me"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(kept.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: readable and writable for the
    // owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

TEST_F(MeetingLifecycle, StartingFromASavedMeetingLeavesItsNotesAlone) {
  const fs::path old = folder() / "Old";
  const std::string old_notes = "# Meeting\n\n- Started: 2024-01-01 10:00\n\n## My notes\n\nold\n";
  quorvel::testing::write_file(old / "notes.md", old_notes);
  quorvel::testing::write_file(draft(), "fresh draft\n");
  // Reads the folder again so that the meeting just written is listed and can be opened as entry
  // 0.
  meetings->refresh_meetings();
  meetings->meeting_action({Code::OpenSaved, 0});
  ASSERT_EQ(meeting().phase, Phase::Saved);
  EXPECT_EQ(meeting().notes.path, old / "notes.md");

  start({R"(out {"status":"started"})", "read-to-eof", "exit 0"});
  // Start has moved the page from the old meeting's notes to the draft. If the path had stayed,
  // what is typed during the new recording would go into the old file.
  EXPECT_EQ(meeting().notes.path, draft());
  ASSERT_TRUE(phase_is(Phase::Recording));
  run(Code::Stop);
  ASSERT_TRUE(phase_is(Phase::Saved));
  EXPECT_EQ(quorvel::testing::read_file(old / "notes.md"), old_notes);
  const std::string text = quorvel::testing::read_file(*meeting().notes_path);
  EXPECT_NE(text.find("## My notes\n\nfresh draft\n"), std::string::npos) << text;
  EXPECT_EQ(quorvel::testing::read_file(draft()), "");
}

TEST_F(MeetingLifecycle, ControlsWhileRecordingReachTheHelperAndLiveMeetingsStayOpen) {
  // The answer to a request for the sources, kept apart from the recording's own script. The
  // picker below asks for it.
  fake.list_script(
      {R"(out {"displays":[{"height":1080,"id":7,"main":true,"name":"DP-1","width":1920}],"inputs":[{"name":"USB mic","uid":"usb-1"}],"windows":[{"app":"Editor","id":9,"title":"notes.md"}]})",
       "exit 0"});
  start({R"(out {"status":"started"})", "read-to-eof", "exit 0"});
  ASSERT_TRUE(phase_is(Phase::Recording));

  MeetingAction picker{Code::TogglePicker};
  picker.picker = MeetingAction::Picker::Microphone;
  meetings->meeting_action(picker);
  // The list comes from the helper in its own time, and the choices below are positions in it, so
  // they have to wait until it is here.
  ASSERT_TRUE(wait_for([&] { return meeting().sources.has_value(); }));
  meetings->meeting_action({Code::ChooseMicrophone, 0});
  EXPECT_FALSE(meeting().picker);
  EXPECT_EQ(shell.settings.meeting_microphone,
            (preferences::MeetingMicrophone{"usb-1", "USB mic"}));
  meetings->meeting_action({Code::ChooseMicrophone, 5});  // not listed: nothing
  EXPECT_TRUE(shell.settings.meeting_microphone);
  MeetingAction window{Code::ChooseScreen, 0};
  window.list = MeetingAction::ScreenList::Windows;
  meetings->meeting_action(window);
  // Position 0 of the window list is the window with id 9. The label is for people; the helper is
  // sent "window:9".
  EXPECT_EQ(meeting().screen->label, "one window: Editor: notes.md");
  EXPECT_TRUE(shell.settings.meeting_screenshots);
  // Now that a screen is chosen, this goes to the helper and opens no picker.
  run(Code::Screenshot);
  run(Code::ToggleMute);
  MeetingAction off{Code::ChooseScreen};
  off.list = MeetingAction::ScreenList::Off;
  meetings->meeting_action(off);
  EXPECT_FALSE(meeting().screen);
  EXPECT_FALSE(shell.settings.meeting_screenshots);

  // A live meeting is neither closed, replaced by a saved one nor switched off.
  quorvel::testing::write_file(folder() / "Other" / "notes.md", "x\n");
  meetings->refresh_meetings();
  run(Code::Close);
  meetings->meeting_action({Code::OpenSaved, 0});
  run(Code::ToggleNotes);
  EXPECT_EQ(meeting().phase, Phase::Recording);
  EXPECT_TRUE(shell.settings.meetings);
  EXPECT_TRUE(meetings->meeting_recording_into(*meeting().folder));

  run(Code::Stop);
  ASSERT_TRUE(phase_is(Phase::Saved));
  // Read after the save, when the helper has ended and its log is complete.
  const auto log = fake.log();
  // Starts at the first command of interest and compares everything after it, so the order counts
  // and an extra command, such as one for the unlisted microphone 5, would fail the test. If the
  // command is missing, the list is empty and fails too.
  const std::vector<std::string> sent(std::ranges::find(log, "in input usb-1"), log.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"in input usb-1", "in screen window:9", "in screenshot",
                                            "in mute", "in screen off", "eof"}));
}

TEST_F(MeetingLifecycle, TheDraftIsOwnerOnlyAndAMissingHelperIsSaid) {
  // Meetings is already built, so this works only because the helper is looked up at Start.
  neighbours.helper.reset();
  run(Code::Show);
  ASSERT_TRUE(meetings->meeting());
  EXPECT_TRUE(neighbours.active);
  EXPECT_TRUE(meetings->page_shown());
  struct stat info {};
  ASSERT_EQ(::stat(draft().parent_path().c_str(), &info), 0);
  // The folder is open to its owner alone (0700) and so is the draft (0600), since both hold
  // private notes.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(draft().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  run(Code::Start);
  EXPECT_EQ(meeting().phase, Phase::Ready);
  EXPECT_EQ(meeting().error, "This build has no quorvel-meeting helper.");
  // A start that cannot work must not leave a reserved meeting folder behind; a missing or an
  // empty meetings folder are both fine.
  EXPECT_FALSE(fs::exists(folder()) && !fs::is_empty(folder()));
}

TEST_F(MeetingLifecycle, WithoutAFolderTheNavigationAsksForOneAndShowsThePageAfterwards) {
  shell.settings.meetings_folder.reset();
  // The answer has to be queued before Show asks for a folder.
  shell.answers.folders->queued.push_back({FolderAnswer::Kind::Folders, {folder()}, {}});
  run(Code::Show);
  EXPECT_FALSE(meetings->meeting());
  ASSERT_TRUE(wait_for([&] { return shell.settings.meetings_folder.has_value(); }));
  ASSERT_EQ(shell.answers.folders->asked.size(), 1u);
  EXPECT_EQ(shell.answers.folders->asked[0].title, QStringLiteral("Choose a folder for meetings"));
  EXPECT_EQ(shell.settings.meetings_folder, folder());
  // Choosing a folder only records that the page is wanted. It opens when open_requested_page() is
  // called, which the test does itself here.
  EXPECT_TRUE(meetings->meeting_open_requested());
  meetings->open_requested_page();
  EXPECT_TRUE(meetings->page_shown());
}

TEST_F(MeetingLifecycle, EnhancingHandsASavedMeetingToANewChat) {
  const fs::path saved = folder() / "2025-03-05 09.30 Meeting";
  quorvel::testing::write_file(saved / "notes.md", "x\n");
  quorvel::testing::write_file(saved / "screenshots" / "a.jpg", "x");
  meetings->refresh_meetings();
  run(Code::Show);
  run(Code::Enhance);  // not saved yet: nothing
  EXPECT_TRUE(neighbours.chats.empty());
  meetings->meeting_action({Code::OpenSaved, 0});
  meetings->meeting_action({Code::Plan, 4});
  ASSERT_EQ(neighbours.chats.size(), 1u);
  // The 4 given to the action is passed on with the prompt, and the page makes way for the chat.
  EXPECT_EQ(neighbours.chats[0].first, 4u);
  EXPECT_EQ(neighbours.chats[0].second, quorvel::meeting::plan_prompt(saved / "notes.md", true));
  EXPECT_FALSE(meetings->page_shown());

  // Archived while open, it stays open at its new place.
  MeetingAction archive{Code::SetArchived, 0};
  archive.archived = true;
  meetings->meeting_action(archive);
  EXPECT_EQ(meeting().folder, folder() / "Archived" / saved.filename());
  EXPECT_EQ(meeting().notes.path, folder() / "Archived" / saved.filename() / "notes.md");
  // The neighbours hear of the move once, and the expanded mark goes over to the new path.
  ASSERT_EQ(neighbours.moved.size(), 1u);
  EXPECT_TRUE(shell.settings.expanded_meetings.contains(folder() / "Archived" / saved.filename()));
}

TEST(ScreenChoice, PickNamesTheDisplayOrWindow) {
  quorvel::meeting::Sources sources;
  sources.displays = {{7, "DP-1", 1920, 1080, true}};
  // The ids start at 1 while positions start at 0, so mixing up the two would show. The second
  // window has no application name and the third no title, and the label then uses the one part
  // there is, without a colon.
  sources.windows = {{1, "Editor", "notes.md"}, {2, "", "Untitled"}, {3, "Terminal", ""}};
  using L = MeetingAction::ScreenList;
  // A position equal to the size of its list is the first one out of range: 1 for the displays, 3
  // for the windows. It gives no choice, and neither does Off.
  const std::tuple<L, std::size_t, std::optional<std::string>> cases[] = {
      {L::Displays, 0, "the whole DP-1 screen"},
      {L::Displays, 1, std::nullopt},
      {L::Windows, 0, "one window: Editor: notes.md"},
      {L::Windows, 1, "one window: Untitled"},
      {L::Windows, 2, "one window: Terminal"},
      {L::Windows, 3, std::nullopt},
      {L::Off, 0, std::nullopt},
  };
  for (const auto& [list, index, label] : cases) {
    const auto choice = ScreenChoice::pick(sources, list, index);
    EXPECT_EQ(choice ? std::optional(choice->label) : std::nullopt, label) << index;
  }
  // The source carries the id, not the position: window 0 has id 1 and display 0 has id 7.
  EXPECT_EQ(ScreenChoice::pick(sources, L::Windows, 0)->source,
            quorvel::meeting::ScreenSource::window(1));
  EXPECT_EQ(ScreenChoice::pick(sources, L::Displays, 0)->source,
            quorvel::meeting::ScreenSource::display(7));
}

}  // namespace
}  // namespace quorvel::app::meeting
