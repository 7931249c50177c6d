/*
 * Runs the search dialog inside a bare window, with a fake shell and fake neighbours in place of
 * the application. Tests arrange workspaces, tabs and chats in near, open a search, send keys or
 * clicks to the widgets, and compare the visible rows with the finder's items. The dialog changes
 * only when sync_dialog() runs, so the helpers that open, type or press a key finish with frame().
 * Commands chosen with Enter end up in near.executed, where they are checked without being carried
 * out. Message searches finish on their own time and need wait_for() and another frame() before
 * their rows can be read.
 */
#include "app/search/dialog.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "app/chat/wait_for.h"
#include "app/fake_shell.h"
#include "app/search/fake_neighbours.h"
#include "app/search/search.h"
#include "ui/text_field/field_widget.h"

namespace quorvel::testing {
namespace {

using app::Command;
using app::search::SearchItem;
using Rows = std::vector<std::pair<std::string, std::string>>;  // title, hint

// Fixture with two workspaces, Front (id 1, index 0) and Back (id 2, index 1). Front comes first
// and therefore counts as the one on screen. Helpers such as add() take the index, while commands
// carry the id.
class SearchDialog : public ::testing::Test {
 protected:
  SearchDialog() {
    near.workspaces.push_back({1, "Front"});
    near.workspaces.front().present = true;
    near.workspaces.push_back({2, "Back"});
    window.resize(1000, 700);
    layer = new QWidget(&window);
    layer->setGeometry(window.rect());
    finder.build_dialog(layer);
    window.show();
    // Key events and the hasFocus() check depend on an active window, so it is activated once
    // shown.
    QApplication::setActiveWindow(&window);
  }

  void add(std::size_t workspace, std::uint64_t id, std::string name,
           layout::ViewKind kind = layout::ViewKind::Agent) {
    // Only agent tabs need a chat record. Indexing creates an empty one if the id is new and keeps
    // an existing one as it is.
    if (kind == layout::ViewKind::Agent)
      near.chats[id];
    near.add_tab(near.workspaces[workspace], id, std::move(name), kind);
  }
  // The window's frame: the dialog brought in line with the search.
  void frame() { finder.sync_dialog(shell.palette()); }
  void open(std::optional<std::uint64_t> chat = std::nullopt) {
    finder.open_search(chat);
    frame();
  }
  QWidget* dialog() { return layer->findChild<QWidget*>(QStringLiteral("search-dialog")); }
  text_field::FieldWidget* field() {
    return layer->findChild<text_field::FieldWidget*>(QStringLiteral("search-field"));
  }
  // Sends text the way a user would and then syncs the dialog. It doesn't clear the field first,
  // so a second call in one test doesn't start from an empty query by itself.
  void type(const std::string& text) {
    const QString typed = QString::fromStdString(text);
    if (std::all_of(typed.begin(), typed.end(), [](QChar c) { return c.unicode() < 0x80; })) {
      QTest::keyClicks(field(), typed);
    } else {
      // What an input method commits: the keys have no codes of their own.
      QInputMethodEvent commit;
      commit.setCommitString(typed);
      QApplication::sendEvent(field(), &commit);
    }
    frame();
  }
  // The frame() afterwards matters for Escape and the arrows too: visibility and scrolling are
  // read from widgets, which lag behind the finder until synced.
  void key(Qt::Key key) {
    QTest::keyClick(field(), key);
    frame();
  }
  // The rows the dialog shows, by their element ids.
  Rows shown_rows() {
    Rows out;
    // Rows are numbered from 0 without gaps, so the first missing or hidden one ends the list.
    // Hidden rows may be left over from a longer result and must not be counted.
    for (std::size_t at = 0;; ++at) {
      auto* row = layer->findChild<QWidget*>(QStringLiteral("search-result-%1").arg(at));
      if (!row || !row->isVisible())
        return out;
      // The hint is taken from the finder's item at the same index, and the title is checked
      // against the widget's accessible name, so a row showing the wrong item fails here.
      const SearchItem item = finder.search_items()[at];
      EXPECT_EQ(row->accessibleName().toStdString(), item.title);
      out.push_back({item.title, item.hint});
    }
  }
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& [title, hint] : shown_rows())
      out.push_back(title);
    return out;
  }
  // A missing label and a hidden one both give an empty string, so comparing with "" means that
  // nothing is shown under that id.
  std::string text_of(const char* id) {
    auto* label = layer->findChild<QLabel*>(QString::fromLatin1(id));
    return label && label->isVisible() ? label->text().toStdString() : std::string();
  }
  std::size_t selected() { return finder.search()->selected; }

