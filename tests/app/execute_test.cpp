/*
 * Runs single commands through the root view's execute and checks what they leave behind: the
 * calls in the recorder's log, a pending redraw, and the state of the workspaces, chat, search and
 * inspector parts. The usual path is to bring the view into a state directly, clear the log,
 * execute one command and compare. The log is compared as a whole list, so an extra, missing or
 * misplaced call fails a test. Later tests also go through real key presses, and through
 * command_for, which turns an action into a command without running it.
 */
#include <functional>

#include <gtest/gtest.h>
#include <QApplication>
#include <QTest>

#include "app/chat/column.h"
#include "app/chat/hub.h"
#include "app/chat/live_chat.h"
#include "app/onboarding/onboarding.h"
#include "app/profile/profile.h"
#include "app/recorder.h"
#include "app/search/search.h"
#include "app/terminals/terminals.h"
#include "app/workbench/workbench.h"
#include "app/workspace_info.h"
#include "app/workspaces/workspaces.h"
#include "markdown/find.h"
#include "preferences/preferences.h"
#include "shortcuts/shortcuts.h"
#include "ui/shortcuts/key_map.h"

namespace quorvel::testing {
namespace {

using app::Command;
using Calls = std::vector<std::string>;

// The profile's file, once a profile was saved.
bool profile_saved() {
  // The folder may be absent, so it is tested before it is dereferenced, and no folder counts as
  // not saved. Only the file's presence is checked, not its content.
  const auto folder = preferences::Preferences::folder();
  return folder && std::filesystem::exists(*folder / "profile.json");
}

// The two calls expected at the end of a command that ran to its finish. Tests append this list to
// a command's own calls or compare it alone, so its order matters.
const Calls kTail{"persist_workspace", "focus_active"};

// Adds tabs without a command. Going straight to the layout runs no tail, so a tab added this way
// gets no terminal or chat from it; tests that need one create it themselves.
class Execute : public RootView {
 protected:
  // Relies on the layout making the added tab the active one. The tab is returned by value, so its
  // id can still be used after the layout has changed or dropped the tab.
  layout::Tab add_tab(layout::ViewKind kind) {
    view->workspaces().layout().add(kind);
    return *view->active_tab();
  }
};

// Each row opens one dialog or guide and sends one command at it. A refusal shows as an empty log,
// but the redraw differs: the two dialogs refuse without one, while the guide asks for one even
// when it refuses.
TEST_F(Execute, GatesLetOnlyTheirOwnCommandsThrough) {
  // One row of the table. The calls must match exactly, and a row that gives no left function
  // accepts whatever state remains, since the default answers true.
  struct Case {
    const char* name;
    std::function<void(app::Quorvel&)> open;
    Command command;
    Calls calls;
    bool redraw;
    // What the command left behind, when it ran.
    std::function<bool(const app::Quorvel&)> left = [](const app::Quorvel&) { return true; };
  };
  const std::vector<Case> cases{
      {"workspace dialog refuses NewTab",
       [](app::Quorvel& v) { v.workspaces().open_workspace_editor(); },
       Command::NewTab{layout::ViewKind::Terminal},
       {},
       false},
      {"workspace dialog closes",
       [](app::Quorvel& v) { v.workspaces().open_workspace_editor(); },
       Command::CloseWorkspaceEditor{},
       {"focus_active"},
       true},
      {"profile dialog refuses ShowSettings",
       [](app::Quorvel& v) { v.profiles().open_profile(); },
       Command::ShowSettings{},
       {},
       false},
      {"profile dialog closes",
       [](app::Quorvel& v) {
         // All rows share one view and the loop's reset does not take a profile back, so this name
         // stays until the profile step row replaces it with an empty one.
         v.profiles().take_profile({"Ada", std::nullopt});
         v.profiles().open_profile();
       },
       Command::CloseProfile{},
       {"focus_active"},
       true,
       [](const app::Quorvel& v) { return !v.profiles().editor(); }},
      {"an inline profile editor gates nothing",
       [](app::Quorvel& v) { v.profiles().open_in_guide(); },
       Command::ToggleSidebar{},
       {"save_preferences", "persist_workspace", "focus_active"},
       true},
      {"guide refuses ShowSettings but redraws",
       [](app::Quorvel& v) { v.first_run().show_guide({}); },
       Command::ShowSettings{},
       {},
       true},
      {"guide runs its setup",
       [](app::Quorvel& v) {
         // The start's own setup ends first, so that only the command's can be running.
         ASSERT_TRUE(QTest::qWaitFor([&] { return !v.first_run().fennow_setup_running(); }));
         // With the earlier setup finished, the row's last check can look at the running flag
         // directly after the command, without waiting.
         v.first_run().show_guide({});
       },
       Command::SetupFennow{},
       {},
       true,
       [](const app::Quorvel& v) { return v.first_run().fennow_setup_running(); }},
      {"guide takes a profile save only on its profile step",
       [](app::Quorvel& v) { v.first_run().show_guide({}); },
       Command::SaveProfile{},
       {},
       true,
       [](const app::Quorvel&) { return !profile_saved(); }},
      {"guide on its profile step saves the profile and moves on",
       [](app::Quorvel& v) {
         // Replaces the name an earlier row left in the shared view, so the name to save comes
         // from the typing below. The guide is put on its profile step before the editor opens
         // inside it.
         v.profiles().take_profile({});
         v.first_run().show_guide(app::onboarding::Onboarding{app::onboarding::Step::Profile});
         v.profiles().open_in_guide();
         v.profiles().type_name("Ada");
       },
       Command::SaveProfile{},
       {},
       true,
       // The profile is stored in the background.
       [](const app::Quorvel& v) {
         // Polls while events run, until both effects are there: the guide has moved to Connect
         // and the file exists. A timeout makes the row fail. The step is read through the
         // onboarding value, so the guide must still be open.
         return QTest::qWaitFor([&] {
           return v.first_run().onboarding()->step == app::onboarding::Step::Connect &&
                  profile_saved();
         });
       }},
  };
  // The order inside the loop matters: undo the previous row, open this row's state, let it
  // settle, take the snapshots, and only then execute.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A refused command leaves its dialog open. The first row, for instance, ends with the
    // workspace dialog still up, and without these resets it would gate the rows after it.
    view->workspaces().close_workspace_editor();
    view->profiles().drop_editor();
    view->first_run().end_guide();
    make_present();
    c.open(*view);
    // Opening a dialog or guide may ask for a redraw itself. Settling first means that a redraw
    // pending after the command was asked for by the command.
    settle();
    // A copy, not a reference, so that the comparison below can notice a tab that a refused NewTab
    // added after all.
    const layout::Layout before = view->workspaces().layout();
    // Cleared last, after opening and settling, so calls made by the preparation are not counted
    // as the command's.
    log.calls.clear();
    view->execute(c.command);
    EXPECT_EQ(log.calls, c.calls);
    EXPECT_EQ(view->render_pending(), c.redraw);
    EXPECT_EQ(view->workspaces().layout(), before);
    // Comes after the other checks because it may wait and run events, which could draw the
    // pending frame or add calls to the log.
    EXPECT_TRUE(c.left(*view));
  }
}

// Prepares an open picker and an agent tab without a live chat, so that the tail's side effects
// can be seen beside its logged calls.
TEST_F(Execute, TailRunsInItsOrder) {
  make_present();
  const layout::Tab agent = add_tab(layout::ViewKind::Agent);
  view->hub().toggle_picker(app::Picker::Effort);
  view->execute(Command::NewTab{layout::ViewKind::Terminal});
  // The tail's first step gives the new tab its terminal, which the focus goes to.
  Calls with_terminal{"focus_active"};
  // The full list is focus_active, persist_workspace, focus_active: the first for the new
  // terminal, the other two from the tail.
  with_terminal.insert(with_terminal.end(), kTail.begin(), kTail.end());
  EXPECT_EQ(log.calls, with_terminal);
  EXPECT_EQ(view->active_tab()->kind, layout::ViewKind::Terminal);
  EXPECT_TRUE(view->terminals().session(view->active_tab()->id));
  EXPECT_FALSE(view->hub().open_picker());  // the tail closes the header picker
  EXPECT_TRUE(view->hub().chat(agent.id));  // and makes the agent tabs' chats live
  EXPECT_TRUE(view->render_pending());

  log.calls.clear();
  view->execute(Command::SetTheme{theme::Theme::Light});
  // A command that changes a preference saves it before the tail, giving save_preferences,
  // persist_workspace, focus_active.
  Calls with_preferences{"save_preferences"};
  with_preferences.insert(with_preferences.end(), kTail.begin(), kTail.end());
  EXPECT_EQ(log.calls, with_preferences);
}

// Leaves out make_present on purpose: with nothing but a settings tab, NewTab must ask for a
// workspace instead of adding the tab.
TEST_F(Execute, NewTabInAnEmptyWorkspaceOpensTheWorkspaceDialog) {
  add_tab(layout::ViewKind::Settings);  // a settings tab alone does not make it present
  log.calls.clear();
  view->execute(Command::NewTab{layout::ViewKind::Agent});
  EXPECT_TRUE(view->workspaces().workspace_editor());
  // Looked up without settling in between, so the dialog's widget must already exist when execute
  // returns.
  EXPECT_TRUE(view->frame_layer(app::Layer::Workspace)
                  ->findChild<QWidget*>(QStringLiteral("workspace-dialog")));
  // The one tab is the settings tab from above; the agent tab that was asked for has not been
  // added.
  EXPECT_EQ(view->workspaces().layout().active()->tabs.size(), 1u);
  // The dialog's own frame, not the tail's.
  EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "persist_workspace"), 0);
}

