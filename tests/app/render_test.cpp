/*
 * Changes the state of a complete root view and checks which widgets appear, how large they are
 * and what they say. Tests alter the workspaces, preferences, hub or workbench, then either call
 * `render()` themselves or use `settle()` to let a queued render and the layout run. Widgets are
 * found again by object name through `region` and `shown`. Visibility can be read straight after
 * `render()`, while sizes and positions are read after `settle()`. The recorded shell calls start
 * empty in each test, so counts of saves need no baseline.
 */
#include <functional>

#include <gtest/gtest.h>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include "app/chat/hub.h"
#include "app/chat/live_chat.h"
#include "app/frame.h"
#include "app/onboarding/onboarding.h"
#include "app/profile/profile.h"
#include "app/recorder.h"
#include "app/search/search.h"
#include "app/terminals/terminals.h"
#include "app/workbench/workbench.h"
#include "app/workspaces/workspaces.h"
#include "json/writer.h"
#include "support/screenshot.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/slider_model.h"

namespace quorvel::testing {
namespace {

using app::Command;

// Adds lookup by object name to the recorded root view; the names double as the labels in failure
// messages.
class Render : public RootView {
 protected:
  QWidget* region(const char* id) {
    auto* found = view->findChild<QWidget*>(QString::fromLatin1(id));
    // An unknown name is reported but doesn't stop the test, since a method with a result can't
    // use a fatal assertion. The null is still returned, so callers that go on to use the widget
    // depend on the name existing.
    EXPECT_NE(found, nullptr) << id;
    return found;
  }
  // Visibility relative to the root view: a region inside a hidden parent counts as hidden,
  // whatever its own flag says.
  bool shown(const char* id) { return region(id)->isVisibleTo(view); }
};

TEST_F(Render, ABurstOfNotificationsGivesOneRender) {
  const int before = view->renders();
  // Notifying only queues a render, so the count stands still until the event loop runs.
  for (int i = 0; i < 100; ++i)
    view->notify();
  EXPECT_EQ(view->renders(), before);
  settle();
  EXPECT_EQ(view->renders(), before + 1);
  settle();
  // A second round of events adds nothing, which shows that a render doesn't queue another one.
  EXPECT_EQ(view->renders(), before + 1);
}

TEST_F(Render, RestylesOncePerThemeChange) {
  view->workspaces().layout().add(layout::ViewKind::Terminal);
  // The session exists only after this sync; without it the lookup by tab id below finds nothing.
  view->terminals().sync_terminals();
  terminal::Session* terminal = view->terminals().session(view->active_tab()->id);
  ASSERT_NE(terminal, nullptr);
  const int restyles = view->restyles();
  const int terminal_restyles = view->terminal_restyles();

  // Theme and font size change before events run, so both fall into one render and must cost one
  // restyle between them, for the window and for the terminal.
  view->execute(Command::SetTheme{theme::Theme::Light});
  view->execute(Command::SetFontSize{18});
  settle();
  EXPECT_EQ(view->restyles(), restyles + 1);
  EXPECT_EQ(view->terminal_restyles(), terminal_restyles + 1);
  EXPECT_EQ(terminal->theme(), theme::Theme::Light);

  // Frames without a palette change restyle nothing.
  for (int i = 0; i < 3; ++i) {
    view->notify();
    settle();
  }
  // Setting the theme that is already in use is no palette change, so the count stays at one above
  // the start.
  view->execute(Command::SetTheme{theme::Theme::Light});
  settle();
  EXPECT_EQ(view->restyles(), restyles + 1);

  view->execute(Command::SetTheme{theme::Theme::Kanagawa});
  settle();
  EXPECT_EQ(view->restyles(), restyles + 2);
  EXPECT_EQ(terminal->theme(), theme::Theme::Kanagawa);
}

TEST_F(Render, RegionsFollowTheState) {
  make_present();
  view->workspaces().layout().add(layout::ViewKind::Terminal);
  // One state and the regions it should show or hide. Regions in neither list are not checked, so
  // an empty list leaves that side open.
  struct Case {
    const char* name;
    std::function<void(app::Quorvel&)> change;
    std::vector<const char*> visible;
    std::vector<const char*> hidden;
  };
  const std::vector<Case> cases{
      {"a terminal tab",
       [](app::Quorvel&) {},
       {"top-bar", "workspace-sidebar", "main-column", "pane-tree", "footer", "quorvel-brand"},
       {"inspector", "settings-page", "file-tabs", "terminal-dock", "onboarding", "search-dialog"}},
      {"the files view",
       [](app::Quorvel& v) { v.workbench().show_inspector_view(app::Panel::Files); },
       {"inspector", "pane-tree"},
       {}},
      {"the tasks view without a coordinator",
       [](app::Quorvel& v) { v.workbench().show_inspector_view(app::Panel::Tasks); },
       {},
       {"inspector"}},
      {"a board page",
       [](app::Quorvel& v) {
         // The inspector is opened first, so that its absence afterwards is the work of the board
         // page.
         v.workbench().show_inspector_view(app::Panel::Files);
         v.hub().open_workspace_page(v.workspaces().workspace().id, app::PageKind::Board);
       },
       {"workspace-page"},
       {"inspector", "pane-tree", "file-tabs"}},
      {"the dock under a terminal",
       [](app::Quorvel& v) { v.preferences().dock = true; },
       {"terminal-dock"},
       {}},
      {"a shown document",
       [](app::Quorvel& v) {
         // With documents open the tabs appear, and the shown document takes the place of the pane
         // tree.
         v.workbench().open_document("a.txt", std::nullopt);
         v.workbench().open_document("b.txt", std::nullopt);
       },
       {"file-tabs", "document-view"},
       {"pane-tree"}},
      {"a document index out of range",
       [](app::Quorvel& v) {
         v.workbench().open_document("a.txt", std::nullopt);
         // At most three documents can have been opened by now, indexes 0 to 2, so 3 names none.
         // The tabs stay and the pane tree is shown instead of an empty document.
         v.workbench().show_document(3);
       },
       {"file-tabs", "pane-tree"},
       {"document-view"}},
      {"the settings tab",
       [](app::Quorvel& v) { v.workspaces().layout().settings(); },
       {"settings-page"},
       {"workspace-sidebar", "main-column", "inspector"}},
      {"the sidebar off",
       [](app::Quorvel& v) { v.preferences().sidebar = false; },
       {"main-column"},
       {"workspace-sidebar"}},
      {"the dialogs",
       [](app::Quorvel& v) {
         // The editor closes the search dialog as it opens.
         v.profiles().open_in_guide();
         v.finder().open_search(std::nullopt);
         v.workspaces().open_workspace_editor();
       },
       {"search-dialog", "workspace-backdrop"},
       {"profile-dialog"}},
      {"the first-run guide",
       [](app::Quorvel& v) { v.first_run().show_guide({}); },
       {"onboarding"},
       {"workspace-ui"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app::Quorvel& v = *view;
    // A copy, as the cases edit the live layout in place; it is put back after the checks.
    const layout::Layout kept = v.workspaces().layout();
    c.change(v);
    // Rendered directly, without the event loop, which is enough for visibility.
    v.render();
    for (const char* id : c.visible)
      EXPECT_TRUE(shown(id)) << id;
    for (const char* id : c.hidden)
      EXPECT_FALSE(shown(id)) << id;
    v.workspaces().layout() = kept;
    // From here on each kind of state a case may touch is undone, so the cases don't depend on
    // their order. A new case that changes something else needs its own undo here.
    v.workbench().reset_inspector();
    v.hub().close_workspace_page();
    v.preferences().dock = false;
    v.preferences().sidebar = true;
    v.finder().close_search();
    v.workspaces().close_workspace_editor();
    v.profiles().drop_editor();
    v.first_run().end_guide();
  }
}

TEST_F(Render, RegionSizes) {
  make_present();
  view->workbench().show_inspector_view(app::Panel::Changes);
  view->preferences().dock = true;
  view->workspaces().layout().add(layout::ViewKind::Terminal);
  view->workbench().open_document("a.txt", std::nullopt);
  // The document stays open, so the tabs can be measured, but it is no longer the one shown.
  view->workbench().show_document(std::nullopt);
  view->render();
  // The layout gives the widgets their sizes only once events have run.
  settle();
  EXPECT_EQ(view->objectName(), QStringLiteral("workbench"));
  EXPECT_EQ(view->size(), QSize(1120, 760));
  EXPECT_EQ(region("top-bar")->height(), 40);
  EXPECT_EQ(region("file-tabs")->height(), 34);
  EXPECT_EQ(region("terminal-dock")->height(), 180);
  EXPECT_EQ(region("workspace-sidebar")->width(), 260);
  EXPECT_EQ(region("inspector")->width(), 300);
  // The left part of the top bar is as wide as the sidebar below it.
  EXPECT_EQ(region("top-bar-left")->width(), 260);
  EXPECT_EQ(region("quorvel-logo")->size(), QSize(30, 30));
  EXPECT_EQ(region("quorvel-logo")->parentWidget(), region("quorvel-brand"));
  // The name follows the logo only when the sidebar leaves room beside the window buttons.
  EXPECT_FALSE(shown("quorvel-name"));
  // At the width of 260 measured above the name was left out; 300 gives it room.
  view->preferences().sidebar_width = 300;
  view->render();
  EXPECT_TRUE(shown("quorvel-name"));

  view->preferences().sidebar = false;
  view->render();
  settle();
  // Without a sidebar to line up with, the left part falls back to a width of its own.
  EXPECT_EQ(region("top-bar-left")->width(), 208);

  // The widths shrink in proportion when the window is narrow.
  view->preferences().sidebar = true;
  // Together 420 + 560 = 980 of the window's 1120, which would leave 140 for the content. Both
  // panels have to give way for the main column to keep its 288, less one pixel for each of the
  // two dividers.
  view->preferences().sidebar_width = 420;
  view->preferences().inspector_width = 560;
  view->render();
  settle();
  const int content = region("main-column")->width();
  EXPECT_GE(content, 288 - 2);  // the dividers take their pixel each
}

TEST_F(Render, SliderValuesEqualAfterClampingChangeNothing) {
  auto& p = view->preferences();
  // `field` points into the live preferences. `stored` and `value` differ as numbers but meet at
  // the same limit once clamped, while `changed` lies within the range and differs from it.
  struct Case {
    widgets::Slider slider;
    std::uint8_t* field;
    std::uint8_t stored, value, changed;
  };
  const Case cases[] = {
      {widgets::kTransparency, &p.background.transparency, 150, 100, 40},
      {widgets::kBlur, &p.background.blur, 30, 255, 4},
      {widgets::kSize, &p.font_size, 9, 11, 12},
      {widgets::kComfortableWidth, &p.comfortable_width_percent, 40, 50, 70},
  };
  // Take the font size: a stored 9 and a requested 11 both clamp to 11, so nothing changes and the
  // field keeps its 9. A requested 12 is a real change and is written.
  for (const Case& c : cases) {
    *c.field = c.stored;
    // Runs the render left pending by the case before, so that a pending one below can only come
    // from this slider.
    settle();
    view->set_slider(c.slider, c.value);
    EXPECT_EQ(*c.field, c.stored) << int(c.slider);
    EXPECT_FALSE(view->render_pending()) << int(c.slider);
    view->set_slider(c.slider, c.changed);
    EXPECT_EQ(*c.field, c.changed) << int(c.slider);
    EXPECT_TRUE(view->render_pending()) << int(c.slider);
  }
}

TEST_F(Render, AChatWithoutARecordReadsReady) {
  // No chat has this id; the status must still have an answer rather than fail.
  EXPECT_EQ(view->hub().agent_status(4242), chat::AgentStatus::Ready);
}

TEST_F(Render, SidebarDragKeepsItsCursorAndSavesAtTheEnd) {
  auto* handle = view->frame().sidebar_handle;
  QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(4, 100));
  // The pointer goes 900 points to the right of the press, far past what the sidebar may take, so
  // the width has to stop at its limit of 420. The event is built by hand to state the left button
  // as held.
  QMouseEvent move(QEvent::MouseMove, QPointF(904, 100), handle->mapToGlobal(QPointF(904, 100)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(handle, &move);
  ASSERT_TRUE(view->sidebar_drag());
  settle();
  QWidget* layer = region("sidebar-drag-layer");
  EXPECT_TRUE(layer->isVisible());
  // The layer covers the whole view, so the resize cursor stays when the pointer runs ahead of the
  // handle.
  EXPECT_EQ(layer->geometry(), view->rect());
  EXPECT_EQ(layer->cursor().shape(), Qt::SizeHorCursor);
  EXPECT_EQ(view->preferences().sidebar_width, 420);
  // The width already follows the pointer, but nothing is saved while the drag goes on.
  EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "save_preferences"), 0);

  // The release has to end the drag wherever the pointer is, or the layer would stay over the
  // window.
  QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(2000, 100));  // outside the window
  EXPECT_FALSE(view->sidebar_drag());
  // Counted before events run: the save belongs to the release itself, and there is exactly one
  // for the whole drag.
  EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "save_preferences"), 1);
  settle();
  EXPECT_FALSE(layer->isVisible());
  EXPECT_EQ(region("workspace-sidebar")->width(), 420);
}