  FakeShell shell;
  FakeSearchNeighbours near;
  // Declared after shell and near because it is constructed from them, and before window so that
  // the dialog's widgets are destroyed while the finder still exists.
  app::search::Finder finder{shell, near};
  QWidget window;
  // A child of window, which deletes it. It has no layout, so a test that resizes the window must
  // set its geometry as well.
  QWidget* layer = nullptr;
};

// Tabs are ordered by chat id, highest first, across workspaces: ids added as 4, 9, 7 come out as
// 9, 7, 4.
TEST_F(SearchDialog, AnEmptyQueryListsTheActionsTheWorkspacesAndTheTabsNewestFirst) {
  add(0, 4, "Build");
  add(1, 9, "Review");
  add(1, 7, "shell", layout::ViewKind::Terminal);
  open();
  const Rows expected{
      {"New workspace", ""},
      {"New agent tab", "Ctrl N"},
      {"New terminal", "Ctrl T"},
      {"Close active tab", "Ctrl W"},
      {"Open project", "Ctrl O"},
      {"Files", "Ctrl \u21e7 F"},
      {"Git Diff", "Ctrl \u21e7 G"},
      {"Split right", "Ctrl \\"},
      {"Split down", "Ctrl \u21e7 \\"},
      {"Settings", "Ctrl ,"},
      {"Workspace Board", ""},
      {"Workspace Archive", ""},
      {"Find in this chat", "Ctrl F"},
      {"Front", ""},
      {"Back", ""},
      {"Review", "Back \u00b7 Agent"},
      {"shell", "Back \u00b7 Terminal"},
      {"Build", "Front \u00b7 Agent"},
  };
  EXPECT_EQ(shown_rows(), expected);
  // A heading before each new section.
  EXPECT_EQ(text_of("search-section-0"), "Quick Actions");
  // Thirteen actions fill rows 0 to 12, the two workspaces rows 13 and 14, and the tabs start at
  // 15. Row 1 shares its section with row 0 and so has no heading.
  EXPECT_EQ(text_of("search-section-1"), "");
  EXPECT_EQ(text_of("search-section-13"), "Workspaces");
  EXPECT_EQ(text_of("search-section-15"), "Open Tabs");
  // The close row acts on the tab active in the front workspace, here chat 4, and not on the newer
  // chats in Back.
  EXPECT_EQ(finder.search_items()[3].command, (Command{Command::CloseAgentSession{4}}));
  EXPECT_EQ(finder.search_items()[15].command, (Command{Command::OpenWorkspaceTab{2, 1, 0}}));
  EXPECT_EQ(text_of("search-empty"), "");
  EXPECT_EQ(text_of("search-footer"), "\u2191 \u2193 Navigate     \u21b5 Open     Esc Close");
}