TEST_F(Execute, FontSizeIsClamped) {
  // The range is 11 to 20. A request for 30 is stored as 20, 5 as 11, and 16 lies inside and stays
  // as it is.
  for (auto [asked, stored] : std::vector<std::pair<int, int>>{{30, 20}, {5, 11}, {16, 16}}) {
    view->execute(Command::SetFontSize{static_cast<std::uint8_t>(asked)});
    EXPECT_EQ(view->preferences().font_size, stored) << asked;
  }
}

TEST_F(Execute, PickerToggledTwice) {
  view->execute(Command::TogglePicker{app::Picker::Effort});
  EXPECT_EQ(view->hub().open_picker(), app::Picker::Effort);
  EXPECT_TRUE(log.calls.empty());  // it only redraws
  view->execute(Command::TogglePicker{app::Picker::Effort});
  EXPECT_FALSE(view->hub().open_picker());
  // Toggling a second picker while another is open replaces it. Model and then ContextWindow
  // leaves ContextWindow open, not both and not none.
  view->execute(Command::TogglePicker{app::Picker::Model});
  view->execute(Command::TogglePicker{app::Picker::ContextWindow});
  EXPECT_EQ(view->hub().open_picker(), app::Picker::ContextWindow);
}

// The command selects the workspace and then toggles it. Stored as collapsed, workspace 2
// therefore ends up active and expanded.
TEST_F(Execute, SelectAndToggleExpandsACollapsedStoredWorkspace) {
  make_present();
  workspace::WorkspaceState stored;
  stored.info.id = 2;
  stored.info.collapsed = true;
  stored.layout = view->workspaces().layout().empty_after();
  store(stored);

  view->execute(Command::SelectAndToggleWorkspace{2});
  EXPECT_EQ(view->workspaces().workspace().id, 2u);
  EXPECT_FALSE(view->workspaces().workspace().collapsed);
  // Both inner commands ran the whole dispatcher, tail included.
  Calls expected(kTail.begin(), kTail.end());
  // Four calls in all: persist_workspace and focus_active for the selection, then the same pair
  // for the toggle.
  expected.insert(expected.end(), kTail.begin(), kTail.end());
  EXPECT_EQ(log.calls, expected);

  // Selecting the expanded active workspace the same way collapses it.
  view->execute(Command::SelectAndToggleWorkspace{2});
  // Now workspace 2 is active already, so the toggle half is what shows: collapsed goes from false
  // back to true.
  EXPECT_TRUE(view->workspaces().workspace().collapsed);
}