TEST_F(Render, WindowWithItsRegions) {
  make_present();
  view->workspaces().layout().add(layout::ViewKind::Terminal);
  view->workbench().show_inspector_view(app::Panel::Files);
  view->preferences().dock = true;
  // The accessor gives a reference, so this writes the view's own notice; the render after it
  // brings the text to the footer.
  view->notice() = "Could not save settings: the disk is full";
  view->render();
  settle();
  const std::filesystem::path shot = save_screenshot(window.get(), "root-view-regions");
  // The regions in their places, and the notice's words painted in the footer.
  EXPECT_EQ(region("top-bar")->mapTo(window.get(), QPoint()), QPoint(0, 0));
  EXPECT_EQ(region("workspace-sidebar")->mapTo(window.get(), QPoint()).x(), 0);
  // The point just past the inspector's right edge has to fall on the window's right edge; the
  // footer's lower edge is checked in the same way.
  EXPECT_EQ(region("inspector")->mapTo(window.get(), QPoint(region("inspector")->width(), 0)).x(),
            window->width());
  EXPECT_EQ(region("footer")->mapTo(window.get(), QPoint(0, region("footer")->height())).y(),
            window->height());
  EXPECT_TRUE(shown("terminal-dock"));
  // The colour near the footer's corner serves as the background that the notice's words must
  // differ from.
  EXPECT_TRUE(paints_over(region("notice"), colour_at(region("footer"), QPoint(2, 2))));

  // The same picture with each region outlined and named, for review.
  QImage annotated(QString::fromStdString(shot.string()));
  QPainter painter(&annotated);
  painter.setPen(QPen(QColor(255, 170, 0), 1));
  QFont font = painter.font();
  font.setPixelSize(11);
  painter.setFont(font);
  for (const char* id : {"top-bar", "chat-toolbar", "quorvel-brand", "workspace-sidebar",
                         "main-column", "pane-tree", "terminal-dock", "inspector", "footer"}) {
    QWidget* widget = region(id);
    const QRect box(widget->mapTo(window.get(), QPoint()), widget->size());
    // A one-pixel pen draws a rectangle one pixel wider and higher than its size. With this inset
    // the outline stays one pixel inside the region on each side, so outlines of neighbouring
    // regions don't cover each other.
    painter.drawRect(box.adjusted(1, 1, -2, -2));
    painter.drawText(box.adjusted(4, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                     QString::fromLatin1(id));
  }
  // The painter has to let go of the image before it is saved.
  painter.end();
  annotated.save(
      QString::fromStdString((shot.parent_path() / "root-view-regions-outlined.png").string()));
  auto* notice = qobject_cast<QLabel*>(region("notice"));
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->text(), QStringLiteral("Could not save settings: the disk is full"));
  EXPECT_TRUE(notice->isVisibleTo(view));
}