TEST_F(SearchDialog, TheRowsFollowWhatTheWindowHolds) {
  struct Case {
    const char* name;
    std::function<void(FakeSearchNeighbours&)> change;
    std::string query;
    std::vector<std::string> titles;
  };
  const std::vector<Case> cases{
      {"split", [](FakeSearchNeighbours&) {}, "split", {"Split right", "Split down"}},
      {"any case, titles only", [](FakeSearchNeighbours&) {}, "SPLIT D", {"Split down"}},
      {"the close row matches too", [](FakeSearchNeighbours&) {}, "close", {"Close active tab"}},
      {"a hint alone does not match", [](FakeSearchNeighbours&) {}, "ctrl", {}},
      {"full case mapping",
       [](FakeSearchNeighbours& n) {
         n.chats[5];
         n.add_tab(n.workspaces[1], 5, "\u0130stanbul");
       },
       "i\u0307stanbul",
       {"\u0130stanbul"}},
      {"an archived chat's tab",
       [](FakeSearchNeighbours& n) {
         // The tab is still in the layout; it is the archived flag on the chat that keeps it out
         // of the list.
         n.chats[5].archived = true;
         n.add_tab(n.workspaces[1], 5, "gone chat");
       },
       "gone",
       {}},
      {"a closed workspace, without its tabs",
       [](FakeSearchNeighbours& n) {
         // Both the workspace name and its tab's title match "back", so the single expected row
         // shows that the tab was dropped because of its closed workspace, not because of the
         // query.
         n.workspaces[1].closed = true;
         n.chats[5];
         n.add_tab(n.workspaces[1], 5, "Back chat");
       },
       "back",
       {"Back"}},
      {"meeting notes and tasks",
       [](FakeSearchNeighbours& n) {
         n.meetings = true;
         n.orchestrator = true;
       },
       "",
       {"New workspace", "New agent tab", "New terminal", "Close active tab", "Open project",
        "Files", "Git Diff", "Split right", "Split down", "Settings", "Meeting notes",
        "Workspace Board", "Workspace Archive", "Find in this chat", "Tasks", "Front", "Back",
        "Chat"}},
      {"an empty workspace has no board",
       [](FakeSearchNeighbours& n) { n.workspaces[0].present = false; },
       "workspace",
       {"New workspace"}},
  };
  // Each case changes near, so it is copied here and put back after each round. Otherwise tabs and
  // flags from one case would leak into the next.
  const FakeSearchNeighbours kept = near;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    add(0, 4, "Chat");
    c.change(near);
    open();
    type(c.query);
    EXPECT_EQ(titles(), c.titles);
    // The search ends before near is overwritten, because places() hands out pointers to layouts
    // stored inside it.
    finder.close_search();
    near = kept;
  }
}

TEST_F(SearchDialog, ClosedWorkspacesSitUnderTheirOwnHeading) {
  near.workspaces[1].closed = true;
  open();
  const std::vector<SearchItem> items = finder.search_items();
  // With no tab open, "Close active tab" and "Find in this chat" are absent. That leaves 11
  // actions, then Front at index 11 and Back at 12.
  ASSERT_EQ(items.size(), 13u);
  EXPECT_EQ(items[12].title, "Back");
  EXPECT_EQ(std::string(items[12].section), "Closed workspaces");
  EXPECT_EQ(items[12].command, (Command{Command::ReopenWorkspace{2}}));
  EXPECT_EQ(text_of("search-section-12"), "Closed workspaces");
}

TEST_F(SearchDialog, UpAndDownWrapAndEnterRunsTheSelectedRow) {
  open();
  type("split");
  EXPECT_EQ(selected(), 0u);
  // Two rows match, so Up from row 0 wraps to row 1 and Down wraps back to 0. One more Down
  // selects "Split down", the vertical split that Enter must run.
  key(Qt::Key_Up);
  EXPECT_EQ(selected(), 1u);
  key(Qt::Key_Down);
  EXPECT_EQ(selected(), 0u);
  key(Qt::Key_Down);
  key(Qt::Key_Return);
  ASSERT_EQ(near.executed.size(), 1u);
  EXPECT_EQ(near.executed[0], (Command{Command::Split{layout::Axis::Vertical}}));

  // With no rows Enter does nothing, and the dialog stays.
  near.executed.clear();
  type("zzz");
  // The empty text depends on whether messages are still being searched, so the job has to finish
  // before "No matches found." can be expected.
  ASSERT_TRUE(wait_for([&] { return !finder.search()->messages.job; }));
  frame();
  EXPECT_EQ(text_of("search-empty"), "No matches found.");
  // With zero rows there is nothing to wrap around, and the selection has to stay at 0.
  key(Qt::Key_Down);
  EXPECT_EQ(selected(), 0u);
  key(Qt::Key_Return);
  EXPECT_TRUE(near.executed.empty());
  EXPECT_TRUE(finder.search());
}

