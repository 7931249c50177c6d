/*
 * Checks which widget gets the keyboard and what the keys do there. The root view works out a
 * target from its state and focus_active moves the focus to it; the tests build a state, call that
 * or press a key, and compare with the application's focus widget. They also cover focus after a
 * pane closes, Escape, Tab inside a dialog, and elements that run a command when activated. All of
 * it needs an active window, which the fixture waits for.
 */
#include <functional>

#include <gtest/gtest.h>
#include <QTest>

#include "app/chat/column.h"
#include "app/chat/hub.h"
#include "app/profile/profile.h"
#include "app/recorder.h"
#include "app/search/search.h"
#include "app/terminals/terminals.h"
#include "app/workbench/workbench.h"
#include "app/workspaces/workspaces.h"
#include "ui/text_field/field_widget.h"

namespace quorvel::testing {
namespace {

class Focus : public RootView {
 protected:
  // The base set-up goes first because the window is used right after it. Qt reports no focus
  // widget while none of the application's windows is active, so a test must not start before
  // then.
  void SetUp() override {
    RootView::SetUp();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }

  // The text field of the place that takes the focus.
  text_field::FieldWidget* field(QWidget* parent, const char* id) {
    // The parent owns the field and deletes it. It is shown explicitly because a child added to a
    // visible parent stays hidden until then.
    auto* edit = new text_field::FieldWidget(text_field::Modes{}, parent);
    edit->setObjectName(QString::fromLatin1(id));
    edit->show();
    return edit;
  }
};

TEST_F(Focus, CascadePicksTheFirstTargetThatExists) {
  make_present();
  view->workspaces().layout().add(layout::ViewKind::Agent);
  const std::uint64_t chat = view->active_tab()->id;
  // The chat made live without an agent, its column on screen.
  view->hub().run_headless();
  // The chat must be live before the render, which builds the column holding the composer.
  view->hub().sync_agents();
  view->render();
  QWidget* composer = view->hub().columns().composer_widget(chat);
  ASSERT_TRUE(composer);

  text_field::FieldWidget* query = field(view->frame_layer(app::Layer::Search), "search-query");
  text_field::FieldWidget* name = field(view->frame_layer(app::Layer::Workspace), "workspace-name");
  text_field::FieldWidget* editor = field(view, "document-editor");

  struct Case {
    const char* name;
    std::function<void(app::Quorvel&)> state;
    QWidget* target;
  };
  // Each row adds one thing that should take the focus over the composer or send it elsewhere. The
  // view itself is the target where no field fits, as on a board page.
  const std::vector<Case> cases{
      {"the composer of the active chat", [](app::Quorvel&) {}, composer},
      {"the search field over the chat",
       [&](app::Quorvel& v) {
         v.finder().open_search(std::nullopt);
         v.finder().set_search_query(query);
       },
       query},
      {"the workspace dialog over the search",
       [&](app::Quorvel& v) {
         v.finder().open_search(std::nullopt);
         // Creates the editor state without building the dialog, then points it at the test's own
         // field.
         v.workspaces().workspace_editor().emplace();
         v.workspaces().workspace_editor()->name_field = name;
       },
       name},
      {"a board page",
       [](app::Quorvel& v) {
         v.hub().open_workspace_page(v.workspaces().workspace().id, app::PageKind::Board);
       },
       view},
      {"a shown document's editor",
       [&](app::Quorvel& v) {
         v.workbench().open_document("notes.md", std::nullopt);
         v.workbench().set_document_editor(0, [&] {
           app::workbench::Editor made;
           made.view = editor;
           return made;
         }());
       },
       editor},
      {"terminal mode before its view exists",
       [](app::Quorvel& v) {
         v.workspaces().layout().switch_mode(layout::WorkspaceMode::Terminal);
       },
       view},
      {"an inline profile editor past its step",
       [](app::Quorvel& v) { v.profiles().open_in_guide(); }, composer},
      // Last: a chat stays done.
      {"a done chat", [&](app::Quorvel& v) { v.hub().mark_agent_done(chat, 5); }, view},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.state(*view);
    // Checks the choice and its effect separately: focus_target names the widget, focus_active
    // really focuses it.
    EXPECT_EQ(view->focus_target(), c.target);
    view->focus_active();
    EXPECT_EQ(QApplication::focusWidget(), c.target);
    // Undoes what a row may have opened. The checks above do not stop the test on failure, so this
    // runs even after a failed row.
    view->finder().close_search();
    view->workspaces().close_workspace_editor();
    view->hub().close_workspace_page();
    view->workbench().reset_inspector();
    view->workspaces().layout().switch_mode(layout::WorkspaceMode::Chat);
    view->profiles().drop_editor();
  }
}

TEST_F(Focus, ClosingTheLastTabOfASplitPaneFocusesTheActivePane) {
  make_present();
  // A reference to the live layout, so the wait below sees the pane disappear.
  layout::Layout& layout = view->workspaces().layout();
  layout.add(layout::ViewKind::Terminal);
  const std::uint64_t first = view->active_tab()->id;
  ASSERT_TRUE(layout.split(layout::Axis::Horizontal));
  const std::uint64_t second = view->active_tab()->id;
  const std::uint64_t split_pane = layout.active_pane;
  view->terminals().sync_terminals();
  terminal::TerminalView* kept = view->terminals().view(first);
  ASSERT_NE(kept, nullptr);
  view->notify();
  settle();
  // The close started from a sidebar row, which holds the focus.
  QWidget* row = nullptr;
  // Takes the first visible widget in the sidebar that accepts the focus.
  for (auto* w :
       view->findChild<QWidget*>(QStringLiteral("workspace-sidebar"))->findChildren<QWidget*>())
    if (w->focusPolicy() != Qt::NoFocus && w->isVisible()) {
      row = w;
      break;
    }
  ASSERT_NE(row, nullptr);
  row->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), row);