TEST_F(Render, TheFooterSwitchesTheAgentTabBetweenChatAndCliAndOpensTheBoard) {
  make_present();
  view->workspaces().layout().add(layout::ViewKind::Agent);
  settle();
  // Read anew on each call, because the clicks below change the tab's mode.
  auto mode = [&] { return view->workspaces().layout().active()->shown()->mode; };
  auto active = [&](const char* id) {
    // The cast is unchecked, so only names of label buttons may be passed.
    return static_cast<widgets::LabelButton*>(region(id))->active();
  };
  ASSERT_TRUE(shown("workspace-mode"));
  EXPECT_TRUE(active("chat-mode"));

  QTest::mouseClick(region("terminal-mode"), Qt::LeftButton);
  settle();
  EXPECT_EQ(mode(), layout::WorkspaceMode::Terminal);
  EXPECT_TRUE(active("terminal-mode"));
  EXPECT_FALSE(active("chat-mode"));

  QTest::mouseClick(region("board-mode"), Qt::LeftButton);
  settle();
  // The Board is a page opened over the workspace, not a mode of the tab, so it is looked up in
  // the hub. While it is open its button is the lit one.
  EXPECT_TRUE(view->hub().workspace_page().has_value());
  EXPECT_TRUE(active("board-mode"));
  EXPECT_FALSE(active("terminal-mode"));

  // Chat closes the Board and shows the tab's chat again.
  QTest::mouseClick(region("chat-mode"), Qt::LeftButton);
  settle();
  EXPECT_FALSE(view->hub().workspace_page().has_value());
  EXPECT_EQ(mode(), layout::WorkspaceMode::Chat);
  EXPECT_TRUE(active("chat-mode"));

  view->execute(Command::ShowSettings{});
  settle();
  // The settings tab has no chat or CLI to switch between, so the whole switch goes away.
  EXPECT_FALSE(shown("workspace-mode"));
}

