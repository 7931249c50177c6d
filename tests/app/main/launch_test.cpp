/*
 * Starts the application's windows inside the test process, with a temporary home, and checks what
 * launch() returns: the main window for false, the already-open window for true. Settings that
 * matter to a test are written to settings.json before the launch. Two tests also run the real
 * event loop and expect exec() to return 0, with a timer that exits with 1 if nothing else ends
 * it. The others inspect the widgets directly or wait for a condition.
 */
#include "app/main/launch.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "support/screenshot.h"
#include "support/temp_home.h"
#include "theme/palette.h"
#include "ui/instance/blank.h"
#include "ui/widgets/color.h"

namespace quorvel {
namespace {

class Launch : public testing::TempHomeTest {};

TEST_F(Launch, MainWindowOpensAtItsSize) {
  // Past the first-run guide, which a first start shows instead.
  testing::write_file(temp.quorvel_data() / "settings.json", R"({"onboarding_complete": true})");
  QWidget* window = launch(false);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->size(), QSize(1120, 760));
  EXPECT_EQ(window->minimumSize(), QSize(720, 480));
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Quorvel"));
  auto* main = qobject_cast<QMainWindow*>(window);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->centralWidget()->objectName(), QStringLiteral("workbench"));
  // Counts the actions attached to the window itself, so adding or removing one there changes this
  // number.
  EXPECT_EQ(window->actions().size(), 14);
  testing::save_screenshot(window, "main-window");
  // An empty workspace list: the welcome with its primary button in the default theme's accent.
  auto* start = window->findChild<QWidget*>(QStringLiteral("empty-workspace-start"));
  ASSERT_NE(start, nullptr);
  EXPECT_TRUE(start->isVisible());
  // The sample lies four pixels from the left edge at half height, away from the button's corners.
  // The settings name no theme, so the dark palette is the default being checked.
  EXPECT_TRUE(testing::colour_near(testing::colour_at(start, QPoint(4, start->height() / 2)),
                                   widgets::qcolor(theme::palette(theme::Theme::Dark).accent)));
  // Lightness runs from 0 to 255, so below 64 means a clearly dark background.
  EXPECT_LT(testing::colour_at(window, QPoint(700, 600)).lightness(), 64);
  window->close();
}

// The application menu is no part of any frame: it is made after the window's first one.
TEST_F(Launch, TheApplicationMenuComesAfterTheFirstFrame) {
  testing::write_file(temp.quorvel_data() / "settings.json", R"({"onboarding_complete": true})");
  // The menu bar has no parent window, so it is looked up among the application's top-level
  // widgets; null means it has not been made yet.
  const auto menu_bar = [] {
    QMenuBar* found = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* bar = qobject_cast<QMenuBar*>(widget))
        found = bar;
    return found;
  };
  QWidget* window = launch(false);
  // This must come before anything that processes events, since the wait below is what gives the
  // menu its chance to appear.
  EXPECT_EQ(menu_bar(), nullptr);
  EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
  EXPECT_TRUE(QTest::qWaitFor([&] { return menu_bar() != nullptr; }, 5000));
  QMenuBar* bar = menu_bar();
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->actions().size(), 1);
  ASSERT_EQ(bar->actions().front()->menu()->actions().size(), 1);
  EXPECT_EQ(bar->actions().front()->menu()->actions().front()->text(),
            QStringLiteral("Quit Quorvel"));
  window->close();
}

TEST_F(Launch, ClosingTheMainWindowQuitsWhileTheViewStillExists) {
  QWidget* window = launch(false);
  // A QPointer turns null when its object is destroyed, which lets the test ask later whether the
  // window and its view still exist.
  QPointer<QWidget> held = window;
  QPointer<QWidget> root = qobject_cast<QMainWindow*>(window)->centralWidget();
  int quits = 0;
  bool root_at_quit = false;
  // The connection ends with this context object, so the lambda cannot run after the locals it
  // refers to are gone.
  QObject listening;
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, &listening, [&] {
    ++quits;
    root_at_quit = root != nullptr;
  });
  // A zero timer fires only once the loop runs, so the close happens inside exec() and can end it.
  QTimer::singleShot(0, window, &QWidget::close);
  bool timed_out = false;
  QTimer::singleShot(5000, [&] {
    timed_out = true;
    QApplication::exit(1);
  });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(timed_out);
  EXPECT_EQ(quits, 1);
  // The view's quit handler saw it; the window goes after it.
  EXPECT_TRUE(root_at_quit);
  // The loop has ended, so deletions requested with deleteLater() are delivered by hand before
  // checking that the window is gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(held, nullptr);
}

TEST_F(Launch, AlreadyOpenWindowExplainsAndQuits) {
  testing::write_file(temp.quorvel_data() / "settings.json", R"({"theme": "rosepine"})");
  QWidget* window = launch(true);
  auto* blank = qobject_cast<instance::Blank*>(window);
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(window->size(), QSize(480, 280));
  EXPECT_EQ(window->minimumSize(), window->maximumSize());  // not resizable
  EXPECT_GT(blank->colour().lightness(), 128);              // rosepine is a light theme

  auto* prompt = window->findChild<QMessageBox*>(QStringLiteral("already-open-prompt"));
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->text(), QStringLiteral("Quorvel is already open"));
  EXPECT_EQ(prompt->informativeText(),
            QStringLiteral("Only one copy of Quorvel can use your workspace at a time. Switch to "
                           "the open copy, or quit it before opening this one."));
  // Stops the test here on a wrong count, because front() below needs a button.
  ASSERT_EQ(prompt->buttons().size(), 1);
  EXPECT_EQ(prompt->buttons().front()->text(), QStringLiteral("Quit"));
  testing::save_screenshot(prompt, "already-open-prompt");
  EXPECT_TRUE(prompt->isVisible());
  EXPECT_TRUE(testing::colour_near(testing::colour_at(window, QPoint(3, 3)), blank->colour()));

  // Answering the prompt ends the application's run loop.
  QTimer::singleShot(0, prompt->buttons().front(), &QAbstractButton::click);
  bool timed_out = false;
  QTimer::singleShot(5000, [&] {
    timed_out = true;
    QApplication::exit(1);
  });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(timed_out);
}

TEST_F(Launch, DarkThemesGiveTheDarkAppearance) {
  for (const char* theme : {"kanagawa", "dark", "zed"}) {
    testing::write_file(temp.quorvel_data() / "settings.json",
                        std::string(R"({"theme": ")") + theme + "\"}");
    // Opened directly instead of through launch(), once for each theme, after the settings file
    // has been overwritten.
    auto* blank = qobject_cast<instance::Blank*>(instance::open_already_open_window());
    ASSERT_NE(blank, nullptr);
    EXPECT_LT(blank->colour().lightness(), 128) << theme;
    // Cuts every connection from the prompt's signals before the close, so no handler attached to
    // it runs while the loop moves on to the next theme.
    blank->findChild<QMessageBox*>()->disconnect();
    blank->close();
  }
}

}  // namespace
}  // namespace quorvel
