#include "layout/layout.h"

#include <gtest/gtest.h>

namespace quorvel::layout {
namespace {

// A compact picture of a tree: "P1[2*,3]" is pane 1 with tabs 2 (shown) and 3; "H(a|b)" and
// "V(a|b)" are splits. Terminal tabs are marked "t", settings "s".
std::string picture(const Node& node) {
  if (const Pane* pane = node.as_pane()) {
    std::string out = "P" + std::to_string(pane->id) + "[";
    for (std::size_t i = 0; i < pane->tabs.size(); ++i) {
      const Tab& tab = pane->tabs[i];
      if (i)
        out += ",";
      out += std::to_string(tab.id);
      if (tab.kind == ViewKind::Terminal)
        out += "t";
      if (tab.kind == ViewKind::Settings)
        out += "s";
      if (i == pane->active)
        out += "*";
    }
    return out + "]";
  }
  const Split& split = *node.as_split();
  return std::string(split.axis == Axis::Horizontal ? "H(" : "V(") + picture(*split.first) + "|" +
         picture(*split.second) + ")";
}

std::string picture(const Layout& layout) {
  return picture(layout.root) + " @" + std::to_string(layout.active_pane) + " next " +
         std::to_string(layout.next_id);
}

TEST(Layout, SplitAddsANewPaneAfterTheActiveOne) {
  Layout layout = Layout::initial();
  ASSERT_TRUE(layout.split(Axis::Horizontal));
  // The empty pane first gets an agent tab, then the new pane: three ids in all.
  EXPECT_EQ(picture(layout), "H(P1[2*]|P3[4*]) @3 next 5");

  layout.add(ViewKind::Terminal);
  ASSERT_TRUE(layout.split(Axis::Vertical));
  EXPECT_EQ(picture(layout), "H(P1[2*]|V(P3[4,5t*]|P6[7t*])) @6 next 8");
  EXPECT_EQ(layout.tab(7)->mode, WorkspaceMode::Terminal);

  layout.settings();
  ASSERT_TRUE(layout.split(Axis::Horizontal));  // from settings: an agent tab
  EXPECT_EQ(picture(layout), "H(P1[2*]|V(P3[4,5t*]|H(P6[7t,8s*]|P9[10*]))) @9 next 11");
  EXPECT_EQ(layout.tab(8)->mode, WorkspaceMode::Terminal);  // settings opened over a terminal
}

TEST(Layout, CloseShowsTheFollowingTabAndCollapsesEmptyPanes) {
  Layout layout = Layout::initial();
  for (int i = 0; i < 4; ++i)
    layout.add(ViewKind::Agent);  // tabs 2..5
  layout.root.as_pane()->active = 2;
  layout.close(1, 4);
  EXPECT_EQ(picture(layout), "P1[2,3,5*] @1 next 6");
  layout.close(1, 5);
  EXPECT_EQ(picture(layout), "P1[2,3*] @1 next 6");
  layout.close(1, 2);  // left of the shown tab: the same tab stays shown
  EXPECT_EQ(picture(layout), "P1[3*] @1 next 6");

  ASSERT_TRUE(layout.split(Axis::Horizontal));
  EXPECT_EQ(picture(layout), "H(P1[3*]|P6[7*]) @6 next 8");
  layout.close(6, 7);  // the active right pane goes; the first pane becomes active
  EXPECT_EQ(picture(layout), "P1[3*] @1 next 8");
  layout.close(1, 3);
  EXPECT_EQ(picture(layout), "P1[] @1 next 8");
  layout.close(99, 3);  // unknown ids change nothing
  EXPECT_EQ(picture(layout), "P1[] @1 next 8");
}

TEST(Layout, ParkMovesTheTabToTheFirstOtherPane) {
  Layout layout = Layout::initial();
  layout.add(ViewKind::Agent);
  EXPECT_FALSE(layout.park(1, 2));              // one pane: nowhere to go
  ASSERT_TRUE(layout.split(Axis::Horizontal));  // P3 with tab 4
  layout.add(ViewKind::Terminal);               // tab 5 in P3
  ASSERT_TRUE(layout.park(3, 5));
  EXPECT_EQ(picture(layout), "H(P1[2*,5t]|P3[4*]) @3 next 6");
  ASSERT_TRUE(layout.park(3, 4));  // its last tab: the pane goes
  EXPECT_EQ(picture(layout), "P1[2*,5t,4] @1 next 6");
  EXPECT_FALSE(layout.park(1, 77));

  // A loaded layout may hold an empty pane in a split; parking into it keeps the tab.
  Layout loaded;
  loaded.root = Node(
      Split(Axis::Horizontal, Node(Pane{.id = 1}), Node(Pane{.id = 2, .tabs = {Tab{.id = 3}}})));
  loaded.active_pane = 2;
  ASSERT_TRUE(loaded.park(2, 3));
  EXPECT_EQ(picture(loaded), "P1[3t*] @1 next 2");
}

TEST(Layout, MoveTab) {
  Layout layout = Layout::initial();
  for (int i = 0; i < 3; ++i)
    layout.add(ViewKind::Agent);  // 2, 3, 4; 4 shown
  ASSERT_TRUE(layout.move_tab(2, 4));
  EXPECT_EQ(picture(layout), "P1[3,4*,2] @1 next 5");
  ASSERT_TRUE(layout.move_tab(2, 3));
  EXPECT_EQ(picture(layout), "P1[2,3,4*] @1 next 5");
  EXPECT_FALSE(layout.move_tab(2, 2));

  ASSERT_TRUE(layout.split(Axis::Horizontal));  // P5 [6]
  EXPECT_FALSE(layout.move_tab(6, 2));          // a pane's last tab stays
  ASSERT_TRUE(layout.move_tab(4, 6));           // into another pane, before the target
  EXPECT_EQ(picture(layout), "H(P1[2*,3]|P5[4,6*]) @5 next 7");
  EXPECT_FALSE(layout.move_tab(4, 99));
}

TEST(Layout, LimitsAreKeptByAddAndSplit) {
  // Split the panes round-robin, so the tree stays shallow and only the pane count limits it.
  Layout layout = Layout::initial();
  std::vector<std::uint64_t> queue{1};
  for (std::size_t i = 0; layout.root.panes().size() < kMaxPanes; ++i) {
    layout.active_pane = queue[i];
    ASSERT_TRUE(layout.split(Axis::Vertical));
    queue.push_back(queue[i]);
    queue.push_back(layout.active_pane);
  }
  const Layout before = layout;
  EXPECT_FALSE(layout.split(Axis::Horizontal));
  EXPECT_EQ(layout, before);
  EXPECT_FALSE(layout.validate());

  // Splitting the newest pane again and again nests deeper; it stops where a file still reads.
  Layout deep = Layout::initial();
  std::size_t splits = 0;
  while (deep.split(Axis::Horizontal))
    ++splits;
  EXPECT_EQ(splits, kMaxSplitDepth);
  deep.active_pane = 1;  // a shallow pane may still split
  EXPECT_TRUE(deep.split(Axis::Horizontal));

  Layout full = Layout::initial();
  for (std::size_t i = 0; i < kMaxTabs; ++i)
    ASSERT_NE(full.add(ViewKind::Agent), nullptr);
  EXPECT_EQ(full.add(ViewKind::Agent), nullptr);
  EXPECT_FALSE(full.validate());
}

TEST(Layout, ModesAndSettings) {
  Layout layout = Layout::initial();
  EXPECT_FALSE(layout.mode_is_terminal());
  layout.add(ViewKind::Agent);
  layout.switch_mode(WorkspaceMode::Terminal);
  EXPECT_TRUE(layout.mode_is_terminal());
  layout.add(ViewKind::Settings);  // over an agent in terminal mode
  EXPECT_EQ(layout.tab(3)->mode, WorkspaceMode::Terminal);
  layout.switch_mode(WorkspaceMode::Chat);  // the settings tab has no mode to switch
  EXPECT_EQ(layout.tab(3)->mode, WorkspaceMode::Terminal);
  layout.root.as_pane()->active = 0;
  EXPECT_EQ(layout.settings()->active, 1u);  // the existing settings tab, not a new one
  EXPECT_EQ(layout.next_id, 4u);

  Layout next = layout.empty_after();
  EXPECT_EQ(picture(next), "P4[] @4 next 5");
}

TEST(Layout, ValidateRepairsAndRefuses) {
  auto pane = [](std::uint64_t id, std::vector<std::uint64_t> tabs, std::size_t active = 0) {
    Pane p{.id = id, .tabs = {}, .active = active};
    for (auto t : tabs)
      p.tabs.push_back(Tab{.id = t, .kind = ViewKind::Agent});
    return p;
  };
  {
    // Legacy second tree with tabs joins on the right; layout-wide mode goes to shown agents.
    Layout layout;
    layout.root = pane(1, {2});
    layout.active_pane = 42;  // missing: repaired to the first pane
    layout.next_id = 1;       // lower than the largest id: corrected
    layout.mode = WorkspaceMode::Terminal;
    layout.inactive = LegacyLayout{.root = Node(pane(3, {4, 5}, 1)), .active_pane = 3};
    EXPECT_EQ(layout.validate(), std::nullopt);
    EXPECT_EQ(picture(layout), "H(P1[2*]|P3[4,5*]) @1 next 6");
    EXPECT_FALSE(layout.mode);
    EXPECT_FALSE(layout.inactive);
    EXPECT_EQ(layout.tab(2)->mode, WorkspaceMode::Terminal);
    EXPECT_EQ(layout.tab(5)->mode, WorkspaceMode::Terminal);
    EXPECT_EQ(layout.tab(4)->mode, WorkspaceMode::Chat);
  }
  {
    // An empty current tree gives way to the legacy one, with its active pane.
    Layout layout;
    layout.root = pane(1, {});
    layout.inactive = LegacyLayout{.root = Node(pane(3, {4})), .active_pane = 3};
    EXPECT_EQ(layout.validate(), std::nullopt);
    EXPECT_EQ(picture(layout), "P3[4*] @3 next 5");
  }
  struct Case {
    Node root;
    std::string_view message;
  };
  Node many = Node(pane(1, {}));
  for (std::uint64_t id = 2; id <= 65; ++id) {
    many = Node(Split(Axis::Horizontal, std::move(many), Node(pane(id, {}))));
  }
  std::vector<Case> cases;
  cases.push_back({many, "Too many saved panes"});
  cases.push_back({Node(pane(0, {})), "Invalid saved pane"});
  cases.push_back(
      {Node(Split(Axis::Vertical, Node(pane(1, {2})), Node(pane(1, {3})))), "Invalid saved pane"});
  cases.push_back({Node(pane(1, {2, 3}, 2)), "Invalid saved pane"});
  cases.push_back({Node(pane(1, {1})), "Duplicate saved tab"});
  cases.push_back({Node(pane(1, {0})), "Duplicate saved tab"});
  cases.push_back(
      {Node(pane(1, {std::numeric_limits<std::uint64_t>::max()})), "Invalid saved identifier"});
  for (auto& c : cases) {
    Layout layout;
    layout.root = c.root;
    EXPECT_EQ(layout.validate(), c.message) << picture(c.root);
  }
  Layout empty_any_active;
  empty_any_active.root = pane(1, {}, 9);  // an empty pane may carry any index
  EXPECT_EQ(empty_any_active.validate(), std::nullopt);
}

TEST(Tab, TitleAndAutomaticTitle) {
  Tab tab{.id = 1, .kind = ViewKind::Agent, .name = "   ", .auto_title = ""};
  EXPECT_EQ(tab.title(), "Agent");
  tab.auto_title = "Fix the build";
  EXPECT_EQ(tab.title(), "Fix the build");
  tab.name = " mine ";
  EXPECT_EQ(tab.title(), " mine ");

  struct Case {
    std::string text;
    std::string title;
  };
  const std::string forty_eight(48, 'x');
  const Case cases[] = {
      {"  fix\tthe \n\n build  ", "fix the build"},
      {"a\x01"
       "b",
       "ab"},
      {"", ""},
      {" \n\t ", ""},
      {forty_eight, forty_eight},
      {"The quick brown fox jumps over the lazy dog and then runs far away",
       "The quick brown fox jumps over the lazy dog and…"},
      {std::string(46, 'y') + " zzzzzz", std::string(46, 'y') + "…"},
      {"ééééééééééééééééééééééééééééééééééééééééééééééééé",
       "ééééééééééééééééééééééééééééééééééééééééééééééé…"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(automatic_title(c.text), c.title) << c.text;
}

}  // namespace
}  // namespace quorvel::layout