TEST_F(Execute, ToggleWorkspaceUnderAFilter) {
  // The flag is set directly on the info, so no command has run before the filter is switched on.
  edit_workspace_info(view->workspaces(), [](auto& info) { info.meetings = true; });
  view->execute(Command::SetSidebarFilter{app::workspaces::SidebarFilter::NeedsYou});
  EXPECT_EQ(timers->waiting(), 3u);  // the archive sweep, the update watch and the ticker
  // The Meetings workspace flips its own flag, any other toggles its filtered expansion.
  view->execute(Command::ToggleWorkspace{1});
  EXPECT_TRUE(view->workspaces().workspace().collapsed);
  EXPECT_TRUE(view->workspaces().sidebar().filter_collapsed.empty());
  edit_workspace_info(view->workspaces(), [](auto& info) { info.meetings = false; });
  view->execute(Command::ToggleWorkspace{1});
  // Still true from the Meetings toggle before. Had this toggle touched the workspace's own flag
  // it would now be false; instead the id 1 lands in the filter's set.
  EXPECT_TRUE(view->workspaces().workspace().collapsed);
  EXPECT_EQ(view->workspaces().sidebar().filter_collapsed, std::set<std::uint64_t>{1});

  // The ticker redraws every minute while the filter stays, and goes with it.
  settle();
  // Settling has drawn what was pending, so the redraw seen next comes from a step that fell due
  // within these 60 seconds.
  timers->advance(std::chrono::seconds(60));
  EXPECT_TRUE(view->render_pending());
  view->execute(Command::SetSidebarFilter{app::workspaces::SidebarFilter::All});
  // Going back to All also forgets which workspaces were collapsed under the filter.
  EXPECT_TRUE(view->workspaces().sidebar().filter_collapsed.empty());
  // One step fewer than the three counted while the filter was on.
  EXPECT_EQ(timers->waiting(), 2u);
}

