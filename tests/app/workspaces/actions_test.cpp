/*
 * Drives the workspace actions through the real view, by clicks, keys and commands, and checks the
 * state in memory, the widgets and the saved workspace. Questions to the user are answered from
 * the queues in answers; with nothing queued, the real Qt dialog opens and the test works it like
 * a user. Answers arrive later than the command that asked, so a test queues an answer, runs the
 * command and settles before it looks. The Switching tests share a prepared set of three
 * workspaces whose ids and archived chats are chosen to expose mix-ups between them.
 */
#include <QAbstractItemView>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "app/chat/hub.h"
#include "app/chat/live_chat.h"
#include "app/workspaces/stage.h"
#include "app/workspaces/workspaces.h"
#include "support/screenshot.h"
#include "theme/palette.h"
#include "ui/text_field/field_widget.h"
#include "ui/widgets/color.h"
#include "ui/widgets/control.h"

namespace quorvel::testing {
namespace {

using app::Command;
using app::Quorvel;

// Finds an open dialog by object name among the application's windows, for dialogs that are not
// looked up inside the view. Hidden ones are passed over, since a closed dialog can live on for a
// while. Gives null when none matches.
template <typename T>
T* top_level(const QString& id) {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* found = qobject_cast<T*>(widget);
        found && widget->objectName() == id && widget->isVisible())
      return found;
  return nullptr;
}

class Actions : public WorkspaceView {
 protected:
  // Looked up at each call, because closing and reopening the dialog may replace the widget.
  text_field::FieldWidget* name_field() {
    return find<text_field::FieldWidget>(QStringLiteral("workspace-name"));
  }
  bool can_create() {
    return find<widgets::Control>(QStringLiteral("create-workspace"))->active_enabled();
  }
  // A hidden label counts as no error, whatever text it still holds.
  std::string error_line() {
    auto* error = find<QLabel>(QStringLiteral("workspace-error"));
    return error->isVisibleTo(view) ? error->text().toStdString() : std::string();
  }
};

TEST_F(Actions, CreateAWorkspaceThroughTheDialog) {
  const std::filesystem::path folder = temp.home() / "src" / "app";
  std::filesystem::create_directories(folder);
  open();
  click(find(QStringLiteral("new-workspace")));
  ASSERT_TRUE(view->workspaces().workspace_editor());
  EXPECT_EQ(QApplication::focusWidget(), name_field());
  EXPECT_FALSE(can_create());

  // A name of 81 characters: the button stays off, Enter says why, typing clears it.
  QTest::keyClicks(name_field(), QString(81, QLatin1Char('n')));
  settle();
  EXPECT_FALSE(can_create());
  QTest::keyClick(name_field(), Qt::Key_Return);
  settle();
  EXPECT_EQ(error_line(), "Use a name with 80 characters or fewer.");
  // Emptied first, so that the letter typed next is a valid name by itself.
  name_field()->field().set_value("");
  QTest::keyClick(name_field(), Qt::Key_A);
  settle();
  EXPECT_EQ(error_line(), "");
  // Leaves the name empty again, which the folder step below needs: a typed name would be kept.
  QTest::keyClick(name_field(), Qt::Key_Backspace);

  // The folder through Qt's own picker; the empty name takes the folder's.
  click(find(QStringLiteral("workspace-folder")));
  EXPECT_TRUE(view->workspaces().workspace_editor()->picking);
  auto* picker = top_level<QFileDialog>(QStringLiteral("workspace-folder-prompt"));
  ASSERT_NE(picker, nullptr);
  // A native dialog would have no Qt children to find by name, type into or compare colours with.
  EXPECT_TRUE(picker->testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_EQ(picker->windowTitle(), QStringLiteral("Choose workspace folder"));
  save_screenshot(window.get(), "workspace-dialog");
  {
    // Qt's picker in the theme's colours, down to its folder list, not Qt's light default.
    const QPalette themed = widgets::dialog_palette(theme::palette(view->frame_palette().first));
    EXPECT_LT(themed.color(QPalette::Window).lightness(), 100);  // a dark theme
    EXPECT_EQ(picker->palette().color(QPalette::Window), themed.color(QPalette::Window));
    EXPECT_EQ(picker->palette().color(QPalette::ButtonText), themed.color(QPalette::ButtonText));
    auto* list = picker->findChild<QAbstractItemView*>(QStringLiteral("listView"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->palette().color(QPalette::Base), themed.color(QPalette::Base));
    EXPECT_EQ(list->palette().color(QPalette::Text), themed.color(QPalette::Text));
    picker->resize(640, 420);
    save_screenshot(picker, "workspace-folder-prompt");
    // Reads a painted pixel near the lower left corner, because a palette that is set does not
    // prove that it is used for painting.
    EXPECT_TRUE(colour_near(colour_at(picker, QPoint(4, picker->height() - 4)),
                            themed.color(QPalette::Window)));
  }
  EXPECT_TRUE(picker->isVisible());
  {
    // Without a folder the create button is dimmed, not in the accent.
    QWidget* create = find(QStringLiteral("create-workspace"));
    // Sampled near the left edge, away from the label in the middle; the same point is read again
    // once the dialog is ready.
    EXPECT_FALSE(colour_near(colour_at(create, QPoint(12, create->height() / 2)),
                             widgets::qcolor(theme::palette(theme::Theme::Dark).accent), 12));
  }
  // Into the parent folder, type the folder's name, press Enter.
  picker->setDirectory(QString::fromStdString(folder.parent_path().string()));
  auto* typed = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(typed, nullptr);
  // The picker stands in src, so the relative name app leads to src/app.
  QTest::keyClicks(typed, QStringLiteral("app"));
  QTest::keyClick(typed, Qt::Key_Return);
  settle();
  EXPECT_FALSE(view->workspaces().workspace_editor()->picking);
  EXPECT_EQ(name_field()->field().text(), "app");
  // The button keeps naming its action to assistive tools even with a folder chosen.
  EXPECT_EQ(find<widgets::Control>(QStringLiteral("workspace-folder"))->accessibleName(),
            QStringLiteral("Choose project folder"));
  EXPECT_TRUE(can_create());

  click(find(QStringLiteral("Claude")));
  // Compared by place in the provider list; the saved agent is checked by name further down.
  EXPECT_EQ(view->workspaces().workspace_editor()->agent, agent::kProviders[2]);
  EXPECT_FALSE(find(QStringLiteral("workspace-agent-note"))->isVisibleTo(view));
  save_screenshot(window.get(), "workspace-dialog-filled");
  {
    // Ready: the create button in the accent, the folder's name written in the name field.
    QWidget* create = find(QStringLiteral("create-workspace"));
    EXPECT_TRUE(colour_near(colour_at(create, QPoint(12, create->height() / 2)),
                            widgets::qcolor(theme::palette(theme::Theme::Dark).accent)));
    QWidget* name = name_field();
    // The short name does not reach the right end of the field, so the colour there is the
    // background, and the left part must show something painted over it.
    EXPECT_TRUE(paints_over(name, colour_at(name, QPoint(name->width() - 8, name->height() / 2)),
                            QRect(6, 4, 40, name->height() - 8)));
  }
  click(find(QStringLiteral("create-workspace")));
  // The editor is gone as soon as the click is handled; its layer is looked at after settling.
  EXPECT_FALSE(view->workspaces().workspace_editor());
  settle();
  EXPECT_FALSE(view->frame_layer(app::Layer::Workspace)->isVisible());

  // workspace.json holds it, with its first agent working in the folder; the empty workspace
  // it replaced is gone.
  const workspace::Workspace file = saved();
  EXPECT_EQ(file.info.name, "app");
  EXPECT_EQ(file.info.id, 2u);
  EXPECT_EQ(file.project, folder);
  EXPECT_TRUE(file.inactive.empty());
  // The new layout is a single pane, so the root can be read as one, and its shown tab is the
  // first agent.
  const layout::Tab* tab = file.layout.root.as_pane()->shown();
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->kind, layout::ViewKind::Agent);
  // Agents are stored under the id of their tab.
  ASSERT_TRUE(file.agents.contains(tab->id));
  EXPECT_EQ(file.agents.at(tab->id).provider, agent::Provider::Claude);
  EXPECT_EQ(file.agents.at(tab->id).session.cwd, folder);
  EXPECT_EQ(view->workspaces().sidebar().last_provider, agent::Provider::Claude);
  EXPECT_TRUE(find(QStringLiteral("workspace-group-2"))->isVisibleTo(view));

  // A second one keeps the first, stored after the others, its ids continuing.
  const std::uint64_t counter = view->workspaces().layout().next_id;
  view->execute(Command::NewWorkspace{});
  settle();
  name_field()->field().set_value("second");
  // Set directly, without the picker, which was covered above.
  view->workspaces().workspace_editor()->folder = folder;
  view->execute(Command::CreateWorkspace{});
  settle();
  EXPECT_EQ(view->workspaces().workspace().id, 3u);
  ASSERT_EQ(view->workspaces().inactive_workspaces().size(), 1u);
  EXPECT_EQ(view->workspaces().inactive_workspaces()[0].info.name, "app");
  // The new pane takes the next id of the workspace before it, so ids do not repeat between the
  // two.
  EXPECT_EQ(view->workspaces().layout().active_pane, counter);
  // No provider was picked this time, and the one remembered from the first workspace is not used
  // by itself, so there is no tab.
  EXPECT_FALSE(view->active_tab());  // "Add later"
}

TEST_F(Actions, FolderAnswersAndTheirErrors) {
  open();
  const std::filesystem::path folder = temp.home() / "kept";
  std::filesystem::create_directories(folder);
  view->execute(Command::NewWorkspace{});
  settle();
  // A name is in place before any folder arrives, so each case can show that the folder's name
  // does not overwrite it.
  name_field()->field().set_value("typed");
  struct Case {
    const char* name;
    Quorvel::FolderAnswer answer;
    std::string error;
    std::optional<std::filesystem::path> folder;
  };
  using Kind = Quorvel::FolderAnswer::Kind;
  // The cases run in this order on one open dialog, and each starts with the folder and error the
  // case before left. That is how the third, an answer of None, can show that both stay.
  const std::vector<Case> cases{
      {"one folder, the typed name kept", {Kind::Folders, {folder}, ""}, "", folder},
      {"the picker fails",
       {Kind::Error, {}, "no portal"},
       "Could not open folder: no portal",
       folder},
      {"cancelled: the earlier folder and error stay",
       {Kind::None, {}, ""},
       "Could not open folder: no portal",
       folder},
      {"the picker went away",
       {Kind::Cancelled, {}, "window closed"},
       "Folder picker closed: window closed",
       folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Queued before the command, since the command is what asks for it.
    answers.folders->queued.push_back(c.answer);
    view->execute(Command::ChooseWorkspaceFolder{});
    // While the pick runs, Enter does nothing.
    QTest::keyClick(name_field(), Qt::Key_Return);
    // From the second case on, name and folder are both set, so an Enter that got through would
    // create the workspace and close the dialog.
    EXPECT_TRUE(view->workspaces().workspace_editor());
    settle();
    EXPECT_EQ(view->workspaces().workspace_editor()->error.value_or(""), c.error);
    EXPECT_EQ(view->workspaces().workspace_editor()->folder, c.folder);
    EXPECT_EQ(name_field()->field().text(), "typed");
  }

  // An answer for a dialog that was replaced meanwhile is dropped.
  answers.folders->queued.push_back({Kind::Folders, {temp.home()}, ""});
  view->execute(Command::ChooseWorkspaceFolder{});
  // The dialog is replaced before settle delivers the answer, so the answer meets an editor that
  // never asked for it.
  view->workspaces().close_workspace_editor();
  view->workspaces().open_workspace_editor();
  settle();
  EXPECT_FALSE(view->workspaces().workspace_editor()->folder);

  // A folder deleted before "Create workspace" is refused.
  const std::filesystem::path gone = temp.home() / "gone";
  std::filesystem::create_directories(gone);
  // The path is set while the folder exists and removed afterwards, so the check has to happen at
  // creation and not when the folder is chosen.
  view->workspaces().workspace_editor()->folder = gone;
  name_field()->field().set_value("x");
  std::filesystem::remove(gone);
  view->execute(Command::CreateWorkspace{});
  settle();
  EXPECT_EQ(error_line(), "Choose an existing project folder.");

  // Escape in the name field closes the dialog.
  QTest::keyClick(name_field(), Qt::Key_Escape);
  settle();
  EXPECT_FALSE(view->workspaces().workspace_editor());
}

// A, B and C: A active with a chat, B and C stored; a retired chat kept with an id beyond all
// layouts.
class Switching : public WorkspaceView {
 protected:
  // Everything is written before open, so the view starts from it as from an earlier session.
  void SetUp() override {
    Prepared p;
    p.info.id = 1;
    p.info.name = "A";
    p.layout.root.as_pane()->tabs = {agent_tab(2)};
    p.layout.next_id = 3;
    workspace::WorkspaceState b;
    b.info.id = 2;
    b.info.name = "B";
    b.layout.root = layout::Node(layout::Pane{10, {agent_tab(11)}, 0});
    b.layout.active_pane = 10;
    b.layout.next_id = 12;
    workspace::WorkspaceState c;
    c.info.id = 3;
    c.info.name = "C";
    // The front tab, index 0, is 21, whose chat is archived below. Selecting C therefore has to
    // move on to 22.
    c.layout.root = layout::Node(layout::Pane{20, {agent_tab(21), agent_tab(22)}, 0});
    c.layout.active_pane = 20;
    c.layout.next_id = 23;
    p.stored = {b, c};
    p.chats[2] = chat_record(agent::Provider::Codex, "a");
    p.chats[11] = chat_record(agent::Provider::Codex, "b");
    p.chats[21] = chat_record(agent::Provider::Codex, "archived");
    p.chats[21].archived = true;
    p.chats[22] = chat_record(agent::Provider::Codex, "c");
    // No layout has a tab 40, so counters taken from layouts alone would miss this id.
    p.chats[40] = chat_record(agent::Provider::Claude, "kept without a tab");
    write_workspace(p);
    open();
  }
  // Writes the active workspace's name and then the stored ones in order, such as "A [BC]".
  std::string names() {
    std::string out = view->workspaces().workspace().name + " [";
    for (const auto& s : view->workspaces().inactive_workspaces())
      out += s.info.name;
    return out + "]";
  }
};

TEST_F(Switching, SwitchKeepsTheStoredOrderAndIdsStayNew) {
  // A becomes a stored workspace and stands before C rather than at the end.
  view->workspaces().switch_workspace(2);
  EXPECT_EQ(names(), "B [AC]");
  // New ids pass every workspace and every chat, not only the two switched.
  EXPECT_EQ(view->workspaces().layout().next_id, 41u);
  view->workspaces().switch_workspace(1);
  EXPECT_EQ(names(), "A [BC]");
  view->execute(Command::NewTab{layout::ViewKind::Terminal});
  // A went back to being active with the raised counter: its own 3 is no longer used.
  EXPECT_EQ(view->active_tab()->id, 41u);
  // An unknown id changes neither the active workspace nor the order.
  view->workspaces().switch_workspace(99);
  EXPECT_EQ(names(), "A [BC]");
}

TEST_F(Switching, SelectingStepsAwayFromArchivedChats) {
  view->execute(Command::SelectWorkspace{3});
  EXPECT_EQ(view->workspaces().workspace().id, 3u);
  // The pane had 21 in front; its chat is archived, so the next tab was brought forward.
  EXPECT_EQ(view->active_tab()->id, 22u);
  EXPECT_FALSE(view->hub().workspace_page());

  // A pane whose every tab is archived parks it elsewhere, or opens the board.
  // The front chat went live when the hub synced: its live record is the one archived.
  agent::SavedChat archived = *view->hub().record(22);
  archived.archived = true;
  view->hub().insert_live(22, live_record(archived));
  // Brings 21 to the front again, so the selection has to look past it and finds 22 archived too.
  view->workspaces().layout().root.as_pane()->active = 0;
  // C is active already, so the test leaves it and comes back to have the selection made anew.
  view->execute(Command::SelectWorkspace{2});
  view->execute(Command::SelectWorkspace{3});
  ASSERT_TRUE(view->hub().workspace_page());
  EXPECT_EQ(view->hub().workspace_page()->workspace, 3u);
  EXPECT_EQ(view->hub().workspace_page()->kind, app::PageKind::Board);
}

TEST_F(Switching, CloseAndReopen) {
  view->execute(Command::SelectWorkspace{3});
  // Closing one of several switches to the open one with the smallest id, and closes its chats.
  view->execute(Command::CloseWorkspace{3});
  // Closing the workspace marks its open chats and leaves an archived one as it was.
  EXPECT_FALSE(view->hub().record(21)->closed);  // archived already
  EXPECT_TRUE(view->hub().record(22)->closed);
  // Both 1 and 2 are open, so 1 is chosen.
  EXPECT_EQ(view->workspaces().workspace().id, 1u);
  // With A active, the stored ones are B and C, so index 1 is C.
  EXPECT_TRUE(view->workspaces().inactive_workspaces()[1].info.closed);
  EXPECT_TRUE(view->workspaces().inactive_workspaces()[1].info.collapsed);
  settle();
  // A closed workspace also loses its group in the view.
  EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("workspace-group-3")));

  // An unknown id closes nothing.
  view->execute(Command::CloseWorkspace{99});
  EXPECT_FALSE(view->workspaces().workspace().closed);

  // The last open one stays active, closed and collapsed.
  view->execute(Command::CloseWorkspace{1});
  EXPECT_EQ(view->workspaces().workspace().id, 2u);
  view->execute(Command::CloseWorkspace{2});
  // With no open workspace left there is nothing to switch to, so B remains active in its closed
  // state.
  EXPECT_EQ(view->workspaces().workspace().id, 2u);
  EXPECT_TRUE(view->workspaces().workspace().closed);
  EXPECT_TRUE(view->workspaces().workspace().collapsed);
  settle();
  EXPECT_EQ(find<QLabel>(QStringLiteral("workspace-list-empty"))->text(),
            QStringLiteral("Create a workspace to get started."));

  // Reopening also makes C active and undoes both marks that closing set.
  view->execute(Command::ReopenWorkspace{3});
  EXPECT_EQ(view->workspaces().workspace().id, 3u);
  EXPECT_FALSE(view->workspaces().workspace().closed);
  EXPECT_FALSE(view->workspaces().workspace().collapsed);
  const workspace::Workspace file = saved();
  EXPECT_EQ(file.info.id, 3u);
  EXPECT_FALSE(file.info.closed);
}

TEST_F(Switching, DeleteAsksFirst) {
  // The queued text stands for the button pressed. Cancel comes first, to show that asking alone
  // deletes nothing.
  answers.buttons->queued.push_back(QStringLiteral("Cancel"));
  view->execute(Command::ConfirmDelete{1, 2});
  settle();
  EXPECT_TRUE(view->workspaces().layout().contains(2));
  answers.buttons->queued.push_back(QStringLiteral("Delete"));
  view->execute(Command::ConfirmDelete{1, 2});
  settle();
  EXPECT_FALSE(view->workspaces().layout().contains(2));

  // The real prompt, answered with its button.
  view->execute(Command::SelectWorkspace{3});
  view->execute(Command::ConfirmDelete{3, 22});
  settle();
  auto* prompt = top_level<QMessageBox>(QStringLiteral("delete-prompt"));
  ASSERT_NE(prompt, nullptr);
  // The c is the title of chat 22 from the setup.
  EXPECT_EQ(prompt->text(), QStringLiteral("Delete c?"));
  // The question is the text, not a title a narrow title bar would cut.
  EXPECT_EQ(prompt->windowTitle(), QStringLiteral("Quorvel"));
  {
    const QPalette themed = widgets::dialog_palette(theme::palette(view->frame_palette().first));
    EXPECT_EQ(prompt->palette().color(QPalette::Window), themed.color(QPalette::Window));
    auto* button = prompt->findChild<QPushButton*>(QStringLiteral("delete-prompt-cancel"));
    // The button's palette is compared as well as the prompt's, since a child widget can carry
    // colours of its own.
    EXPECT_EQ(button->palette().color(QPalette::Button), themed.color(QPalette::Button));
    EXPECT_EQ(button->palette().color(QPalette::ButtonText), themed.color(QPalette::ButtonText));
    save_screenshot(prompt, "delete-prompt");
    EXPECT_TRUE(colour_near(colour_at(prompt, QPoint(3, 3)), themed.color(QPalette::Window)));
  }
  EXPECT_EQ(prompt->informativeText(),
            QStringLiteral("Its conversation is removed from Quorvel. This can't be undone."));
  EXPECT_EQ(prompt->icon(), QMessageBox::Warning);
  // The deletion follows from the answer, so the layout is checked after settling.
  prompt->findChild<QPushButton*>(QStringLiteral("delete-prompt-delete"))->click();
  settle();
  EXPECT_FALSE(view->workspaces().layout().contains(22));
  // The tab must be gone from the saved workspace too, or it would return at the next start.
  EXPECT_FALSE(saved().layout.contains(22));
}

}  // namespace
}  // namespace quorvel::testing
