#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include "app/chat/hub.h"
#include "app/search/search.h"
#include "app/terminals/terminals.h"
#include "app/workbench/workbench.h"
#include "app/workspaces/stage.h"
#include "app/workspaces/workspaces.h"
#include "support/screenshot.h"
#include "ui/widgets/hint.h"

namespace quorvel::testing {
namespace {

class Panes : public WorkspaceView {
 protected:
  QRect box(std::uint64_t pane) {
    QWidget* widget = find_id("pane", pane);
    return QRect(widget->mapTo(find(QStringLiteral("pane-tree")), QPoint()), widget->size());
  }
};

TEST_F(Panes, WelcomePanelOfAnEmptyWorkspace) {
  open();
  EXPECT_EQ(find<QLabel>(QStringLiteral("empty-pane-heading"))->text(),
            QStringLiteral("Make room for your next idea"));
  EXPECT_TRUE(find(QStringLiteral("empty-workspace-start"))->isVisibleTo(view));
  EXPECT_TRUE(find(QStringLiteral("empty-workspace-tutorial"))->isVisibleTo(view));
  EXPECT_FALSE(find(QStringLiteral("start-codex"))->isVisibleTo(view));
  click(find(QStringLiteral("empty-workspace-start")));
  EXPECT_TRUE(view->workspaces().workspace_editor());
}

TEST_F(Panes, StartCardsOfAReadyWorkspace) {
  Prepared p;
  p.info.name = "api";
  write_workspace(p);
  open(900, 600);
  EXPECT_EQ(find<QLabel>(QStringLiteral("empty-pane-heading"))->text(),
            QStringLiteral("Your workspace is ready"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("empty-pane-text"))->text(),
            QStringLiteral("Choose the agent to start with."));
  EXPECT_FALSE(find(QStringLiteral("empty-workspace-start"))->isVisibleTo(view));
  // Four cards in provider order, on one centred line.
  std::vector<QWidget*> cards;
  for (const char* id : {"start-codex", "start-grok", "start-claude", "start-antigravity"})
    cards.push_back(find(QString::fromLatin1(id)));
  for (std::size_t i = 1; i < cards.size(); ++i) {
    EXPECT_EQ(cards[i]->y(), cards[0]->y());
    EXPECT_GT(cards[i]->x(), cards[i - 1]->x());
  }
  QWidget* row = cards[0]->parentWidget();
  const int left = cards[0]->x();
  const int right = row->width() - (cards[3]->x() + cards[3]->width());
  EXPECT_LE(std::abs(left - right), 2);
  EXPECT_EQ(cards[1]->accessibleName(), QStringLiteral("Start Grok Build"));
  save_screenshot(window.get(), "empty-pane-start-cards");
  for (QWidget* card : cards)
    EXPECT_TRUE(paints_over(card, colour_at(card, QPoint(1, 1))))
        << card->objectName().toStdString();

  // A narrow window wraps them onto more lines, still centred.
  view->preferences().sidebar = false;
  window->resize(420, 600);
  settle();
  view->render();
  settle();
  EXPECT_GT(cards[3]->y(), cards[0]->y());
  save_screenshot(window.get(), "empty-pane-start-cards-narrow");
  for (QWidget* card : cards) {
    EXPECT_LE(card->mapTo(window.get(), QPoint(card->width(), 0)).x(), window->width());
    EXPECT_TRUE(paints_over(card, colour_at(card, QPoint(1, 1))))
        << card->objectName().toStdString();
  }

  // Enter on a focused card starts that agent once.
  cards[1]->setFocus(Qt::TabFocusReason);
  key(cards[1], Qt::Key_Return);
  ASSERT_NE(view->active_tab(), nullptr);
  EXPECT_EQ(view->workspaces().layout().active()->tabs.size(), 1u);
  EXPECT_EQ(view->hub().record(view->active_tab()->id)->provider, agent::Provider::Cursor);
  EXPECT_EQ(view->workspaces().sidebar().last_provider, agent::Provider::Cursor);
}

TEST_F(Panes, TwoRightSplitsGiveAHalfAndTwoQuarters) {
  // From a terminal, so that every pane shows its centred card.
  Prepared p;
  p.info.name = "api";
  p.layout.root.as_pane()->tabs = {terminal_tab(2)};
  p.layout.next_id = 3;
  p.terminals[2] = "t-2";
  write_workspace(p);
  open(1400, 700);
  view->execute(app::Command::Split{layout::Axis::Horizontal});
  view->execute(app::Command::Split{layout::Axis::Horizontal});
  settle();
  const std::vector<layout::Pane*> panes = view->workspaces().layout().root.panes();
  ASSERT_EQ(panes.size(), 3u);
  const int width = find(QStringLiteral("pane-tree"))->width();
  const QRect first = box(panes[0]->id);
  const QRect second = box(panes[1]->id);
  const QRect third = box(panes[2]->id);
  // Each split halves its own area, less its 1-pixel divider.
  EXPECT_NEAR(first.width(), (width - 1) / 2.0, 1);
  EXPECT_NEAR(second.width(), (width - 1) / 2.0 / 2.0, 1.5);
  EXPECT_NEAR(third.width(), (width - 1) / 2.0 / 2.0, 1.5);
  EXPECT_EQ(second.left() - first.right(), 2);  // one divider pixel between
  EXPECT_EQ(first.height(), third.height());
  for (QWidget* divider :
       find(QStringLiteral("pane-tree"))->findChildren<QWidget*>(QStringLiteral("pane-divider")))
    EXPECT_EQ(divider->width(), 1);
  const std::filesystem::path shot =
      save_screenshot(window.get(), "pane-splits-half-quarter-quarter");
  // Each pane shows its own terminal, whose status is written along the pane's foot.
  for (const layout::Pane* pane : panes) {
    QWidget* widget = find_id("pane", pane->id);
    EXPECT_TRUE(paints_over(widget, colour_at(widget, QPoint(widget->width() / 2, 12)),
                            QRect(0, widget->height() - 28, widget->width(), 28)))
        << pane->id;
  }
  // The same picture with each pane outlined, since dividers are transparent in every theme.
  QImage outlined(QString::fromStdString(shot.string()));
  QPainter painter(&outlined);
  painter.setPen(QPen(QColor(255, 170, 0), 1));
  for (const layout::Pane* pane : panes) {
    QWidget* widget = find_id("pane", pane->id);
    painter.drawRect(
        QRect(widget->mapTo(window.get(), QPoint()), widget->size()).adjusted(1, 1, -2, -2));
  }
  painter.end();
  outlined.save(QString::fromStdString((shot.parent_path() / "pane-splits-outlined.png").string()));

  // The tabs' content does not move the halves: a long title in one pane changes nothing.
  view->workspaces().layout().tab_mut(panes[1]->tabs[0].id)->name = std::string(300, 'x');
  view->render();
  settle();
  EXPECT_EQ(box(panes[1]->id).width(), second.width());

  // A press inside a pane makes it active.
  const std::uint64_t target = panes[0]->id;
  QTest::mousePress(find_id("pane", target), Qt::LeftButton);
  settle();
  EXPECT_EQ(view->workspaces().layout().active_pane, target);
}

TEST_F(Panes, ThePaneLastPressedIsActiveAtTheNextLaunch) {
  Prepared p;
  p.info.name = "api";
  layout::Pane left{10, {agent_tab(11)}, 0};
  layout::Pane right{20, {agent_tab(21)}, 0};
  p.layout.root = layout::Node(layout::Split(layout::Axis::Horizontal, left, right));
  p.layout.active_pane = 10;
  p.layout.next_id = 22;
  p.chats[11] = chat_record(agent::Provider::Codex, "left");
  p.chats[21] = chat_record(agent::Provider::Claude, "right");
  write_workspace(p);
  open();
  // Not saved at once, but a moment later.
  QTest::mousePress(find_id("pane", 20), Qt::LeftButton);
  settle();
  EXPECT_EQ(view->workspaces().layout().active_pane, 20u);
  EXPECT_EQ(saved().layout.active_pane, 10u);
  timers->advance(std::chrono::seconds(1));
  EXPECT_EQ(saved().layout.active_pane, 20u);
  window.reset();
  open();
  EXPECT_EQ(view->workspaces().layout().active_pane, 20u);
}

TEST_F(Panes, EachPaneShowsOnlyItsActiveTabAtItsOwnSize) {
  Prepared p;
  p.info.name = "api";
  layout::Tab back = agent_tab(11);
  back.mode = layout::WorkspaceMode::Terminal;
  layout::Pane top{10, {agent_tab(12), back, agent_tab(13)}, 1};
  layout::Pane bottom{20, {agent_tab(21)}, 0};
  p.layout.root = layout::Node(layout::Split(layout::Axis::Vertical, top, bottom));
  p.layout.active_pane = 10;
  p.layout.next_id = 22;
  for (std::uint64_t chat : {11, 12, 13, 21})
    p.chats[chat] = chat_record(agent::Provider::Codex, "chat " + std::to_string(chat));
  write_workspace(p);
  open();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

  // Whatever a pane holds, one part of it shows, filling the pane, and a chat part shows one
  // chat filling the part.
  const auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    settle();
    QRect panes;
    for (const layout::Pane* pane : view->workspaces().layout().root.panes())
      panes |= box(pane->id);
    EXPECT_EQ(panes.size(), find(QStringLiteral("content-area"))->size());
    // The keyboard is on what the active pane shows.
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(focused == view || focused->isVisible()) << focused->objectName().toStdString();
    for (const layout::Pane* pane : view->workspaces().layout().root.panes()) {
      SCOPED_TRACE(pane->id);
      QWidget* widget = find_id("pane", pane->id);
      std::vector<QWidget*> parts;
      for (QWidget* part : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (part->isVisibleTo(widget))
          parts.push_back(part);
      ASSERT_EQ(parts.size(), 1u);
      EXPECT_EQ(parts[0]->size(), widget->size());
      if (parts[0] != find_id("chat-view", pane->id))
        continue;
      std::vector<QWidget*> chats;
      for (QWidget* chat : parts[0]->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (chat->isVisibleTo(parts[0]))
          chats.push_back(chat);
      ASSERT_EQ(chats.size(), 1u);
      EXPECT_EQ(chats[0]->size(), parts[0]->size());
    }
  };
  check("at launch");
  view->execute(app::Command::SelectPaneTab{10, 0});
  check("on another tab");
  view->execute(app::Command::SelectPaneTab{10, 1});
  check("back on the terminal view");
  click(find(QStringLiteral("chat-mode")));
  check("in chat mode");
  view->execute(app::Command::SelectPaneTab{10, 2});
  check("on a third tab");
  view->execute(app::Command::SetTabMode{layout::WorkspaceMode::Terminal});
  view->execute(app::Command::ToggleDock{});
  check("with the dock toggled");
  view->execute(app::Command::ToggleDock{});
  view->execute(app::Command::SetTabMode{layout::WorkspaceMode::Chat});
  check("with the dock toggled back");
}

TEST_F(Panes, TerminalTabsHostTheirViewsAndAgentsWaitForTheirCli) {
  Prepared p;
  p.info.name = "api";
  p.layout.root.as_pane()->tabs = {terminal_tab(2)};
  p.layout.next_id = 3;
  p.terminals[2] = "t-2";
  write_workspace(p);
  write_file(data() / "profile.json", R"({"name": "Ada Lovelace"})");
  open();
  // The terminal tab's view is made at once and shown in its pane, connected or not.
  ASSERT_TRUE(view->terminals().session(2));
  QWidget* terminal = view->terminals().view(2);
  ASSERT_NE(terminal, nullptr);
  EXPECT_TRUE(find(QStringLiteral("terminal-host"))->isAncestorOf(terminal));
  EXPECT_TRUE(terminal->isVisibleTo(view));

  // An agent tab in terminal mode waits for its CLI; a done one shows its chat.
  view->workspaces().layout().add(layout::ViewKind::Agent);
  view->workspaces().layout().switch_mode(layout::WorkspaceMode::Terminal);
  const std::uint64_t agent = view->active_tab()->id;
  view->render();
  settle();
  EXPECT_EQ(find<QLabel>(QStringLiteral("terminal-card-status"))->text(),
            QStringLiteral("Connecting to this agent's CLI session…"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("terminal-card-title"))->text(), QStringLiteral("Agent"));
  EXPECT_FALSE(terminal->isVisibleTo(view));
  agent::SavedChat done = chat_record(agent::Provider::Codex, "Done already");
  done.done_at = now;
  view->hub().insert_saved(agent, done);
  view->render();
  settle();
  EXPECT_TRUE(find_id("chat-view", view->workspaces().layout().active_pane)->isVisibleTo(view));

  // Back on the terminal tab, its view is shown again.
  view->workspaces().layout().close(view->workspaces().layout().active_pane, agent);
  view->render();
  settle();
  EXPECT_TRUE(find(QStringLiteral("terminal-host"))->isAncestorOf(terminal));
  EXPECT_TRUE(terminal->isVisibleTo(view));
}

TEST_F(Panes, TopBarAndTabStrip) {
  Prepared p;
  p.info.name = "api";
  write_workspace(p);
  open();
  auto* title = find<QLabel>(QStringLiteral("chat-toolbar-title"));
  EXPECT_EQ(title->accessibleName(), QStringLiteral("Quorvel"));
  view->execute(app::Command::NewTab{layout::ViewKind::Terminal});
  settle();
  // A new terminal is named after its folder, the home folder without a project.
  EXPECT_EQ(title->accessibleName(), QStringLiteral("~"));
  view->hub().open_workspace_page(view->workspaces().workspace().id, app::PageKind::Board);
  view->render();
  EXPECT_EQ(title->accessibleName(), QStringLiteral("api · Board"));
  view->hub().close_workspace_page();

  // Tooltips are hint views in the palette of the moment.
  QWidget* search = find(QStringLiteral("search"));
  const auto show_hint = [&]() -> QWidget* {
    QHelpEvent hover(QEvent::ToolTip, search->rect().center(),
                     search->mapToGlobal(search->rect().center()));
    QApplication::sendEvent(search, &hover);
    settle();
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->objectName() == QStringLiteral("tooltip") && top->isVisible())
        return top;
    return nullptr;
  };
  QWidget* hint = show_hint();
  ASSERT_NE(hint, nullptr);
  auto* line = hint->findChild<QLabel*>();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(), QStringLiteral("Search chats, tabs and commands"));
  EXPECT_TRUE(hint->mask().isEmpty());  // see-through windows: its shadows show
  hint->close();
  settle();
  // Where windows are not see-through (X without a compositing manager), what lies outside
  // the rounded panel would be black: the hint is cut to the panel and its border.
  widgets::set_see_through_windows(false);
  hint = show_hint();
  widgets::set_see_through_windows(std::nullopt);
  ASSERT_NE(hint, nullptr);
  const QRegion shape = hint->mask();
  const QRect panel = hint->rect().adjusted(8, 8, -8, -8);
  EXPECT_TRUE(shape.contains(panel.center()));
  EXPECT_TRUE(shape.contains(QPoint(panel.left(), panel.center().y())));
  EXPECT_FALSE(shape.contains(QPoint(2, panel.center().y())));  // the shadow's margin
  EXPECT_FALSE(shape.contains(panel.topLeft()));                // the rounded corner
  EXPECT_FALSE(shape.contains(panel.bottomRight()));
  QTest::mousePress(search, Qt::LeftButton);
  QTest::mouseRelease(search, Qt::LeftButton);
  settle();
  view->finder().close_search();

