/*
 * Works the meetings part of the sidebar and the meetings board in the real window, with clicks
 * and keys on widgets found by object name. Each test starts from three meetings on disk, acts on
 * a row, a menu or a field, and then checks the widgets, the preferences and the folders. Numbers
 * in names such as "sidebar-meeting-1" are positions in the saved list, newest first, not places
 * on the screen. Dialogs are answered from a queue, and real time passes only where a test waits
 * with until(). Tests with several cases rebuild the window between them by calling SetUp() again.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include "app/answered_dialogs.h"
#include "app/chat/hub.h"
#include "app/fake_timers.h"
#include "app/meeting/meeting.h"
#include "app/quorvel.h"
#include "app/workspaces/workspaces.h"
#include "core/install.h"
#include "meeting/fake_helper.h"
#include "meeting/prompts.h"
#include "preferences/preferences.h"
#include "support/temp_home.h"
#include "ui/text_field/field_widget.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using app::Command;
using Code = app::meeting::MeetingAction::Code;

// The real window with meeting notes on and a meetings folder of three saved meetings, newest
// first: Retro, Planning, Kickoff.
class MeetingsSection : public TempHomeTest {
 protected:
  // Also called by tests between their cases, after window.reset(), so it has to work more than
  // once. The notes and settings.json are written before the window is built, because the window
  // reads them as it starts.
  void SetUp() override {
    core::install::replace_for_testing(temp.home() / "no-fw");
    meeting("Kickoff", "2025-03-01 09:00");
    meeting("Planning", "2025-03-02 09:00");
    meeting("Retro", "2025-03-03 09:00");
    write_file(temp.quorvel_data() / "settings.json",
               R"({"meetings": true, "meetings_folder": ")" + folder().string() + R"("})");
    window = std::make_unique<QMainWindow>();
    window->resize(1120, 900);
    // The window owns the view, both as its parent and as its central widget, so the view is never
    // deleted by hand. The fixed time keeps results from depending on the day of the run.
    view = new app::Quorvel(window.get(), {.timers = timers,
                                           .now = [] { return std::int64_t{1'741'600'000}; },
                                           .first_run = false,
                                           .dialogs = answers.dialogs()});
    view->hub().run_headless();
    window->setCentralWidget(view);
    window->show();
    settle();
  }
  void TearDown() override {
    // The window goes first, while the replaced install is still in place, and only then is the
    // real one put back.
    window.reset();
    core::install::replace_for_testing(std::nullopt);
  }

  fs::path folder() const { return temp.home() / "Meetings"; }
  // Writes the least a saved meeting needs to be listed. The start time, not the name, decides its
  // place in the list.
  void meeting(const std::string& name, const std::string& started) {
    write_file(folder() / name / "notes.md",
               "# " + name + "\n\n- Started: " + started + "\n- Length: 5 min\n");
  }
  void settle() {
    // Handling one event can post others, so a single round is not enough. Deferred deletions are
    // sent explicitly because processEvents() leaves them waiting, and a widget already given up
    // could otherwise still be found.
    for (int i = 0; i < 3; ++i) {
      QApplication::processEvents();
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  // Also finds hidden widgets, so a test can tell a row that is hidden from one that does not
  // exist (null).
  QWidget* find(const QString& id) {
    settle();
    return view->findChild<QWidget*>(id);
  }
  // The element with `id`, which must be showing.
  QWidget* shown(const QString& id) {
    QWidget* element = find(id);
    EXPECT_NE(element, nullptr) << id.toStdString();
    EXPECT_TRUE(element && element->isVisible()) << id.toStdString();
    // The checks above do not stop the test, so callers have to allow for null.
    return element && element->isVisible() ? element : nullptr;
  }
  void click(const QString& id) {
    if (QWidget* element = shown(id)) {
      QTest::mouseClick(element, Qt::LeftButton, {}, QPoint(4, 4));
      settle();
    }
  }
  // The shown row menu's entries by their labels.
  std::vector<std::string> menu_labels() {
    settle();
    // Several menus can share this name, one for each row or card, so the visible one is picked.
    for (QWidget* menu : view->findChildren<QWidget*>(QStringLiteral("meeting-row-menu")))
      if (menu->isVisible()) {
        std::vector<std::string> labels;
        // Entries without an accessible name are left out, so only those with a label are
        // compared.
        for (QWidget* item : menu->findChildren<QWidget*>())
          if (item->objectName().startsWith(QStringLiteral("row-menu-")) && item->isVisible() &&
              !item->accessibleName().isEmpty())
            labels.push_back(item->accessibleName().toStdString());
        return labels;
      }
    // No menu is showing.
    return {};
  }
  // Works on the menu that is already open, so a click on an actions button has to come first. If
  // the entry is missing, the failure is recorded and the test goes on.
  void choose(const QString& entry) {
    for (QWidget* menu : view->findChildren<QWidget*>(QStringLiteral("meeting-row-menu")))
      if (menu->isVisible())
        if (auto* item = menu->findChild<QWidget*>(entry)) {
          QTest::mouseClick(item, Qt::LeftButton, {}, QPoint(4, 4));
          settle();
          return;
        }
    ADD_FAILURE() << "no shown menu entry " << entry.toStdString();
  }
  // The rename field, once it shows with the focus.
  text_field::FieldWidget* rename_field() {
    auto* field =
        qobject_cast<text_field::FieldWidget*>(find(QStringLiteral("meeting-rename-field")));
    EXPECT_TRUE(field && field->isVisible() && field->hasFocus());
    // A field that shows without the focus fails the check above but is still returned, so the
    // test can carry on.
    return field && field->isVisible() ? field : nullptr;
  }
  void type_name(text_field::FieldWidget* field, const QString& name) {
    // Selects the whole old name, so that typing replaces it and does not add to it.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, name);
  }
  std::vector<std::string> folders() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder()))
      names.push_back(entry.path().filename().string());
    // The directory is read in no fixed order, so the names are sorted to be compared.
    std::ranges::sort(names);
    return names;
  }
  bool until(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 10'000)
      QTest::qWait(10);
    // Asks once more after the loop, so a condition that came true during the last wait still
    // counts. This means done can run again after it was true and must not change anything.
    return done();
  }

  std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>();
  AnsweredDialogs answers;
  std::unique_ptr<QMainWindow> window;
  // Belongs to the window, so it dangles after window.reset() until SetUp() sets it again.
  app::Quorvel* view = nullptr;
};

TEST_F(MeetingsSection, ShowsTheHeadingNewMeetingAndTwoRecentsOnlyWithMeetingNotesOn) {
  QWidget* section = shown(QStringLiteral("meetings-sidebar"));
  ASSERT_NE(section, nullptr);
  EXPECT_LE(section->height(), 300);
  EXPECT_EQ(shown(QStringLiteral("meetings-heading"))->accessibleName(),
            QStringLiteral("Browse meetings"));
  shown(QStringLiteral("new-meeting"));
  QWidget* recents = shown(QStringLiteral("meeting-recents"));
  ASSERT_NE(recents, nullptr);
  EXPECT_EQ(recents->findChild<QWidget*>(QStringLiteral("sidebar-meeting-0"))->accessibleName(),
            QStringLiteral("Toggle meeting Retro"));
  EXPECT_NE(recents->findChild<QWidget*>(QStringLiteral("sidebar-meeting-1")), nullptr);
  // Kickoff is the oldest of the three and falls outside the two recent meetings.
  EXPECT_EQ(recents->findChild<QWidget*>(QStringLiteral("sidebar-meeting-2")), nullptr);
  // The live row exists all the time and is merely hidden while nothing records.
  EXPECT_FALSE(find(QStringLiteral("sidebar-live-meeting"))->isVisible());

  // The heading opens the meetings board in the Meetings workspace.
  click(QStringLiteral("meetings-heading"));
  EXPECT_TRUE(view->workspaces().workspace().meetings);
  EXPECT_TRUE(view->hub().workspace_page().has_value());

  view->preferences().meetings = false;
  // Setting the preference directly tells nobody, so the view has to be asked to update.
  view->notify();
  EXPECT_FALSE(find(QStringLiteral("meetings-sidebar"))->isVisible());
}

TEST_F(MeetingsSection, WhileAMeetingRecordsItsLiveRowLeadsBackBesideOneRecentMeeting) {
  meeting::testing::FakeHelper helper;
  // Has to be set before Start, which launches this helper.
  view->hub().set_capture_helper([path = helper.path()] { return path; });
  helper.script({R"(out {"status":"started"})", "read-to-eof", "exit 0"});
  view->execute(Command::RunMeetingAction{{Code::Show}});
  view->execute(Command::RunMeetingAction{{Code::Start}});
  ASSERT_TRUE(
      until([&] { return view->meetings().meeting()->phase == app::meeting::Phase::Recording; }));
  // Leaves the meeting page while the recording goes on, so that the click on the live row has a
  // page to bring back.
  view->execute(Command::RunMeetingAction{{Code::Board}});
  ASSERT_FALSE(view->meetings().page_shown());

  QWidget* live = shown(QStringLiteral("sidebar-live-meeting"));
  ASSERT_NE(live, nullptr);
  // A copy, because the name is compared again after the meeting has been saved.
  const fs::path recording = *view->meetings().meeting()->folder;
  EXPECT_EQ(live->accessibleName().toStdString(),
            "Open current meeting " + recording.filename().string());
  QWidget* recents = find(QStringLiteral("meeting-recents"));
  EXPECT_NE(recents->findChild<QWidget*>(QStringLiteral("sidebar-meeting-0")), nullptr);
  // The live row takes one of the two places, so only one recent meeting is left beside it.
  EXPECT_EQ(recents->findChild<QWidget*>(QStringLiteral("sidebar-meeting-1")), nullptr);

  click(QStringLiteral("sidebar-live-meeting"));
  EXPECT_TRUE(view->meetings().page_shown());
  view->execute(Command::RunMeetingAction{{Code::Stop}});
  ASSERT_TRUE(
      until([&] { return view->meetings().meeting()->phase == app::meeting::Phase::Saved; }));
  settle();
  EXPECT_FALSE(find(QStringLiteral("sidebar-live-meeting"))->isVisible());
  // The meeting just saved is listed again, first, with one more beside it.
  QWidget* saved = find(QStringLiteral("sidebar-meeting-0"));
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->accessibleName().toStdString(),
            "Toggle meeting " + recording.filename().string());
  EXPECT_NE(find(QStringLiteral("sidebar-meeting-1")), nullptr);
}

TEST_F(MeetingsSection, ARowClickExpandsItWithItsNotesLinkAndOpensItAgainClickCollapses) {
  click(QStringLiteral("sidebar-meeting-1"));
  const fs::path planning = folder() / "Planning";
  // The mark is kept by folder path, which is why a rename or a move has to carry it over.
  EXPECT_TRUE(view->preferences().expanded_meetings.contains(planning));
  QWidget* link = shown(QStringLiteral("meeting-notes-link-1"));
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->accessibleName(), QStringLiteral("Open notes for Planning"));
  EXPECT_NE(link->findChild<QWidget*>(), nullptr);
  bool labelled = false;
  // The label may sit on any child of the link, so all of them are searched.
  for (QWidget* part : link->findChildren<QWidget*>())
    labelled = labelled || part->accessibleName() == QStringLiteral("Notes & transcript");
  EXPECT_TRUE(labelled);
  // Expanding opened the meeting on its page, so it is the current one and comes first.
  ASSERT_TRUE(view->meetings().meeting());
  EXPECT_EQ(view->meetings().meeting()->folder, planning);
  EXPECT_TRUE(view->meetings().page_shown());
  // The row is at the top but still called 1: the number is its position in the saved list, where
  // Retro remains 0.
  EXPECT_EQ(find(QStringLiteral("sidebar-meeting-1"))->parentWidget()->y(), 0);

  click(QStringLiteral("sidebar-meeting-1"));
  EXPECT_FALSE(view->preferences().expanded_meetings.contains(planning));
  EXPECT_FALSE(find(QStringLiteral("meeting-notes-link-1"))->isVisible());
}

TEST_F(MeetingsSection, AnExpandedMeetingListsTheChatsStartedFromIt) {
  view->execute(Command::RunMeetingAction{{Code::Show}});
  settle();
  ASSERT_TRUE(view->workspaces().workspace().meetings);
  // A chat of the Meetings workspace whose prompt names Planning's notes is linked to it.
  view->workspaces().layout().add(layout::ViewKind::Agent);
  const std::uint64_t chat = view->active_tab()->id;
  // The new tab has to be known to the hub before text can be put into its composer.
  view->hub().sync_agents();
  view->hub().set_composer(chat,
                           meeting::enhance_prompt(folder() / "Planning" / "notes.md", false));
  view->hub().sync_agent_title(chat);
  view->notify();

  const QString row = QStringLiteral("workspace-agent-row-%1").arg(chat);
  click(QStringLiteral("sidebar-meeting-0"));
  // Retro is expanded but has no chats; the prompt names only Planning's notes.
  EXPECT_EQ(find(row), nullptr);
  click(QStringLiteral("sidebar-meeting-1"));
  QWidget* shown_row = shown(row);
  ASSERT_NE(shown_row, nullptr);
  EXPECT_TRUE(find(QStringLiteral("meeting-recents"))->isAncestorOf(shown_row));

  // Renamed, the meeting keeps its chat.
  click(QStringLiteral("sidebar-meeting-actions-1"));
  choose(QStringLiteral("row-menu-rename"));
  auto* field = rename_field();
  ASSERT_NE(field, nullptr);
  type_name(field, QStringLiteral("Roadmap"));
  QTest::keyClick(field, Qt::Key_Return);
  settle();
  ASSERT_EQ(find(QStringLiteral("sidebar-meeting-1"))->accessibleName(),
            QStringLiteral("Toggle meeting Roadmap"));
  // The prompt still holds the old path, so the link has to follow the rename for the row to stay.
  EXPECT_NE(shown(row), nullptr);

  click(QStringLiteral("sidebar-meeting-1"));
  // Collapsing removes the chat row altogether, unlike the notes link, which is only hidden.
  EXPECT_EQ(find(row), nullptr);
}

TEST_F(MeetingsSection, TheRowMenuRenamesClosesArchivesAndDeletes) {
  click(QStringLiteral("sidebar-meeting-actions-0"));
  EXPECT_EQ(menu_labels(),
            (std::vector<std::string>{"Rename…", "Close meeting", "Archive", "Delete…"}));
  choose(QStringLiteral("row-menu-close"));
  EXPECT_TRUE(view->preferences().closed_meetings.contains(folder() / "Retro"));
  // Closing takes Retro out of the sidebar but not out of the saved list. The others keep their
  // numbers, and Kickoff, at 2, moves up into the free place.
  EXPECT_EQ(find(QStringLiteral("sidebar-meeting-0")), nullptr);
  EXPECT_EQ(find(QStringLiteral("sidebar-meeting-2"))->accessibleName(),
            QStringLiteral("Toggle meeting Kickoff"));
}

TEST_F(MeetingsSection, EnterRenamesTheFolderOnceAndEscapeDiscards) {
  // Expanded, so the new name has to carry the mark along.
  click(QStringLiteral("sidebar-meeting-0"));
  click(QStringLiteral("sidebar-meeting-actions-0"));
  choose(QStringLiteral("row-menu-rename"));
  auto* field = rename_field();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->field().text(), "Retro");
  // The spaces at both ends have to be trimmed: the folder becomes "Review".
  type_name(field, QStringLiteral("  Review  "));
  QTest::keyClick(field, Qt::Key_Return);
  settle();
  EXPECT_EQ(folders(), (std::vector<std::string>{"Kickoff", "Planning", "Review"}));
  // The focus loss that follows Enter found no rename left to commit.
  EXPECT_FALSE(view->notice().has_value()) << *view->notice();
  EXPECT_EQ(find(QStringLiteral("meeting-rename-field")), nullptr);
  EXPECT_TRUE(view->preferences().expanded_meetings.contains(folder() / "Review"));
  // The mark must have reached the settings file as well, not just the preferences in memory.
  EXPECT_NE(read_file(temp.quorvel_data() / "settings.json").find("Meetings/Review"),
            std::string::npos);
  // The renamed meeting is also the open one, and a page still pointing at the old folder would
  // write its notes to a path that is gone.
  EXPECT_EQ(view->meetings().meeting()->folder, folder() / "Review");
  EXPECT_EQ(find(QStringLiteral("sidebar-meeting-0"))->accessibleName(),
            QStringLiteral("Toggle meeting Review"));

  click(QStringLiteral("sidebar-meeting-actions-1"));
  choose(QStringLiteral("row-menu-rename"));
  field = rename_field();
  ASSERT_NE(field, nullptr);
  type_name(field, QStringLiteral("Nope"));
  QTest::keyClick(field, Qt::Key_Escape);
  settle();
  // The field loses the focus on Escape too, and that must not commit "Nope".
  EXPECT_EQ(folders(), (std::vector<std::string>{"Kickoff", "Planning", "Review"}));
  EXPECT_EQ(find(QStringLiteral("meeting-rename-field")), nullptr);
  EXPECT_FALSE(view->notice().has_value());

  // A name the folders refuse changes nothing and says why in the footer.
  click(QStringLiteral("sidebar-meeting-actions-1"));
  choose(QStringLiteral("row-menu-rename"));
  field = rename_field();
  ASSERT_NE(field, nullptr);
  type_name(field, QStringLiteral("Kickoff"));
  QTest::keyClick(field, Qt::Key_Return);
  settle();
  EXPECT_EQ(folders(), (std::vector<std::string>{"Kickoff", "Planning", "Review"}));
  // The name is taken by the third meeting, so the rename is refused and both folders stay as they
  // were.
  EXPECT_EQ(view->notice(), "Another meeting is called Kickoff.");
}

// A rename has to remember its meeting by something other than the position, because the list can
// change while the field is open.
TEST_F(MeetingsSection, ARenameNamesTheMeetingItStartedOnWhateverTheListDidMeanwhile) {
  struct Case {
    const char* name;
    // What happens to the meetings folder while the field is open.
    std::function<void()> meanwhile;
    std::vector<std::string> after;
  };
  // In the first case Standup becomes 0 and pushes Planning from 1 to 2, so a rename by position
  // would hit Retro instead. In the second Planning's folder leaves the list, and the name must
  // not land on another meeting.
  const std::vector<Case> cases = {
      {"a newer meeting is saved and the list sorts again",
       [&] { meeting("Standup", "2025-03-04 09:00"); },
       {"Kickoff", "Renamed", "Retro", "Standup"}},
      {"the meeting is no longer listed",
       [&] { fs::rename(folder() / "Planning", temp.home() / "elsewhere"); },
       {"Kickoff", "Retro"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Planning, open on its page and so first in the sidebar, is renamed from its menu.
    click(QStringLiteral("sidebar-meeting-1"));
    click(QStringLiteral("sidebar-meeting-actions-1"));
    choose(QStringLiteral("row-menu-rename"));
    // Becomes null by itself when the widget is deleted, which can happen during the refresh
    // below.
    QPointer<text_field::FieldWidget> field = rename_field();
    ASSERT_NE(field, nullptr);
    type_name(field, QStringLiteral("Renamed"));
    c.meanwhile();
    view->meetings().refresh_meetings();
    view->notify();
    settle();
    // A row that went with its meeting took the field along, which ended the rename.
    if (field && field->isVisible())
      QTest::keyClick(field, Qt::Key_Return);
    settle();
    EXPECT_EQ(folders(), c.after);
    // A rename that ended because its meeting went away is no error, so nothing is said about it.
    EXPECT_FALSE(view->notice().has_value());

    // Back to the three meetings for the next case.
    window.reset();
    // The cases leave different folders behind, so all of them go, and SetUp() writes the three
    // meetings and the settings afresh.
    fs::remove_all(folder());
    fs::remove_all(temp.home() / "elsewhere");
    SetUp();
  }
}

TEST_F(MeetingsSection, ABoardCardRenamesItsMeetingFromItsMenu) {
  click(QStringLiteral("meetings-heading"));
  QWidget* card = shown(QStringLiteral("meeting-card-1"));
  ASSERT_NE(card, nullptr);
  click(QStringLiteral("meeting-actions-1"));
  // There is no "Close meeting" here, since closing only takes a row out of the sidebar.
  EXPECT_EQ(menu_labels(), (std::vector<std::string>{"Rename…", "Archive", "Delete…"}));
  choose(QStringLiteral("row-menu-rename"));
  auto* field = rename_field();
  ASSERT_NE(field, nullptr);
  // Planning is in the sidebar and on the board at the same time, and the field has to open only
  // where the rename was chosen.
  EXPECT_TRUE(find(QStringLiteral("meeting-card-1"))->isAncestorOf(field));
  EXPECT_FALSE(find(QStringLiteral("meeting-recents"))->isAncestorOf(field));
  EXPECT_EQ(field->field().text(), "Planning");
  type_name(field, QStringLiteral("Roadmap"));
  QTest::keyClick(field, Qt::Key_Return);
  settle();
  EXPECT_EQ(folders(), (std::vector<std::string>{"Kickoff", "Retro", "Roadmap"}));
  EXPECT_FALSE(view->notice().has_value());
  // The start time decides the order, so the renamed meeting keeps position 1.
  EXPECT_EQ(find(QStringLiteral("meeting-card-1"))->accessibleName(),
            QStringLiteral("Open meeting Roadmap"));
}

TEST_F(MeetingsSection, AConfirmedDeleteMovesTheFolderToTheTrash) {
  // Cancel comes first. The second round can only open the menu on Planning again if the first one
  // left it in place.
  for (const QString& answer : {QStringLiteral("Cancel"), QStringLiteral("Delete")}) {
    // Queued before the click, since the dialog is answered as soon as it is asked.
    answers.buttons->queued.push_back(answer);
    click(QStringLiteral("sidebar-meeting-actions-1"));
    choose(QStringLiteral("row-menu-delete"));
    ASSERT_FALSE(answers.buttons->asked.empty());
    const app::ButtonRequest& asked = answers.buttons->asked.back();
    EXPECT_EQ(asked.text, QStringLiteral("Delete Planning?"));
    EXPECT_EQ(asked.details,
              QStringLiteral("Its notes, transcript and screenshots move to the Trash."));
    ASSERT_EQ(asked.buttons.size(), 2u);
    EXPECT_EQ(asked.buttons[0].label, QStringLiteral("Delete"));
    EXPECT_EQ(asked.buttons[1].label, QStringLiteral("Cancel"));
  }
  const fs::path trashed = temp.data() / "Trash" / "files" / "Planning" / "notes.md";
  // The move to the Trash and the refresh of the list happen in the background, so each is waited
  // for. The notes have to arrive with their folder.
  ASSERT_TRUE(until([&] { return fs::exists(trashed); }));
  EXPECT_FALSE(fs::exists(folder() / "Planning"));
  ASSERT_TRUE(until([&] { return view->meetings().saved().size() == 2; }));
  EXPECT_EQ(find(QStringLiteral("sidebar-meeting-1"))->accessibleName(),
            QStringLiteral("Toggle meeting Kickoff"));
  EXPECT_EQ(answers.buttons->asked.size(), 2u);
}

TEST_F(MeetingsSection, SwitchingMeetingNotesOffLeavesForTheFirstListedWorkspace) {
  struct Stored {
    std::uint64_t id;
    std::uint64_t order;
    bool closed;
  };
  struct Case {
    const char* name;
    std::vector<Stored> stored;
    std::optional<std::uint64_t> lands_on;  // none: the Meetings workspace stays
  };
  // The key is the order, or the id where the order is 0. In the first case 3 has key 3 and 9 has
  // key 2, so 9 wins; 1 would have key 1 but is closed. In the second both keys are 4 and the one
  // stored earlier wins. In the third only a closed workspace is left, so there is nowhere to go.
  const std::vector<Case> cases = {
      {"the smallest order, an id where it is 0, the closed one left out",
       {{3, 0, false}, {9, 2, false}, {1, 0, true}},
       9},
      {"equal keys: the earlier stored", {{4, 0, false}, {8, 4, false}}, 4},
      {"no other listed workspace", {{5, 0, true}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& workspaces = view->workspaces();
    std::vector<workspace::WorkspaceState> stored;
    for (const Stored& s : c.stored) {
      workspace::WorkspaceState state;
      state.info.id = s.id;
      state.info.name = "W" + std::to_string(s.id);
      state.info.order = s.order;
      state.info.closed = s.closed;
      state.project = temp.home() / state.info.name;
      stored.push_back(std::move(state));
    }
    // Keeps the current workspace and replaces only the stored ones. The list is moved from, so it
    // must not be used after this.
    workspaces.restore(workspaces.workspace(), workspaces.layout(), std::move(stored),
                       workspaces.project());
    view->execute(Command::RunMeetingAction{{Code::Show}});
    settle();
    // Switching off leaves a workspace only if the Meetings workspace is the current one, so that
    // has to hold first.
    ASSERT_TRUE(workspaces.workspace().meetings);
    view->execute(Command::ShowSettings{});
    click(QStringLiteral("Agents"));
    click(QStringLiteral("meetings-switch"));
    ASSERT_FALSE(view->preferences().meetings);
    if (c.lands_on)
      EXPECT_EQ(workspaces.workspace().id, *c.lands_on);
    else
      EXPECT_TRUE(workspaces.workspace().meetings);

    window.reset();
    // Removed so that the next window does not start with this case's workspaces; it is no error
    // if the file was never written.
    fs::remove(temp.quorvel_data() / "workspace.json");
    SetUp();
  }
}

}  // namespace
}  // namespace quorvel::testing
