// The dock in the real window, with the scripted stand-in beside the test as the capture
// executable.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QLabel>
#include <QTest>

#include "app/meeting/meeting.h"
#include "app/recorder.h"
#include "meeting/fake_helper.h"

namespace quorvel::testing {
namespace {

using app::Command;
using Code = app::meeting::MeetingAction::Code;

class DockWindow : public RootView {
 protected:
  void SetUp() override {
    RootView::SetUp();
    view->preferences().meetings = true;
    view->preferences().meetings_folder = temp.home() / "Meetings";
    // The listing never answers while the test looks.
    fake.list_script({"hang"});
  }

  QWidget* shown(const QString& id) const {
    QWidget* widget = window->findChild<QWidget*>(id);
    return widget && widget->isVisible() ? widget : nullptr;
  }

  quorvel::meeting::testing::FakeHelper fake;
};

TEST_F(DockWindow, TheScreenPickerShowsItsFixedRowsWhileTheListingRuns) {
  view->execute(Command::RunMeetingAction{{Code::Show}});
  settle();
  ASSERT_TRUE(view->meetings().page_shown());
  QWidget* chevron = shown(QStringLiteral("meeting-screen"));
  ASSERT_NE(chevron, nullptr);
  EXPECT_EQ(chevron->accessibleName(), QStringLiteral("Screenshots: off"));
  QTest::mouseClick(chevron, Qt::LeftButton);
  settle();

  QWidget* list = shown(QStringLiteral("meeting-picker-list"));
  ASSERT_NE(list, nullptr);
  QWidget* off = shown(QStringLiteral("meeting-screen-off"));
  ASSERT_NE(off, nullptr);
  EXPECT_EQ(off->accessibleName(), QStringLiteral("No screenshots"));
  std::vector<std::string> notes;
  for (QLabel* label : list->findChildren<QLabel*>())
    if (label->isVisible())
      notes.push_back(label->text().toStdString());
  EXPECT_EQ(notes, std::vector<std::string>{"Looking…"});
  // It opens over the page, above the dock.
  EXPECT_LT(list->mapTo(window.get(), QPoint(0, list->height())).y(),
            chevron->mapTo(window.get(), QPoint(0, 0)).y());
}

}  // namespace
}  // namespace quorvel::testing
