/*
 * Checks the table of the application's own icons: the path of each, the way back from path to
 * icon, and the listing by prefix, which holds fewer icons than can be found.
 */
#include "icons/icon.h"

#include <gtest/gtest.h>

namespace quorvel::icons {
namespace {

TEST(Icon, NamesAndPaths) {
  EXPECT_EQ(kIconCount, 64u);
  EXPECT_EQ(path(Icon::sidebar), "icons/sidebar.svg");
  EXPECT_EQ(path(Icon::folder_open), "icons/folder-open.svg");
  EXPECT_EQ(path(Icon::agent_orbit), "icons/agent-orbit.svg");
  // The underscore stays here but becomes a hyphen in folder-open, so a path cannot be worked out
  // from the enumerator's name.
  EXPECT_EQ(path(Icon::fast_on), "icons/fast_on.svg");
  EXPECT_EQ(path(Icon::sparkles), "icons/sparkles.svg");
  // Fixed positions: an icon inserted ahead of these shifts the numbers and fails the test.
  EXPECT_EQ(static_cast<int>(Icon::codex), 8);
  EXPECT_EQ(static_cast<int>(Icon::chevron), 41);
  for (Icon icon : all_icons())
    EXPECT_EQ(find(path(icon)), icon) << name(icon);
  EXPECT_FALSE(find("icons/Sidebar.svg"));
  EXPECT_FALSE(find("icons/sidebar"));
  EXPECT_FALSE(find("icons/material/rust.svg"));
}

TEST(Icon, ListLeavesOutThirteenServedIcons) {
  auto all = listed_paths("");
  // 64 icons less the 13 hidden ones.
  EXPECT_EQ(all.size(), 51u);
  for (std::string_view hidden : {"icons/chat.svg", "icons/diff_inline.svg", "icons/copy.svg",
                                  "icons/microphone_off.svg", "icons/sparkles.svg"})
    EXPECT_EQ(std::find(all.begin(), all.end(), hidden), all.end()) << hidden;
  EXPECT_EQ(all.front(), "icons/sidebar.svg");
  // The order is that of the table, not the alphabet. sparkles matches the prefix too but is
  // hidden.
  EXPECT_EQ(listed_paths("icons/s"),
            (std::vector<std::string_view>{
                "icons/sidebar.svg", "icons/send.svg", "icons/stop.svg", "icons/split_right.svg",
                "icons/split_down.svg", "icons/settings.svg", "icons/sun.svg", "icons/spinner.svg",
                "icons/shield_auto.svg", "icons/shield_off.svg", "icons/shield.svg",
                "icons/search.svg"}));
  EXPECT_TRUE(listed_paths("icons/material/").empty());
}

}  // namespace
}  // namespace quorvel::icons