TEST_F(SearchDialog, ClosesByEscapeAndByAPressOutside) {
  open();
  ASSERT_TRUE(dialog()->isVisible());
  // Centred across the window: (1000 - 640) / 2 = 180. In the 600 by 400 window below, the size
  // shrinks to 432 by 320, and (600 - 432) / 2 gives 84.
  EXPECT_EQ(dialog()->geometry(), QRect(180, 90, 640, 500));
  EXPECT_EQ(dialog()->accessibleName().toStdString(), "Search chats, tabs and commands");
  EXPECT_TRUE(field()->hasFocus());
  key(Qt::Key_Escape);
  EXPECT_FALSE(finder.search());
  // Each close asks the shell for focus once, so the count reaches 2 after the second one.
  EXPECT_EQ(shell.focus_requests, 1);
  EXPECT_FALSE(dialog()->isVisible());

  window.resize(600, 400);
  layer->setGeometry(window.rect());
  open();
  EXPECT_EQ(dialog()->geometry(), QRect(84, 90, 432, 320));
  QTest::mouseClick(dialog(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_TRUE(finder.search());
  // The dialog starts at x 84, y 90, so the point (10, 10) of its parent lies outside it, while
  // the same point in the click before was inside.
  QTest::mouseClick(dialog()->parentWidget(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_FALSE(finder.search());
  EXPECT_EQ(shell.focus_requests, 2);
}

TEST_F(SearchDialog, FindInChatOnlyOnAChatShownAsAChat) {
  add(0, 4, "Chat");
  struct Case {
    const char* name;
    std::function<void(FakeSearchNeighbours&)> change;
    bool found;
  };
  const std::vector<Case> cases{
      {"a chat", [](FakeSearchNeighbours&) {}, true},
      {"a terminal",
       [](FakeSearchNeighbours& n) {
         // add_tab() makes the new tab active, so the terminal now covers the chat even though the
         // chat is still open in the same pane.
         n.add_tab(n.workspaces[0], 8, "shell", layout::ViewKind::Terminal);
       },
       false},
      {"a chat in its command-line mode",
       [](FakeSearchNeighbours& n) {
         // The tab keeps its agent kind and only its mode changes, so checking the kind alone
         // would wrongly allow the search.
         n.workspaces[0].layout.active()->tabs[0].mode = layout::WorkspaceMode::Terminal;
       },
       false},
      {"the board", [](FakeSearchNeighbours& n) { n.page = true; }, false},
      {"a document", [](FakeSearchNeighbours& n) { n.document = true; }, false},
      {"the meeting notes", [](FakeSearchNeighbours& n) { n.meeting_notes = true; }, false},
  };
  const FakeSearchNeighbours kept = near;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change(near);
    finder.run_command(Command::FindInChat{});
    EXPECT_EQ(finder.search().has_value(), c.found);
    // Called in the refused cases too, when no search is open.
    finder.close_search();
    near = kept;
  }
}

TEST_F(SearchDialog, FindInChatListsTheChatsHitsAndSaysWhatItIsDoing) {
  add(0, 4, "Chat");
  // One message more than the 100 the list holds, so that the footer has to say the results were
  // cut off.
  for (int i = 0; i < 101; ++i)
    near.chats[4].session.transcript.push_back(
        {.id = "m" + std::to_string(i), .kind = "userMessage", .text = "a needle here"});
  open(4);
  EXPECT_EQ(dialog()->accessibleName().toStdString(), "Find in this chat");
  EXPECT_EQ(text_of("search-empty"), "Type to find a message.");
  type("   ");
  EXPECT_EQ(text_of("search-empty"), "Type to find a message.");
  type("needle");
  // The job may already be done, so the progress text is checked only while one is still there.
  if (finder.search()->messages.job) {
    EXPECT_EQ(text_of("search-empty"), "Searching messages\u2026");
  }
  ASSERT_TRUE(wait_for([&] { return !finder.search()->messages.job; }));
  frame();
  EXPECT_EQ(titles().size(), 100u);
  EXPECT_EQ(titles()[0], "a needle here");
  EXPECT_EQ(shown_rows()[0].second, "Front \u00b7 Chat");
  EXPECT_EQ(text_of("search-footer"),
            "First 100 matching messages \u00b7 Type more to narrow your search");
  // The last row scrolls into view.
  key(Qt::Key_Up);
  // Up from row 0 wraps to the last of the 100 rows, index 99, which lies below the visible part
  // of the list.
  EXPECT_EQ(selected(), 99u);
  auto* results = layer->findChild<QScrollArea*>(QStringLiteral("search-results"));
  EXPECT_GT(results->verticalScrollBar()->value(), 0);
  key(Qt::Key_Return);
  ASSERT_EQ(near.executed.size(), 1u);
  // A hit is named by the number of the search that produced it plus its index, not by the message
  // itself.
  EXPECT_EQ(near.executed[0],
            (Command{Command::OpenSearchHit{finder.search()->messages.shown, 99}}));
}

}  // namespace
}  // namespace quorvel::testing
