/*
 * Pins down the rules for creating, switching and reordering workspaces, for handing out ids and
 * for choosing or finding tabs, using small hand-built states. `state` derives the name and pane
 * id from its arguments, and `names` flattens the active workspace and the stored list into one
 * string, so a wrong swap is readable in the failure text. The switch test is one running sequence
 * in which each swap starts from what the last one left. Elsewhere table cases run against fresh
 * data, so a case can be added without disturbing the others.
 */
#include "workspace_list/actions.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quorvel::workspace_list {
namespace {

using workspace::WorkspaceInfo;
using workspace::WorkspaceState;

// The name is a single letter computed from the id, so 1 gives "A" and 3 gives "C"; ids must start
// at 1. The pane takes `next_id - 1`, which keeps the counter one past it: a counter of 10 means
// pane 9.
WorkspaceState state(std::uint64_t id, std::uint64_t next_id, std::uint64_t order = 0) {
  WorkspaceState out;
  out.info.id = id;
  out.info.name = std::string(1, static_cast<char>('A' + id - 1));
  out.info.order = order;
  out.layout = layout::Layout::initial();
  out.layout.root.as_pane()->id = next_id - 1;
  out.layout.active_pane = next_id - 1;
  out.layout.next_id = next_id;
  return out;
}

std::string names(const WorkspaceState& active, const std::vector<WorkspaceState>& stored) {
  std::string out = active.info.name + " [";
  for (const WorkspaceState& s : stored)
    out += s.info.name;
  return out + "]";
}

TEST(WorkspaceActions, CreateRefusals) {
  testing::TempHome home;
  const std::filesystem::path folder = home.home() / "project";
  std::filesystem::create_directories(folder);
  std::string accented;
  for (int i = 0; i < 80; ++i)
    accented += "é";
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::filesystem::path> folder;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases{
      {"a good name", "  api  ", folder, std::nullopt},
      {"empty after trimming", " \t ", folder, "Enter a workspace name."},
      {"80 characters", std::string(80, 'x'), folder, std::nullopt},
      {"81 characters", std::string(81, 'x'), folder, "Use a name with 80 characters or fewer."},
      {"80 accented letters are 160 bytes", accented, folder, std::nullopt},
      {"no folder", "api", std::nullopt, "Choose an existing project folder."},
      {"a folder that is gone", "api", home.home() / "gone", "Choose an existing project folder."},
      {"the name is checked first", "", std::nullopt, "Enter a workspace name."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(create_refusal(c.text, c.folder), c.refusal);
    // The button's own check looks at the name alone.
    const bool name_refused =
        c.refusal && (*c.refusal == "Enter a workspace name." ||
                      *c.refusal == "Use a name with 80 characters or fewer.");
    // A missing folder must not count against the name: the "no folder" case has a refusal, yet
    // `name_fits` has to return true for it.
    EXPECT_EQ(name_fits(c.text), !name_refused);
  }
}

TEST(WorkspaceActions, SwitchKeepsTheStoredOrder) {
  WorkspaceState active = state(1, 10);
  std::vector<WorkspaceState> stored{state(2, 20), state(3, 5)};
  // The workspace being left takes the slot of the one being opened, so [BC] becomes [AC].
  // Removing B and appending A would give [CA] and shuffle the list on every switch.
  ASSERT_TRUE(swap_workspace(active, stored, 2));
  EXPECT_EQ(names(active, stored), "B [AC]");
  EXPECT_EQ(active.layout.next_id, 20u);
  ASSERT_TRUE(swap_workspace(active, stored, 1));
  EXPECT_EQ(names(active, stored), "A [BC]");
  // The old active counter travels along: A keeps at least B's.
  EXPECT_EQ(active.layout.next_id, 20u);
  // C was stored with a counter of 5, so the 20 here comes from A. Without that lift, new ids in C
  // could repeat ones already used in the other workspaces.
  ASSERT_TRUE(swap_workspace(active, stored, 3));
  EXPECT_EQ(names(active, stored), "C [BA]");
  EXPECT_EQ(active.layout.next_id, 20u);
  // An unknown id must leave both the active workspace and the list as they were.
  EXPECT_FALSE(swap_workspace(active, stored, 9));
  EXPECT_EQ(names(active, stored), "C [BA]");
}

TEST(WorkspaceActions, NextIdIsRaisedPastEveryWorkspaceAndChat) {
  struct Case {
    const char* name;
    std::uint64_t own;
    std::vector<std::uint64_t> stored;
    std::vector<std::uint64_t> chats;
    std::uint64_t raised;
  };
  // A stored counter is already one past its ids and is compared as it stands, while a chat id
  // needs one added: chat 39 asks for 40, which the own counter already meets, and chat 55 asks
  // for 56.
  const std::vector<Case> cases{
      {"its own counter is highest", 40, {20, 30}, {39}, 40},
      {"a stored layout beyond the two of a switch", 10, {20, 30}, {}, 30},
      {"a chat kept after its tab closed", 10, {20}, {55}, 56},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    layout::Layout layout = state(1, c.own).layout;
    std::vector<WorkspaceState> stored;
    for (std::size_t i = 0; i < c.stored.size(); ++i)
      stored.push_back(state(i + 2, c.stored[i]));
    raise_next_id(layout, stored, c.chats);
    EXPECT_EQ(layout.next_id, c.raised);
    EXPECT_FALSE(layout.contains(layout.next_id));
  }
}

TEST(WorkspaceActions, MoveWorkspaceNumbersTheList) {
  struct Case {
    const char* name;
    std::uint64_t from, to;
    std::string order;  // names in display order afterwards
    bool moved;
  };
  // The moved workspace takes the target's place and those in between shift by one: moving 1 onto
  // 3 turns ABC into BCA, where a plain exchange would give CBA.
  const std::vector<Case> cases{
      {"the first onto the last", 1, 3, "BCA", true},
      {"the last onto the first", 3, 1, "CAB", true},
      {"onto itself", 2, 2, "ABC", false},
      {"an unknown target", 1, 9, "ABC", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<WorkspaceState> list{state(1, 10), state(2, 20), state(3, 30)};
    // These point into `list`, so the new order lands in the states checked below; `list` must not
    // grow while they are in use.
    std::vector<WorkspaceInfo*> listed;
    for (WorkspaceState& s : list)
      listed.push_back(&s.info);
    EXPECT_EQ(move_workspace(listed, c.from, c.to), c.moved);
    std::string order(3, '?');
    for (const WorkspaceState& s : list) {
      // An order of 0 means not placed, and the id stands in for it. That is how the refused moves
      // still read as ABC.
      const std::uint64_t at = s.info.order ? s.info.order : s.info.id;
      order[at - 1] = s.info.name[0];
    }
    EXPECT_EQ(order, c.order);
    if (c.moved) {
      for (const WorkspaceState& s : list)
        EXPECT_NE(s.info.order, 0u);
    }
  }

  // A workspace never placed among ordered ones: all of them are numbered from 1.
  std::vector<WorkspaceState> list{state(1, 10, 5), state(2, 20, 0), state(3, 30, 9)};
  std::vector<WorkspaceInfo*> listed{&list[0].info, &list[1].info, &list[2].info};
  // The keys are 5 for A, 2 for B (its id, as its order is 0) and 9 for C, so the list starts as
  // B, A, C. Moving B onto C gives A, C, B, numbered 1, 2, 3.
  ASSERT_TRUE(move_workspace(listed, 2, 3));
  EXPECT_EQ(list[0].info.order, 1u);
  EXPECT_EQ(list[1].info.order, 3u);
  EXPECT_EQ(list[2].info.order, 2u);
}

TEST(WorkspaceActions, IdsTabsAndSteppingAway) {
  const WorkspaceInfo active{.id = 4};
  const std::vector<WorkspaceState> stored{state(2, 10), state(9, 20)};
  // One past the highest id, here 9 in the stored list; the gaps below it are not filled.
  EXPECT_EQ(new_workspace_id(active, stored), 10u);

  layout::Pane pane{
      1,
      {{5, layout::ViewKind::Agent}, {6, layout::ViewKind::Agent}, {7, layout::ViewKind::Terminal}},
      0};
  const auto retired = [](std::uint64_t chat) { return chat == 6; };
  EXPECT_EQ(step_away_index(pane, 5, retired), 2u);  // past the retired chat
  EXPECT_EQ(step_away_index(pane, 7, retired), 0u);
  // Leaves chat 5 and the retired chat 6, so there is nowhere to step to.
  pane.tabs.pop_back();
  EXPECT_EQ(step_away_index(pane, 5, retired), std::nullopt);

  layout::Layout layout = layout::Layout::initial();
  layout.add(layout::ViewKind::Agent);  // tab 2
  // The counter starts at 30, so the next tab added here gets id 30 and cannot be confused with
  // tab 2 above.
  std::vector<WorkspaceState> others{state(3, 30)};
  others[0].layout.add(layout::ViewKind::Terminal);  // tab 30
  EXPECT_EQ(find_tab(layout, others, 2), layout.tab(2));
  EXPECT_EQ(find_tab(layout, others, 30)->kind, layout::ViewKind::Terminal);
  EXPECT_EQ(find_tab(layout, others, 31), nullptr);
}

}  // namespace
}  // namespace quorvel::workspace_list