// The goal is set before `shape` runs, so a case may replace it along with everything else.
orchestration::Orchestrator plan(std::function<void(orchestration::Orchestrator&)> shape) {
  orchestration::Orchestrator orchestrator;
  orchestrator.goal = "Ship it";
  shape(orchestrator);
  return orchestrator;
}

TEST_F(Render, StatusPill) {
  using orchestration::Status;
  auto tasks = [](std::initializer_list<Status> statuses) {
    std::vector<orchestration::Task> out;
    for (Status status : statuses) {
      orchestration::Task task;
      task.assignment.title = "Task";
      task.status = status;
      out.push_back(task);
    }
    return out;
  };
  // `text` is optional to compare directly with `status_pill()`, but the loop also dereferences
  // it, so each case needs a text. States without a pill are checked after the loop.
  struct Case {
    const char* name;
    std::function<void(orchestration::Orchestrator&)> shape;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases{
      {"a proposal",
       [&](auto& o) {
         o.tasks = tasks({Status::Pending, Status::Pending});
       },
       "Approval needed"},
      {"no tasks", [](auto&) {}, "Orchestrator"},
      {"cancelled does not complete",
       [&](auto& o) {
         // Two of three tasks are completed. The cancelled one keeps the plan from counting as
         // done, and the pill falls back to its plain text.
         o.approved = true;
         o.tasks = tasks({Status::Completed, Status::Completed, Status::Cancelled});
       },
       "Orchestrator"},
      {"paused",
       [&](auto& o) {
         o.approved = true;
         o.paused = true;
         o.tasks = tasks({Status::Completed, Status::Cancelled});
       },
       "Workers paused"},
      {"all done",
       [&](auto& o) {
         o.approved = true;
         o.tasks = tasks({Status::Completed, Status::Completed});
       },
       "Tasks completed"},
      {"an error before approval",
       [&](auto& o) {
         // The plan is not approved and has a pending task, which alone would read \"Approval
         // needed\"; the error takes precedence.
         o.error = "bad plan";
         o.tasks = tasks({Status::Pending});
       },
       "Needs your input"},
      {"a blocked task",
       [&](auto& o) {
         // One task that waits for the user outweighs another that is running.
         o.approved = true;
         o.tasks = tasks({Status::Running, Status::NeedsYou});
       },
       "Needs your input"},
  };
  make_present();
  view->workspaces().layout().add(layout::ViewKind::Agent);
  const std::uint64_t id = view->active_tab()->id;
  auto* pill = qobject_cast<QLabel*>(region("orchestrator-status"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    agent::SavedChat coordinator;
    coordinator.orchestrator = plan(c.shape);
    // The same id each time, so the new record takes the place of the last case's.
    view->hub().insert_live(id, live_record(coordinator));
    // The text is worked out from the state on request; the label catches up only with the render
    // that follows.
    EXPECT_EQ(view->status_pill(), c.text);
    view->render();
    EXPECT_TRUE(pill->isVisibleTo(view));
    EXPECT_EQ(pill->text().toStdString(), *c.text);
  }
  view->hub().open_workspace_page(view->workspaces().workspace().id, app::PageKind::Board);
  // The coordinator's record is still in place, so the pill is gone because of the page alone.
  EXPECT_FALSE(view->status_pill());
  view->render();
  EXPECT_FALSE(pill->isVisibleTo(view));
  view->hub().close_workspace_page();
  agent::SavedChat archived;
  // The last case's plan has a blocked task and would ask for input, so a missing pill can only
  // come from the archived flag.
  archived.orchestrator = plan(cases.back().shape);
  archived.archived = true;
  view->hub().insert_live(id, live_record(archived));
  EXPECT_FALSE(view->status_pill());
  // A chat without an orchestrator has nothing to report.
  view->hub().insert_live(id, live_record({}));
  EXPECT_FALSE(view->status_pill());
}

}  // namespace
}  // namespace quorvel::testing
