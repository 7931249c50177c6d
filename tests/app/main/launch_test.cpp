#include "app/main/launch.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "support/screenshot.h"
#include "support/temp_home.h"
#include "ui/instance/blank.h"

namespace quorvel {
namespace {

class Launch : public testing::TempHomeTest {};

TEST_F(Launch, MainWindowOpensAtItsSize) {
  QWidget* window = launch(false);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->size(), QSize(1120, 760));
  EXPECT_EQ(window->minimumSize(), QSize(720, 480));
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Quorvel"));
  auto* main = qobject_cast<QMainWindow*>(window);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->centralWidget()->objectName(), QStringLiteral("workbench"));
  EXPECT_EQ(window->actions().size(), 14);
  testing::save_screenshot(window, "main-window");
  window->close();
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
  ASSERT_EQ(prompt->buttons().size(), 1);
  EXPECT_EQ(prompt->buttons().front()->text(), QStringLiteral("Quit"));
  testing::save_screenshot(prompt, "already-open-prompt");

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
    auto* blank = qobject_cast<instance::Blank*>(instance::open_already_open_window());
    ASSERT_NE(blank, nullptr);
    EXPECT_LT(blank->colour().lightness(), 128) << theme;
    blank->findChild<QMessageBox*>()->disconnect();
    blank->close();
  }
}

}  // namespace
}  // namespace quorvel
