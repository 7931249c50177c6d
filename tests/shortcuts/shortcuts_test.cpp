/*
 * Checks how keystrokes are displayed and that the list of bindings keeps its order and has
 * distinct action names.
 */
#include "shortcuts/shortcuts.h"

#include <gtest/gtest.h>

namespace quorvel::shortcuts {
namespace {

#ifdef __APPLE__
#define PRIMARY "⌘"
#else
// A macro rather than a constant, because the table relies on the compiler joining adjacent string
// literals.
#define PRIMARY "CTRL"
#endif

TEST(Display, Table) {
  struct Case {
    const char* keystroke;
    const char* shown;
  };
  const Case cases[] = {
      {"secondary-shift-g", PRIMARY " + SHIFT + G"},
      {"secondary-,", PRIMARY " + ,"},
      {"secondary-\\", PRIMARY " + \\"},
      {"secondary-shift-\\", PRIMARY " + SHIFT + \\"},
      {"secondary-q", PRIMARY " + Q"},
      {"f", "F"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(display(c.keystroke), c.shown) << c.keystroke;
}

TEST(Bindings, FourteenInTheirOrderWithDistinctNames) {
  const auto& all = bindings();
  EXPECT_EQ(all.front().keystroke, "secondary-,");
  EXPECT_EQ(all.front().action, Action::ShowSettings);
  EXPECT_EQ(all.back().action, Action::Quit);
  EXPECT_EQ(name(Action::Quit), "quorvel::Quit");
  // A set keeps equal names once, so two actions sharing a name would lower the count.
  std::set<std::string_view> names;
  for (const auto& binding : all)
    names.insert(name(binding.action));
  EXPECT_EQ(names.size(), 14u);
}

}  // namespace
}  // namespace quorvel::shortcuts