// Opens a search, a row menu, a page and an add-agent menu at once, then checks which of them each
// command leaves open. The row menu has no column in the table because every row expects it
// closed.
TEST_F(Execute, TransientUiClosesByCommand) {
  make_present();
  struct Case {
    Command command;
    bool search_stays;
    bool page_stays;
    bool menu_stays;
  };
  const std::vector<Case> cases{
      {Command::NewTab{layout::ViewKind::Terminal}, false, false, false},
      {Command::ToggleSidebar{}, false, true, false},
      {Command::ShowSearch{}, true, true, false},
      {Command::ToggleAddAgentMenu{1}, false, true, true},
      {Command::SelectWorkspace{1}, false, false, false},
  };
  // Each row opens everything again. The two menus are toggled open, which works because no row
  // leaves the same menu open: a leftover one would be closed by the toggle instead.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(app::name(c.command.kind())));
    view->finder().open_search(std::nullopt);
    view->workspaces().toggle_row_menu(99, app::workspaces::MenuKind::Tab);
    view->hub().open_workspace_page(view->workspaces().workspace().id, app::PageKind::Board);
    // Opened for workspace 2, while the row that keeps the menu toggles workspace 1. The menu then
    // moves to the other workspace; toggling 2 would have closed it.
    view->workspaces().toggle_add_agent_menu(2);
    view->execute(c.command);
    EXPECT_EQ(view->finder().search().has_value(), c.search_stays);
    EXPECT_FALSE(view->workspaces().row_menu());
    EXPECT_EQ(view->hub().workspace_page().has_value(), c.page_stays);
    EXPECT_EQ(view->workspaces().add_agent_menu().has_value(), c.menu_stays);
  }
}

// Covers three outcomes of closing a tab: refused, done at once, and put off until the terminal
// has ended.
TEST_F(Execute, ClosePaneTab) {
  make_present();
  const layout::Tab agent = add_tab(layout::ViewKind::Agent);
  const std::uint64_t pane = view->workspaces().layout().active_pane;
  // An orchestrator keeps its tab while it has workers.
  agent::SavedChat worker;
  worker.worker = orchestration::Worker{agent.id};
  // The worker points at the agent tab as its orchestrator. It is stored under an id 100 higher,
  // to keep it apart from the tab's own chat.
  view->hub().insert_saved(agent.id + 100, worker);
  log.calls.clear();
  // A refused close runs no tail either, so the log stays empty.
  view->execute(Command::ClosePaneTab{pane, agent.id});
  EXPECT_TRUE(log.calls.empty());
  EXPECT_TRUE(view->workspaces().layout().contains(agent.id));

  const layout::Tab alone = add_tab(layout::ViewKind::Agent);
  log.calls.clear();
  view->execute(Command::ClosePaneTab{pane, alone.id});
  Calls expected;
  // This tab has no workers, so it goes at once and the tail is all that is logged.
  expected.insert(expected.end(), kTail.begin(), kTail.end());
  EXPECT_EQ(log.calls, expected);
  EXPECT_FALSE(view->workspaces().layout().contains(alone.id));

  // A terminal tab with a terminal waits for its runtime terminal to close.
  const layout::Tab terminal = add_tab(layout::ViewKind::Terminal);
  // The tab was added past the dispatcher, so no tail has given it a session yet. Without one,
  // this would not test the waiting close.
  view->terminals().sync_terminals();
  terminal::Session* session = view->terminals().session(terminal.id);
  ASSERT_NE(session, nullptr);
  view->execute(Command::ClosePaneTab{pane, terminal.id});
  // The command only asks the session to end; the tab is still in the layout when execute returns.
  EXPECT_TRUE(session->kill_requested());
  EXPECT_TRUE(view->workspaces().layout().contains(terminal.id));
}

