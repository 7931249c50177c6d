#include "ui/shortcuts/key_map.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

namespace quorvel::shortcuts {
namespace {

TEST(KeySequences, EveryBindingParses) {
  for (const auto& binding : bindings()) {
    EXPECT_FALSE(key_sequences(binding.keystroke).isEmpty()) << binding.keystroke;
  }
  EXPECT_EQ(key_sequences("secondary-shift-g").front(),
            QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_G));
  EXPECT_EQ(key_sequences("secondary-,").front(),
            QKeySequence(Qt::ControlModifier | Qt::Key_Comma));
  // A shifted backslash may arrive as "|".
  EXPECT_TRUE(key_sequences("secondary-shift-\\")
                  .contains(QKeySequence(Qt::ControlModifier | Qt::Key_Bar)));
}

TEST(Install, RoutesActionsAndTheMenuHasOneItem) {
  QWidget window;
  std::vector<Action> seen;
  auto actions = install(&window, [&](Action action) { seen.push_back(action); });
  ASSERT_EQ(actions.size(), 14);
  for (QAction* action : actions) {
    if (action->objectName() != QStringLiteral("quorvel::Quit"))
      action->trigger();
  }
  EXPECT_EQ(seen.size(), 13u);
  EXPECT_EQ(seen.front(), Action::ShowSettings);

  QMenuBar* bar = application_menu();
  ASSERT_EQ(bar->actions().size(), 1);
  EXPECT_EQ(bar->actions().front()->text(), QStringLiteral("Quorvel"));
  QMenu* menu = bar->actions().front()->menu();
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("Quit Quorvel"));
}

}  // namespace
}  // namespace quorvel::shortcuts
