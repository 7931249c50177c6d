/*
 * Checks that the table of key bindings turns into usable Qt shortcuts and that installing it
 * yields working actions and a small application menu. The first two tests walk the table through
 * key_sequences; the last triggers the installed actions and collects what reaches the callback.
 */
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
  // A shifted backslash goes by "|".
  EXPECT_EQ(key_sequences("secondary-shift-\\").front(),
            QKeySequence(Qt::ControlModifier | Qt::Key_Bar));
}

TEST(KeySequences, OneNamePerKeystrokeAndNoneShared) {
  // Two names that the same press matches make Qt refuse it as an ambiguous overload.
  QList<QKeySequence> seen;
  for (const auto& binding : bindings()) {
    const QList<QKeySequence> sequences = key_sequences(binding.keystroke);
    EXPECT_EQ(sequences.size(), 1) << binding.keystroke;
    for (const QKeySequence& sequence : sequences) {
      // `seen` spans the whole table, so a sequence shared by two different bindings fails just as
      // a repeat within one would.
      EXPECT_FALSE(seen.contains(sequence)) << binding.keystroke;
      seen.append(sequence);
    }
  }
}

TEST(Install, RoutesActionsAndTheMenuHasOneItem) {
  QWidget window;
  std::vector<Action> seen;
  auto actions = install(&window, [&](Action action) { seen.push_back(action); });
  // Quit is skipped in the loop, so 14 actions leave 13 callbacks, one per trigger.
  ASSERT_EQ(actions.size(), 14);
  for (QAction* action : actions) {
    if (action->objectName() != QStringLiteral("quorvel::Quit"))
      action->trigger();
  }
  EXPECT_EQ(seen.size(), 13u);
  EXPECT_EQ(seen.front(), Action::ShowSettings);

  QMenuBar* bar = application_menu();
  // These size checks are ASSERTs because front() on an empty list is undefined.
  ASSERT_EQ(bar->actions().size(), 1);
  EXPECT_EQ(bar->actions().front()->text(), QStringLiteral("Quorvel"));
  QMenu* menu = bar->actions().front()->menu();
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("Quit Quorvel"));
}

}  // namespace
}  // namespace quorvel::shortcuts