TEST_F(Execute, SettingsTabReturnsToTheTabItReplaced) {
  make_present();
  const layout::Tab first = add_tab(layout::ViewKind::Terminal);
  add_tab(layout::ViewKind::Agent);
  // Shows the terminal at index 0 although the agent tab was added last. Coming back to it proves
  // that the tab shown before the settings is remembered, not the newest one.
  view->execute(Command::SelectPaneTab{view->workspaces().layout().active_pane, 0});
  view->execute(Command::ShowSettings{});
  EXPECT_EQ(view->active_tab()->kind, layout::ViewKind::Settings);
  view->execute(Command::CloseSettingsTab{});
  EXPECT_EQ(view->active_tab()->id, first.id);
  // The remembered tab is used up by the return.
  EXPECT_FALSE(view->workspaces().return_tab());
}

TEST_F(Execute, DecisionsAndTheirPostAction) {
  make_present();
  const layout::Tab agent = add_tab(layout::ViewKind::Agent);
  log.calls.clear();
  // The tab has no decision waiting, so the command stops before the tail but still asks for a
  // redraw.
  view->execute(Command::OpenDecision{agent.id});  // answered already
  EXPECT_TRUE(log.calls.empty());
  EXPECT_TRUE(view->render_pending());

  // A plan waiting for approval, in a coordinator whose last message the agent never confirmed.
  agent::SavedChat coordinator;
  coordinator.orchestrator = orchestration::Orchestrator{};
  coordinator.orchestrator->goal = "the docs";
  coordinator.orchestrator->tasks.emplace_back();
  coordinator.session.pending_user_id = "quorvel-1-a";
  // Stored under the agent tab's own id, which ties the waiting plan to that tab.
  view->hub().insert_saved(agent.id, coordinator);
  view->execute(Command::SetSidebarFilter{app::workspaces::SidebarFilter::NeedsYou});
  view->execute(Command::ToggleWorkspace{view->workspaces().workspace().id});
  // Makes sure the workspace really is collapsed under the filter; otherwise the later check that
  // the set is empty would prove nothing.
  ASSERT_FALSE(view->workspaces().sidebar().filter_collapsed.empty());
  add_tab(layout::ViewKind::Terminal);  // the decision's tab is not the shown one
  // One command has to open the Tasks panel, expand the workspace under the filter and bring the
  // agent tab to the front.
  view->execute(Command::OpenDecision{agent.id});
  EXPECT_EQ(view->workbench().inspector().panel, app::Panel::Tasks);
  EXPECT_TRUE(view->workspaces().sidebar().filter_collapsed.empty());
  EXPECT_EQ(view->active_tab()->id, agent.id);
  // The composer is revealed, with the keyboard, once the update is over and its column exists.
  EXPECT_FALSE(view->hub().columns().composer_widget(agent.id));
  settle();
  QWidget* composer = view->hub().columns().composer_widget(agent.id);
  ASSERT_TRUE(composer);
  EXPECT_TRUE(composer->hasFocus());
}

