#pragma once

#include <filesystem>

#include <gtest/gtest.h>
#include <QTest>

#include "app/meeting/meeting.h"
#include "app/recorder.h"
#include "preferences/preferences.h"

namespace quorvel::testing {

// The window with meeting notes on and a meetings folder in the temporary HOME.
class MeetingsRoot : public RootView {
 protected:
  using Code = app::meeting::MeetingAction::Code;

  void SetUp() override {
    RootView::SetUp();
    view->preferences().meetings = true;
    view->preferences().meetings_folder = folder();
  }
  std::filesystem::path folder() const { return temp.home() / "Meetings"; }
  // A click on the element with `id`, once the frame that shows it has been drawn.
  void click(const QString& id) {
    settle();
    QWidget* element = view->findChild<QWidget*>(id);
    ASSERT_NE(element, nullptr) << id.toStdString();
    ASSERT_TRUE(element->isVisible()) << id.toStdString();
    QTest::mouseClick(element, Qt::LeftButton);
    settle();
  }
  void run(Code code) {
    view->execute(app::Command::RunMeetingAction{{code}});
    settle();
  }
  void show() { run(Code::Show); }
};

}  // namespace quorvel::testing
