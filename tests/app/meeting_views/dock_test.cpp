/*
 * Checks the dock of the meeting page, first as data and then as widgets. The first tests render
 * the results of dock_controls, picker_rows and plan_candidates as short text and compare them
 * with tables, so no window is needed. The DockWidget tests place a real Dock and a real Meetings
 * among fake surroundings and drive them with clicks and keys. There the control runs in a circle:
 * a press runs a command through FakeHost, Meetings changes its state, and a queued frame builds a
 * DockView from that state and syncs the dock. A test therefore has to let the event loop run
 * after a press before it reads the result.
 */
#include "app/meeting/dock.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QTest>

#include "app/fake_shell.h"
#include "app/host.h"
#include "app/meeting/fake_neighbours.h"
#include "app/meeting/meeting.h"
#include "app/meeting/menus.h"
#include "meeting/fake_helper.h"
#include "support/temp_home.h"
#include "ui/widgets/control.h"

namespace quorvel::app::meeting {
namespace {

namespace fs = std::filesystem;
namespace qm = quorvel::meeting;
using Code = MeetingAction::Code;
using Picker = MeetingAction::Picker;

// The switch has no default branch, which lets a compiler warn when a tone is added. The "?" after
// it covers a value outside the enum and would show up in a failed comparison.
std::string tone_name(Tone tone) {
  switch (tone) {
    case Tone::Plain:
      return "plain";
    case Tone::Primary:
      return "primary";
    case Tone::Record:
      return "record";
  }
  return "?";
}

// Writes label, icon and tone, and adds "active" only when it is set, as in "Unmute microphone_off
// plain active". Expected lines without that word therefore also assert that the button is not
// active.
std::string look_of(const DockButtonLook& b) {
  return fmt::format("{} {} {}{}", b.label, icons::name(b.icon), tone_name(b.tone),
                     b.active ? " active" : "");
}

// One control as a line: "Start record record", "mic", "screen[Mute microphone plain]", "|",
// "status Starting…", "clock 00:05", "plan[...]".
std::vector<std::string> describe(const std::vector<DockControl>& controls) {
  std::vector<std::string> out;
  for (const DockControl& c : controls) {
    switch (c.kind) {
      case DockControl::Kind::Button:
        out.push_back(look_of(*c.button));
        break;
      case DockControl::Kind::Plan:
        out.push_back("plan[" + look_of(*c.button) + "]");
        break;
      case DockControl::Kind::Split:
        // A picker other than the microphone is written as "screen".
        out.push_back(std::string(c.picker == Picker::Microphone ? "mic" : "screen") +
                      (c.button ? "[" + look_of(*c.button) + "]" : ""));
        break;
      case DockControl::Kind::Divider:
        out.push_back("|");
        break;
      case DockControl::Kind::Status:
        out.push_back("status " + c.text);
        break;
      case DockControl::Kind::Clock:
        out.push_back("clock " + c.text);
        break;
    }
  }
  return out;
}

// The start of each recording here, in milliseconds. Expected clocks follow from the distance to
// it, not from its own value.
constexpr std::int64_t kStart = 1'000'000;

// Only a recording gets a start time, since the clock is worked out from it. The other fields keep
// the defaults of Meeting, and tests that need more set them on the result.
Meeting in_phase(Phase phase) {
  Meeting meeting;
  meeting.phase = phase;
  if (phase == Phase::Recording)
    meeting.started_ms = kStart;
  return meeting;
}

TEST(DockControls, ByPhase) {
  struct Case {
    const char* name;
    Meeting meeting;
    std::int64_t now;
    std::vector<std::string> shown;
  };
  // Filled step by step because several meetings need extra fields set before they are moved into
  // their case.
  std::vector<Case> cases;
  cases.push_back({"ready: both pickers and Start",
                   in_phase(Phase::Ready),
                   0,
                   {"mic", "screen", "|", "Start record record"}});
  cases.push_back(
      {"starting", in_phase(Phase::Starting), 0, {"status Starting…", "|", "Stop stop record"}});
  // The clock cuts off to whole seconds: 5,900 ms after the start reads 00:05 and not 00:06.
  cases.push_back({"recording, five seconds in",
                   in_phase(Phase::Recording),
                   kStart + 5'900,
                   {"clock 00:05", "|", "mic[Mute microphone plain]",
                    "screen[Screenshot camera plain]", "|", "Stop stop record"}});
  {
    // 1,499 ms after the screenshot the check mark is still there, one millisecond before the
    // limit. The recording is 3,600,000 ms old, which is the first moment the clock gains an hour
    // part.
    Meeting muted = in_phase(Phase::Recording);
    muted.muted = true;
    muted.screen = ScreenChoice{"your main display", qm::ScreenSource::main()};
    muted.last_screenshot_ms = kStart + 3'600'000 - 1'499;
    cases.push_back({"muted, with a target, just after a screenshot, at one hour",
                     std::move(muted),
                     kStart + 3'600'000,
                     {"clock 1:00:00", "|", "mic[Unmute microphone_off plain active]",
                      "screen[Screenshot check plain active]", "|", "Stop stop record"}});
  }
  {
    // Exactly 1,500 ms have passed, so the limit itself already brings the camera back. The button
    // stays active because a target is still chosen, unlike in the plain recording case above. At
    // 3,599 seconds the clock reads 59:59.
    Meeting later = in_phase(Phase::Recording);
    later.screen = ScreenChoice{"your main display", qm::ScreenSource::main()};
    later.last_screenshot_ms = kStart + 3'599'000 - 1'500;
    cases.push_back({"the check mark goes 1.5 s after the screenshot",
                     std::move(later),
                     kStart + 3'599'000,
                     {"clock 59:59", "|", "mic[Mute microphone plain]",
                      "screen[Screenshot camera plain active]", "|", "Stop stop record"}});
  }
  cases.push_back({"finishing: only the status",
                   in_phase(Phase::Finishing),
                   0,
                   {"status Finishing the transcript…"}});
  cases.push_back({"save failed: only Save again",
                   in_phase(Phase::SaveFailed),
                   0,
                   {"Save again refresh primary"}});
  {
    // The open plan menu shows on the dock only as the active state of its button; the other
    // buttons keep their looks.
    Meeting saved = in_phase(Phase::Saved);
    saved.provider = agent::Provider::Cursor;
    saved.plan_menu = true;
    cases.push_back({"saved, the plan menu open",
                     std::move(saved),
                     0,
                     {"Edit pencil plain", "|", "Enhance with Grok Build sparkles primary",
                      "plan[Plan with Orchestrator orchestrator plain active]",
                      "Open notes.md file plain", "New meeting plus plain"}});
  }
  {
    // Editing swaps Edit for an active Preview and leaves the rest of the saved row as it was.
    Meeting editing = in_phase(Phase::Saved);
    editing.provider = agent::Provider::Claude;
    editing.editing = true;
    cases.push_back({"saved, editing",
                     std::move(editing),
                     0,
                     {"Preview eye plain active", "|", "Enhance with Claude sparkles primary",
                      "plan[Plan with Orchestrator orchestrator plain]", "Open notes.md file plain",
                      "New meeting plus plain"}});
  }
  for (const Case& c : cases)
    EXPECT_EQ(describe(dock_controls(c.meeting, c.now)), c.shown) << c.name;
}

// Collects label and action over the phases. Finishing is left out because it has only a status
// and no button.
TEST(DockControls, EachButtonRunsItsAction) {
  std::map<std::string, Code> actions;
  for (const Phase phase :
       {Phase::Ready, Phase::Starting, Phase::Recording, Phase::SaveFailed, Phase::Saved}) {
    Meeting meeting = in_phase(phase);
    // A label that occurs in more than one phase, such as Stop, is written again, so the map holds
    // the action of the last phase that shows it.
    for (const DockControl& c : dock_controls(meeting, kStart))
      if (c.button)
        actions[c.button->label] = c.button->action.code;
  }
  // Whole maps are compared, so an extra button fails as surely as a missing one. The labels are
  // those of a meeting with default fields, hence Mute and Edit rather than Unmute and Preview.
  const std::map<std::string, Code> expected = {{"Start", Code::Start},
                                                {"Stop", Code::Stop},
                                                {"Mute", Code::ToggleMute},
                                                {"Screenshot", Code::Screenshot},
                                                {"Save again", Code::Save},
                                                {"Edit", Code::ToggleEditing},
                                                {"Enhance with Codex", Code::Enhance},
                                                {"Plan with Orchestrator", Code::TogglePlanMenu},
                                                {"Open notes.md", Code::OpenNotes},
                                                {"New meeting", Code::New}};
  EXPECT_EQ(actions, expected);
}

// Shows which source wins for each label. While recording, the name reported by the capture comes
// before the preference, the preference before the system default. Outside a recording the
// reported name is ignored. With no meeting at all, the labels still have a text.
TEST(DockControls, SplitLabels) {
  const preferences::MeetingMicrophone desk{"desk-uid", "Desk mic"};
  EXPECT_EQ(microphone_label(nullptr, std::nullopt), "Microphone: system default");
  EXPECT_EQ(screen_label(nullptr), "Screenshots: off");

  Meeting ready = in_phase(Phase::Ready);
  ready.microphone = "Left over";  // reported by an earlier capture: not live now
  EXPECT_EQ(microphone_label(&ready, desk), "Microphone: Desk mic");
  EXPECT_EQ(microphone_label(&ready, std::nullopt), "Microphone: system default");
  EXPECT_EQ(screen_label(&ready), "Screenshots: off");

  Meeting recording = in_phase(Phase::Recording);
  EXPECT_EQ(microphone_label(&recording, desk), "Microphone: Desk mic");
  recording.microphone = "USB headset";
  EXPECT_EQ(microphone_label(&recording, desk), "Microphone: USB headset");
  // The label of the choice is put after "Screenshots of" unchanged, even though it contains
  // colons.
  recording.screen = ScreenChoice{"one window: Mail: Inbox", qm::ScreenSource::window(4)};
  EXPECT_EQ(screen_label(&recording), "Screenshots of one window: Mail: Inbox");
}

// A row as a line: "[x] id text" for an item (x when selected), "# text" for a heading,
// "- text" for a note and "! text" for a danger note.
std::vector<std::string> lines(const std::vector<PickerRow>& rows) {
  std::vector<std::string> out;
  for (const PickerRow& row : rows) {
    switch (row.kind) {
      case PickerRow::Kind::Item:
        out.push_back(fmt::format("[{}] {} {}", row.selected ? "x" : " ", row.id, row.text));
        break;
      case PickerRow::Kind::Heading:
        out.push_back("# " + row.text);
        break;
      case PickerRow::Kind::Note:
        out.push_back((row.danger ? "! " : "- ") + row.text);
        break;
    }
  }
  return out;
}

// Sample sources that cover the naming cases. The second input is the system default and display 7
// is the main one. One window has only its second text and one only its first, so rows must join
// the two with a colon only when both are present.
qm::Sources listed() {
  qm::Sources sources;
  sources.inputs = {{"usb-1", "USB mic", false}, {"built-in", "Built-in", true}};
  sources.displays = {{7, "DP-1", 1920, 1080, true}, {8, "HDMI-1", 1280, 1024, false}};
  sources.windows = {{21, "Mail", "Inbox"}, {22, "", "Untitled"}, {23, "Terminal", ""}};
  return sources;
}

// Row ids count positions in the list and do not use the device's uid: "usb-1" becomes
// meeting-microphone-0. The uid decides only which row is marked.
TEST(PickerRows, Microphone) {
  struct Case {
    const char* name;
    Phase phase;
    std::optional<qm::Sources> sources;
    std::optional<std::string> reported;
    std::optional<std::string> error;
    std::optional<preferences::MeetingMicrophone> chosen;
    std::vector<std::string> shown;
  };
  // The default row is marked only when there is no preference. A preference whose device is gone
  // marks no row, so it is not silently shown as the default. When a relisting fails, the earlier
  // rows stay and the error comes last; "Looking…" appears only while there is neither a list nor
  // an error.
  const std::vector<Case> cases = {
      {"not listed yet: the default is chosen, and Looking…",
       Phase::Ready,
       {},
       {},
       {},
       {},
       {"[x] meeting-microphone-default System default", "- Looking…"}},
      {"listed: the default names the system's default input",
       Phase::Ready,
       listed(),
       {},
       {},
       {},
       {"[x] meeting-microphone-default System default (Built-in)",
        "[ ] meeting-microphone-0 USB mic", "[ ] meeting-microphone-1 Built-in"}},
      {"the chosen uid marks its input",
       Phase::Ready,
       listed(),
       {},
       {},
       preferences::MeetingMicrophone{"usb-1", "USB mic"},
       {"[ ] meeting-microphone-default System default (Built-in)",
        "[x] meeting-microphone-0 USB mic", "[ ] meeting-microphone-1 Built-in"}},
      {"a chosen uid that is not listed marks nothing",
       Phase::Ready,
       listed(),
       {},
       {},
       preferences::MeetingMicrophone{"gone", "Old mic"},
       {"[ ] meeting-microphone-default System default (Built-in)",
        "[ ] meeting-microphone-0 USB mic", "[ ] meeting-microphone-1 Built-in"}},
      {"recording: what the capture listens to, and a failed relisting",
       Phase::Recording,
       listed(),
       "USB mic",
       "Couldn't list the sources.",
       {},
       {"- Listening to USB mic", "[x] meeting-microphone-default System default (Built-in)",
        "[ ] meeting-microphone-0 USB mic", "[ ] meeting-microphone-1 Built-in",
        "! Couldn't list the sources."}},
  };
  // Each case starts from a fresh meeting, so nothing carries over from the one before.
  for (const Case& c : cases) {
    Meeting meeting = in_phase(c.phase);
    meeting.sources = c.sources;
    meeting.microphone = c.reported;
    meeting.sources_error = c.error;
    EXPECT_EQ(lines(picker_rows(Picker::Microphone, meeting, c.chosen)), c.shown) << c.name;
  }
}

TEST(PickerRows, Screen) {
  // The shared end of the expected rows for cases in which no window is marked. The window case
  // spells its rows out, because its mark falls inside this part.
  const std::vector<std::string> windows = {"# One window", "[ ] meeting-window-0 Mail: Inbox",
                                            "[ ] meeting-window-1 Untitled",
                                            "[ ] meeting-window-2 Terminal"};
  // Takes the head by value, so it can append to its own copy and return it.
  const auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // Has a screen error and empty lists. The error must then stand in for both sections, without
  // empty headings.
  qm::Sources refused;
  refused.screen_error = "Screen capture is not allowed.";
  // Keeps the displays and drops the windows, which tells "no windows" apart from "nothing could
  // be listed".
  qm::Sources no_windows = listed();
  no_windows.windows.clear();
  struct Case {
    const char* name;
    std::optional<qm::ScreenSource> target;
    std::optional<qm::Sources> sources;
    std::optional<std::string> error;
    std::vector<std::string> shown;
  };
  // Main and display 7 mark the same row, since display 7 is the main one in the sample. As with
  // microphones, row ids are positions: window 22 is the second entry and becomes
  // meeting-window-1.
  const std::vector<Case> cases = {
      {"not listed yet", {}, {}, {}, {"[x] meeting-screen-off No screenshots", "- Looking…"}},
      {"the listing failed before anything was listed",
       {},
       {},
       "This build has no quorvel-meeting helper.",
       {"[x] meeting-screen-off No screenshots", "! This build has no quorvel-meeting helper."}},
      {"the main target marks the main display",
       qm::ScreenSource::main(),
       listed(),
       {},
       with({"[ ] meeting-screen-off No screenshots", "# Whole screen",
             "[x] meeting-display-0 DP-1 (main)", "[ ] meeting-display-1 HDMI-1"},
            windows)},
      {"so does the main display's own id",
       qm::ScreenSource::display(7),
       listed(),
       {},
       with({"[ ] meeting-screen-off No screenshots", "# Whole screen",
             "[x] meeting-display-0 DP-1 (main)", "[ ] meeting-display-1 HDMI-1"},
            windows)},
      {"a window by its id",
       qm::ScreenSource::window(22),
       listed(),
       {},
       {"[ ] meeting-screen-off No screenshots", "# Whole screen",
        "[ ] meeting-display-0 DP-1 (main)", "[ ] meeting-display-1 HDMI-1", "# One window",
        "[ ] meeting-window-0 Mail: Inbox", "[x] meeting-window-1 Untitled",
        "[ ] meeting-window-2 Terminal"}},
      {"no other window",
       {},
       no_windows,
       {},
       {"[x] meeting-screen-off No screenshots", "# Whole screen",
        "[ ] meeting-display-0 DP-1 (main)", "[ ] meeting-display-1 HDMI-1", "# One window",
        "- No other windows are on screen."}},
      {"screen capture refused: its text and no displays",
       {},
       refused,
       {},
       {"[x] meeting-screen-off No screenshots", "! Screen capture is not allowed."}},
  };
  // Without a target the meeting has no screen choice, and the "No screenshots" row is the marked
  // one. The label "target" appears in no expected row, so the mark has to come from the source
  // itself.
  for (const Case& c : cases) {
    Meeting meeting = in_phase(Phase::Ready);
    if (c.target)
      meeting.screen = ScreenChoice{"target", *c.target};
    meeting.sources = c.sources;
    meeting.sources_error = c.error;
    EXPECT_EQ(lines(picker_rows(Picker::Screen, meeting, std::nullopt)), c.shown) << c.name;
  }

  // Items choose their own entry of their own list.
  Meeting meeting = in_phase(Phase::Ready);
  meeting.sources = listed();
  const auto rows = picker_rows(Picker::Screen, meeting, std::nullopt);
  // The number is a position within one list, so the action must also name the list. Otherwise the
  // second display and the second window would both be entry 1.
  MeetingAction second_display{Code::ChooseScreen, 1};
  second_display.list = MeetingAction::ScreenList::Displays;
  MeetingAction third_window{Code::ChooseScreen, 2};
  third_window.list = MeetingAction::ScreenList::Windows;
  // Headings count as rows too: row 0 is "No screenshots", row 1 a heading, rows 2 and 3 the
  // displays. Row 3 is therefore display entry 1, and the last row is window entry 2.
  EXPECT_EQ(rows[3].action, second_display);
  EXPECT_EQ(rows.back().action, third_window);
  EXPECT_EQ(rows[0].action.list, MeetingAction::ScreenList::Off);
}

// The active workspace leads and the stored ones follow in their own order. A name is taken first,
// then the last part of the folder, then the word "Workspace": id 4 has only /p/api and becomes
// "api".
TEST(PlanCandidates, ActiveFirstThenStoredWithoutClosedOrMeetings) {
  using workspace::WorkspaceInfo;
  using workspace::WorkspaceState;
  // A layout that holds nothing but the settings. With neither a name nor a project beside it, the
  // active workspace counts as empty, as in the second case.
  layout::Layout settings_only = layout::Layout::initial();
  settings_only.settings();
  // Ids 2 and 3 drop out as closed and as the Meetings workspace, although both have a name and a
  // folder. Id 5 shows that a name alone is enough.
  const std::vector<WorkspaceState> stored = {
      {.info = {.id = 2, .name = "Old", .closed = true}, .project = fs::path("/p/old")},
      {.info = {.id = 3, .name = "Meetings", .meetings = true}, .project = fs::path("/m")},
      {.info = {.id = 4}, .project = fs::path("/p/api")},
      {.info = {.id = 5, .name = "Docs"}},
      {.info = {.id = 1}}};
  struct Case {
    const char* name;
    WorkspaceInfo active;
    std::optional<fs::path> project;
    std::vector<PlanCandidate> shown;
  };
  const std::vector<Case> cases = {
      {"a named active workspace with a project leads",
       {.id = 1, .name = "Work"},
       fs::path("/p/work"),
       {{1, "Work"}, {4, "api"}, {5, "Docs"}, {1, "Workspace"}}},
      {"an empty active workspace, and its stored twin without a folder, are left out",
       {.id = 1},
       std::nullopt,
       {{4, "api"}, {5, "Docs"}}},
      {"the Meetings workspace is never offered",
       {.id = 1, .name = "Meetings", .meetings = true},
       fs::path("/m"),
       {{4, "api"}, {5, "Docs"}, {1, "Workspace"}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plan_candidates(c.active, settings_only, c.project, stored), c.shown) << c.name;
}

// The window as the dock sees it: commands go to the meeting notes, and the frame that follows
// a command syncs the dock on the next turn of the event loop, as the window's render pass does.
class FakeHost final : public app::Host {
 public:
  // The order matters: the command changes the state first, and the frame reads it later. Queuing
  // keeps the dock from being synced while the handler of the pressed control is still on the
  // stack. The dock is also the context object, so a pending frame is dropped if the dock is
  // destroyed first.
  void execute(const Command& command) override {
    ran.push_back(command);
    meetings->run_command(command);
    QMetaObject::invokeMethod(
        dock, [this] { frame(); }, Qt::QueuedConnection);
  }
  // The control keeps its own copy of the command, so it stays valid after this call returns. Each
  // press then goes through execute and is recorded in ran.
  void on_activate(widgets::Control* control, Command command) override {
    control->set_command([this, command] { execute(command); });
  }
  void on_activate(QWidget*, Command) override {}
  void tooltip(QWidget*, const QString&) override {}
  std::uint8_t font_size() const override { return 14; }

  // Gathers the current state anew each time. A test that changes the state without a command has
  // to call this itself, because only execute queues a frame.
  void frame() {
    DockView view;
    // The view merely points at the meeting held by Meetings, and null stands for no meeting.
    view.meeting = meetings->meeting() ? &*meetings->meeting() : nullptr;
    view.microphone = shell->settings.meeting_microphone;
    view.plan = neighbours->plan_candidates();
    view.palette = theme::palette(theme::Theme::Dark);
    view.now_ms = shell->now_ms();
    dock->sync(view);
    // Must follow the sync, which can change the dock's size. The dock is centred with 16 pixels
    // below it: in a 900 by 600 area, a dock of 300 by 48 would go to (300, 536).
    dock->move((dock->parentWidget()->width() - dock->width()) / 2,
               dock->parentWidget()->height() - 16 - dock->height());
  }

  // Borrowed pointers, set by the fixture. All four must be in place before the first frame, which
  // uses them without a check.
  Meetings* meetings = nullptr;
  Dock* dock = nullptr;
  testing::FakeShell* shell = nullptr;
  FakeNeighbours* neighbours = nullptr;
  std::vector<Command> ran;
};

// Owns the whole setup of a widget test and leaves it with an open meeting and a dock that has
// been synced once.
class DockWidget : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    // The settings and the fakes are filled in before Meetings is built from them.
    shell.settings.meetings = true;
    shell.settings.meetings_folder = temp.home() / "Meetings";
    neighbours.data = temp.quorvel_data();
    neighbours.helper = fake.path();
    // The listing never answers: the pickers keep their fixed rows.
    fake.list_script({"hang"});
    meetings = std::make_unique<Meetings>(shell, neighbours);
    page.resize(900, 600);
    // The dock lies on the meeting page inside the window; its menus float over the window.
    area = new QWidget(&page);
    area->setGeometry(page.rect());
    dock = new Dock(host, area);
    host.meetings = meetings.get();
    host.dock = dock;
    host.shell = &shell;
    host.neighbours = &neighbours;
    page.show();
    // Runs directly on Meetings and so queues no frame. That is why the first frame is called by
    // hand below, once the meeting is known to exist.
    meetings->meeting_action({Code::Show});
    ASSERT_TRUE(meetings->meeting());
    host.frame();
  }

  // Runs what the last events queued: the frame after a command and the checks after a press.
  void settle() {
    for (int i = 0; i < 4; ++i)
      QApplication::processEvents();
  }
  QWidget* find(const QString& id) const { return page.findChild<QWidget*>(id); }
  // A widget inside a hidden parent counts as not shown, even if it was not hidden itself.
  bool shown(const QString& id) const {
    QWidget* widget = find(id);
    return widget && widget->isVisible();
  }
  // Clicks the middle of a widget, which must be visible. The assertion leaves only this helper:
  // the test records a failure and goes on with its next line.
  void press(const QString& id) {
    QWidget* widget = find(id);
    ASSERT_TRUE(widget && widget->isVisible()) << id.toStdString();
    QTest::mouseClick(widget, Qt::LeftButton);
    settle();
  }
  // Counts visible lists instead of looking for one, so a picker that stayed open beside the new
  // one would give 2.
  int lists_shown() const {
    int count = 0;
    for (QWidget* list : page.findChildren<QWidget*>(QStringLiteral("meeting-picker-list")))
      count += list->isVisible();
    return count;
  }
  // Relies on the meeting that the setup has opened; with none there would be nothing to refer to.
  const Meeting& meeting() const { return *meetings->meeting(); }

  qm::testing::FakeHelper fake;
  testing::FakeShell shell;
  FakeNeighbours neighbours;
  // Declared after the shell and the neighbours it is built from, so it is destroyed before them.
  std::unique_ptr<Meetings> meetings;
  QWidget page;
  QWidget* area = nullptr;
  FakeHost host;
  Dock* dock = nullptr;
};

// One press on the other chevron has to replace the open picker, not just close it. State and
// widgets are both checked, because the state could switch while the old rows stay on screen.
TEST_F(DockWidget, TheOtherChevronLeavesExactlyItsOwnPicker) {
  // What the user types in keeps the keyboard while the dock is clicked.
  auto* notes = new QWidget(&page);
  notes->setFocusPolicy(Qt::StrongFocus);
  notes->show();
  page.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
  notes->setFocus();
  press(QStringLiteral("meeting-screen"));
  EXPECT_EQ(QApplication::focusWidget(), notes);
  EXPECT_EQ(meeting().picker, Picker::Screen);
  EXPECT_TRUE(shown(QStringLiteral("meeting-screen-off")));
  EXPECT_EQ(lists_shown(), 1);

  press(QStringLiteral("meeting-microphone"));
  EXPECT_EQ(meeting().picker, Picker::Microphone);
  EXPECT_EQ(lists_shown(), 1);
  EXPECT_TRUE(shown(QStringLiteral("meeting-microphone-default")));
  EXPECT_FALSE(shown(QStringLiteral("meeting-screen-off")));
  // The menu opens above its split, tall enough for its new rows.
  QWidget* menu = find(QStringLiteral("meeting-picker"));
  QWidget* chevron = find(QStringLiteral("meeting-microphone"));
  // Both positions are in page coordinates. The bottom of a rectangle is its last row of pixels,
  // so a chevron whose top is at 540 needs a menu that ends at 532 or higher.
  EXPECT_LE(menu->geometry().bottom(), chevron->mapTo(&page, QPoint(0, 0)).y() - 8);
  QWidget* item = find(QStringLiteral("meeting-microphone-default"));
  // Maps the lower edge of the row into the menu, so a menu that kept too small a height would be
  // caught cutting it off.
  EXPECT_GE(menu->height(), item->mapTo(menu, QPoint(0, item->height())).y());
}

// A press can do two things: run a chevron's command and start the check that closes the picker.
// These steps cover each alone and both together, where the check must not undo the command.
TEST_F(DockWidget, APressOutsideClosesThePickerButNeverUndoesAChevron) {
  const QString microphone = QStringLiteral("meeting-microphone");
  press(microphone);
  ASSERT_EQ(meeting().picker, Picker::Microphone);
  // A press inside the menu keeps it.
  QTest::mouseClick(find(QStringLiteral("meeting-picker-list")), Qt::LeftButton, {},
                    QPoint(150, 2));
  settle();
  EXPECT_EQ(meeting().picker, Picker::Microphone);

  // Outside it, the check closes it once the press is handled.
  QTest::mouseClick(&page, Qt::LeftButton, {}, QPoint(10, 10));
  settle();
  EXPECT_FALSE(meeting().picker);
  EXPECT_EQ(lists_shown(), 0);

  // The chevron toggles it shut; the check the same press started does not open it again.
  press(microphone);
  ASSERT_EQ(meeting().picker, Picker::Microphone);
  press(microphone);
  EXPECT_FALSE(meeting().picker);
  EXPECT_EQ(lists_shown(), 0);

  // The other chevron switches pickers, and its check leaves the switch alone.
  press(microphone);
  press(QStringLiteral("meeting-screen"));
  EXPECT_EQ(meeting().picker, Picker::Screen);
  EXPECT_EQ(lists_shown(), 1);

  // The open menu goes with the page and comes back with it.
  area->hide();
  EXPECT_EQ(lists_shown(), 0);
  area->show();
  EXPECT_EQ(lists_shown(), 1);
}

TEST_F(DockWidget, ThePickersItemsChooseAndCloseIt) {
  press(QStringLiteral("meeting-microphone"));
  press(QStringLiteral("meeting-microphone-default"));
  EXPECT_FALSE(meeting().picker);
  EXPECT_EQ(lists_shown(), 0);
  ASSERT_FALSE(host.ran.empty());
  // The default row sends the bare code with no position set, which is what tells it apart from a
  // row for a listed input.
  EXPECT_EQ(host.ran.back(), Command(Command::RunMeetingAction{{Code::ChooseMicrophone}}));
  EXPECT_TRUE(shown(QStringLiteral("Start")));
}

TEST_F(DockWidget, TheKeyboardOpensAPickerAndTabsIntoIt) {
  page.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
  QWidget* chevron = find(QStringLiteral("meeting-microphone"));
  chevron->setFocus(Qt::TabFocusReason);
  QTest::keyClick(chevron, Qt::Key_Space);
  settle();
  ASSERT_EQ(meeting().picker, Picker::Microphone);
  // Opening by key leaves the focus on the chevron, so Tab is sent there. The menu floats over the
  // window, and yet its first row has to come next in the tab order.
  QTest::keyClick(chevron, Qt::Key_Tab);
  QWidget* item = find(QStringLiteral("meeting-microphone-default"));
  ASSERT_EQ(QApplication::focusWidget(), item);
  QTest::keyClick(item, Qt::Key_Return);
  settle();
  EXPECT_FALSE(meeting().picker);
  EXPECT_EQ(host.ran.back(), Command(Command::RunMeetingAction{{Code::ChooseMicrophone}}));
}

TEST_F(DockWidget, ThePlanMenuListsTheCandidatesAndPlansInTheOneClicked) {
  // The folder and its notes must exist before the refresh, which is what makes them known. The
  // single saved meeting is then entry 0.
  const fs::path saved = temp.home() / "Meetings" / "2025-03-03 09.05 Standup";
  testing::write_file(saved / "notes.md", "# Standup\n\n## My notes\n\nship it\n");
  meetings->refresh_meetings();
  meetings->meeting_action({Code::OpenSaved, 0});
  ASSERT_EQ(meeting().phase, Phase::Saved);
  // Neither the new candidates nor the direct action above has queued a frame, so the dock is
  // brought up to date by hand.
  neighbours.plan = {{4, "api"}, {9, "Docs"}};
  host.frame();

  press(QStringLiteral("Plan with Orchestrator"));
  ASSERT_TRUE(shown(QStringLiteral("meeting-plan-menu")));
  EXPECT_TRUE(shown(QStringLiteral("meeting-plan-4")));
  EXPECT_TRUE(shown(QStringLiteral("meeting-plan-9")));
  // The number in the object name is the workspace id, 9, and not the row's position. The visible
  // name is given to accessibility tools as well.
  EXPECT_EQ(find(QStringLiteral("meeting-plan-9"))->accessibleName(), QStringLiteral("Docs"));

  press(QStringLiteral("meeting-plan-9"));
  // Exactly one chat was started, and its first part is the id of the clicked workspace. Choosing
  // a row also closes the menu.
  ASSERT_EQ(neighbours.chats.size(), 1u);
  EXPECT_EQ(neighbours.chats[0].first, 9u);
  EXPECT_FALSE(shown(QStringLiteral("meeting-plan-menu")));

  // With nowhere to plan, the menu says so and lists nothing.
  neighbours.plan.clear();
  press(QStringLiteral("Plan with Orchestrator"));
  ASSERT_TRUE(shown(QStringLiteral("meeting-plan-menu")));
  EXPECT_FALSE(shown(QStringLiteral("meeting-plan-4")));
  auto* title = find(QStringLiteral("meeting-plan-title"));
  ASSERT_NE(title, nullptr);
  // Reads the text as a Qt property, so the test does not depend on the class of the title widget.
  EXPECT_EQ(title->property("text").toString(),
            QStringLiteral("Add a project workspace to plan in."));
}

}  // namespace
}  // namespace quorvel::app::meeting