TEST_F(Execute, SearchHitOpensItsChatAtTheMessageWithItsGroupOpen) {
  make_present();
  const layout::Tab agent = add_tab(layout::ViewKind::Agent);
  // A chat that moved from Codex to Claude, its hit inside Claude's activity run.
  agent::SavedChat saved;
  saved.provider = agent::Provider::Claude;
  saved.switches = {{agent::Provider::Codex, agent::Provider::Claude, "c1", 0}};
  saved.conversations[agent::Provider::Codex].transcript = {
      {.id = "c1", .kind = "userMessage", .text = "an older needle"}};
  saved.session.transcript = {{.id = "u1", .kind = "userMessage", .text = "look"},
                              {.id = "r1", .kind = "reasoning", .text = "thinking"},
                              {.id = "r2", .kind = "commandExecution", .text = "a Needle here"}};
  view->hub().insert_live(agent.id, live_record(saved));
  add_tab(layout::ViewKind::Terminal);  // the chat is not the shown tab

  view->finder().open_search(std::nullopt);
  text_field::TextField& field = *view->finder().search()->field;
  field.replace(0, 0, "needle");
  // The search runs as a job, and the hits and their serial are read only once it is gone.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view->finder().search()->messages.job; }));
  const std::uint64_t shown = view->finder().search()->messages.shown;
  // One hit is in the Codex conversation and one in Claude's, where "Needle" matches despite its
  // capital. The words "look" and "thinking" do not match.
  ASSERT_EQ(view->finder().search()->messages.hits.size(), 2u);

  // A hit is named by its list's serial and its index. With a serial one too low the command must
  // do nothing, so the search stays open and nothing is highlighted.
  view->execute(Command::OpenSearchHit{shown - 1, 0});  // an older result list
  EXPECT_TRUE(view->finder().search());
  EXPECT_FALSE(view->hub().highlight());

  log.calls.clear();
  view->execute(Command::OpenSearchHit{shown, 0});
  EXPECT_FALSE(view->finder().search());
  EXPECT_EQ(view->active_tab()->id, agent.id);
  ASSERT_TRUE(view->hub().highlight());
  EXPECT_EQ(view->hub().highlight()->generation, 0u);
  EXPECT_TRUE(view->hub().highlight()->scroll);
  EXPECT_EQ(view->hub().highlight()->target.item, "r2");
  EXPECT_EQ(view->hub().highlight()->target.provider, agent::Provider::Claude);
  EXPECT_EQ(view->hub().highlight()->query->matches("NEEDLE needle").size(), 2u);
  // The group is named after the first item of its run, r1, though the hit is r2. Both the group
  // and the hit's own item must be open for the text to show.
  EXPECT_EQ(view->hub().chat(agent.id)->expanded,
            (std::set<std::string>{"activity-group-r1", "activity-item-r2"}));
  EXPECT_EQ(log.calls, kTail);

  // The earlier provider's message keeps its provider, and the next request its serial.
  view->finder().open_search(std::nullopt);
  view->finder().search()->field->replace(0, 0, "older");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view->finder().search()->messages.job; }));
  // The serial is read again, as this is a new search with its own result list.
  view->execute(Command::OpenSearchHit{view->finder().search()->messages.shown, 0});
  EXPECT_EQ(view->hub().highlight()->target.provider, agent::Provider::Codex);
  EXPECT_EQ(view->hub().highlight()->generation, 1u);
}

TEST_F(Execute, TheKeysOpenTheSearchAndEnterOpensAHit) {
  make_present();
  const layout::Tab agent = add_tab(layout::ViewKind::Agent);
  agent::SavedChat saved;
  saved.session.transcript = {{.id = "u1", .kind = "userMessage", .text = "find the needle"}};
  view->hub().insert_live(agent.id, live_record(saved));
  add_tab(layout::ViewKind::Terminal);
  // Sends the window's shortcuts to the view's on_action, so the key presses below take the way
  // from key to action to command.
  shortcuts::install(window.get(), [v = view](shortcuts::Action action) { v->on_action(action); });
  QApplication::setActiveWindow(window.get());
  settle();
  // Looks the widget up by name on each call, since a redraw may create or remove it. Both a
  // missing and a hidden widget give null.
  const auto shown = [&](const char* id) {
    auto* widget = view->findChild<QWidget*>(QString::fromLatin1(id));
    return widget && widget->isVisible() ? widget : nullptr;
  };

  // Find in chat has no chat on a terminal.
  QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
  settle();
  EXPECT_FALSE(view->finder().search());

  QTest::keyClick(window.get(), Qt::Key_K, Qt::ControlModifier);
  settle();
  ASSERT_TRUE(shown("search-dialog"));
  ASSERT_TRUE(shown("search-field"));
  EXPECT_TRUE(shown("search-field")->hasFocus());
  QTest::keyClicks(shown("search-field"), QStringLiteral("needle"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view->finder().search()->messages.job; }));
  // The job's end only brings the hits; settling lets the result rows be drawn before they are
  // looked up.
  settle();
  ASSERT_TRUE(shown("search-result-0"));
  EXPECT_EQ(shown("search-result-0")->accessibleName(), QStringLiteral("find the needle"));
  // No row is picked first, so Return in the field opens the one hit there is.
  QTest::keyClick(shown("search-field"), Qt::Key_Return);
  settle();
  EXPECT_FALSE(view->finder().search());
  EXPECT_FALSE(shown("search-dialog"));
  EXPECT_EQ(view->active_tab()->id, agent.id);
  ASSERT_TRUE(view->hub().highlight());
  EXPECT_EQ(view->hub().highlight()->target.item, "u1");
}