  view->execute(app::Command::ClosePaneTab{split_pane, second});
  // The terminal has to end before its tab and pane go, so the close is waited for, up to 20
  // seconds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return layout.root.pane(split_pane) == nullptr; }, 20000));
  settle();
  // The focus has left the sidebar row for the terminal in the pane that remains.
  EXPECT_EQ(QApplication::focusWidget(), kept);
}

TEST_F(Focus, EscapeClosesThePickerAndTheTopmostThing) {
  view->hub().toggle_picker(app::Picker::Model);
  view->finder().open_search(std::nullopt);
  view->hub().open_workspace_page(view->workspaces().workspace().id, app::PageKind::Board);
  view->setFocus();
  // One press closes both the picker and the search but leaves the page below them, which takes a
  // second press.
  QTest::keyClick(view, Qt::Key_Escape);
  EXPECT_FALSE(view->hub().open_picker());
  EXPECT_FALSE(view->finder().search());
  EXPECT_TRUE(view->hub().workspace_page());
  QTest::keyClick(view, Qt::Key_Escape);
  EXPECT_FALSE(view->hub().workspace_page());

  // An editor shown inside the first-run guide stays.
  view->profiles().open_in_guide();
  // The same key that closes the profile dialog further down must leave the editor open here.
  QTest::keyClick(view, Qt::Key_Escape);
  EXPECT_TRUE(view->profiles().editor());
  view->profiles().drop_editor();
  view->profiles().take_profile({"Ada", std::nullopt});
  view->profiles().open_profile();
  QTest::keyClick(view, Qt::Key_Escape);
  EXPECT_FALSE(view->profiles().editor());
}

TEST_F(Focus, TabStaysInsideAnOpenDialog) {
  text_field::FieldWidget* outside = field(view, "outside");
  QWidget* dialog = view->frame_layer(app::Layer::Workspace);
  text_field::FieldWidget* first = field(dialog, "workspace-name");
  text_field::FieldWidget* second = field(dialog, "workspace-folder");
  view->workspaces().workspace_editor().emplace();
  view->workspaces().workspace_editor()->name_field = first;
  view->render();
  first->setFocus();

  // With two fields in the dialog, Tab goes from first to second and wraps back to first;
  // Shift+Tab wraps the other way. The field outside is never reached.
  QTest::keyClick(first, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), second);
  QTest::keyClick(second, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), first);
  QTest::keyClick(first, Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), second);

  // Without a dialog Tab moves on as usual.
  view->workspaces().close_workspace_editor();
  view->render();
  outside->setFocus();
  QTest::keyClick(outside, Qt::Key_Tab);
  EXPECT_NE(QApplication::focusWidget(), outside);
}

// Uses a toggling command, so running it twice for one activation would show as no change. The
// click opens the picker, Return closes it, Space opens it again, and the A key does nothing.
TEST_F(Focus, ActivatedElementsRunTheirCommandOnce) {
  auto* row = new QWidget(view);
  row->resize(200, 30);
  row->show();
  view->on_activate(row, app::Command::TogglePicker{app::Picker::Permissions});
  QTest::mouseClick(row, Qt::LeftButton);
  EXPECT_EQ(view->hub().open_picker(), app::Picker::Permissions);
  row->setFocus();
  QTest::keyClick(row, Qt::Key_Return);
  EXPECT_FALSE(view->hub().open_picker());
  QTest::keyClick(row, Qt::Key_Space);
  EXPECT_EQ(view->hub().open_picker(), app::Picker::Permissions);
  QTest::keyClick(row, Qt::Key_A);
  EXPECT_EQ(view->hub().open_picker(), app::Picker::Permissions);
}

}  // namespace
}  // namespace quorvel::testing