  // The sidebar button and the inspector's views.
  click(find(QStringLiteral("files")));
  EXPECT_EQ(view->workbench().inspector().panel, app::Panel::Files);
  click(find(QStringLiteral("files")));
  EXPECT_EQ(view->workbench().inspector().panel, app::Panel::Hidden);
  EXPECT_FALSE(find(QStringLiteral("tasks"))->isVisibleTo(view));
  click(find(QStringLiteral("sidebar")));
  EXPECT_FALSE(view->preferences().sidebar);

  // The strip: the chat tab and one tab per document, with their count.
  view->workbench().open_document("src/main.rs", std::nullopt);
  view->workbench().open_document("README.md",
                                  project::Change{"README.md", 1, 0, project::ChangeStatus::Added});
  view->workbench().open_document("notes.md", std::nullopt);
  view->workbench().set_document_editor(2, [] {
    app::workbench::Editor made;
    made.dirty = true;
    return made;
  }());
  view->workbench().show_document(std::nullopt);
  view->render();
  settle();
  EXPECT_TRUE(find(QStringLiteral("file-tabs"))->isVisibleTo(view));
  EXPECT_EQ(find(QStringLiteral("chat-tab"))->accessibleName(), QStringLiteral("~"));
  EXPECT_EQ(find(QStringLiteral("file-tab-1"))->accessibleName(), QStringLiteral("README.md"));
  EXPECT_EQ(find(QStringLiteral("close-file-2"))->accessibleName(),
            QStringLiteral("Close notes.md"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("file-tabs-count"))->text(),
            QStringLiteral("3 of 5 files"));
  save_screenshot(window.get(), "tab-strip");
  // The shown chat tab stands out from the document tabs, and the count is written out.
  EXPECT_FALSE(colour_near(colour_at(find(QStringLiteral("chat-tab")), QPoint(3, 3)),
                           colour_at(find(QStringLiteral("file-tab-0")), QPoint(3, 3)), 3));
  {
    QWidget* count = find(QStringLiteral("file-tabs-count"));
    EXPECT_TRUE(paints_over(count, colour_at(find(QStringLiteral("file-tabs")), QPoint(600, 3))));
  }
  click(find(QStringLiteral("file-tab-1")));
  EXPECT_EQ(view->workbench().inspector().selected, 1u);
}

}  // namespace
}  // namespace quorvel::testing