// Toggling the panel that is shown hides it, and toggling from Hidden shows the one asked for.
TEST_F(Execute, InspectorViewToggles) {
  view->execute(Command::ToggleInspectorView{app::Panel::Files});
  EXPECT_EQ(view->workbench().inspector().panel, app::Panel::Files);
  view->execute(Command::ToggleInspectorView{app::Panel::Files});
  EXPECT_EQ(view->workbench().inspector().panel, app::Panel::Hidden);
  view->execute(Command::ToggleInspectorView{app::Panel::Tasks});
  EXPECT_EQ(view->workbench().inspector().panel, app::Panel::Tasks);
}

// Nothing is executed here, so the state piles up and each step adds something that must win over
// what was there before: a terminal tab, an agent tab, documents, and a page.
TEST_F(Execute, CloseTabClosesTheInnermostThing) {
  using shortcuts::Action;
  EXPECT_FALSE(view->command_for(Action::CloseTab));  // a pane without tabs
  make_present();
  const layout::Tab terminal = add_tab(layout::ViewKind::Terminal);
  EXPECT_EQ(view->command_for(Action::CloseTab),
            Command(Command::ClosePaneTab{view->workspaces().layout().active_pane, terminal.id}));
  const layout::Tab agent = add_tab(layout::ViewKind::Agent);
  EXPECT_EQ(view->command_for(Action::CloseTab), Command(Command::CloseAgentSession{agent.id}));
  for (const char* path : {"a.txt", "b.txt", "c.txt"})
    view->workbench().open_document(path, std::nullopt);
  // The last of the three documents opened, c.txt, is the selected one, at index 2 counting from
  // zero.
  EXPECT_EQ(view->command_for(Action::CloseTab), Command(Command::CloseDocument{2}));
  view->hub().open_workspace_page(view->workspaces().workspace().id, app::PageKind::Board);
  EXPECT_EQ(view->command_for(Action::CloseTab), Command(Command::CloseWorkspacePage{}));

  EXPECT_EQ(view->command_for(Action::ShowChanges),
            Command(Command::ToggleInspectorView{app::Panel::Changes}));
  EXPECT_EQ(view->command_for(Action::SplitDown), Command(Command::Split{layout::Axis::Vertical}));
  EXPECT_FALSE(view->command_for(Action::Quit));
}

// Splitting acts on the pane, so the document loses its selection, and the focus request still
// waiting for it is dropped too.
TEST_F(Execute, LeavingADocumentForThePane) {
  make_present();
  view->workbench().open_document("a.txt", std::nullopt);
  view->workbench().request_document_focus();
  view->execute(Command::Split{layout::Axis::Horizontal});
  EXPECT_FALSE(view->workbench().inspector().selected);
  EXPECT_FALSE(view->workbench().document_focus_requested());
}

TEST(Command, IsASmallValueWithItsDeclaredNames) {
  EXPECT_EQ(app::name(Command(Command::RunOnboardingAction{}).kind()), "RunOnboardingAction");
  EXPECT_EQ(app::name(Command(Command::RunMeetingAction{}).kind()), "RunMeetingAction");
  // Pins the numbering of the kinds: a change that shifts this one fails here.
  EXPECT_EQ(static_cast<int>(Command(Command::RunMeetingAction{}).kind()), 94);
  // Equality covers the payload too: two NewTab commands with different view kinds are not equal.
  EXPECT_NE(Command(Command::NewTab{layout::ViewKind::Agent}),
            Command(Command::NewTab{layout::ViewKind::Terminal}));
}

}  // namespace
}  // namespace quorvel::testing
