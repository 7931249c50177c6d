/*
 * Drives the meetings board in a whole window, from saved notes on disk to the cards, banner and
 * meeting page. A test writes meetings with saved(), refreshes the view, opens the board by
 * command, then clicks elements by id and reads back what is visible. The lookups settle the
 * window before searching, so they follow a click or command directly. The window's clock, now,
 * decides both the dates of the saved meetings and the recording time shown in the banner.
 */
#include <chrono>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <QImage>
#include <QLabel>
#include <QTest>

#include "app/chat/hub.h"
#include "app/meeting/meeting.h"
#include "app/meeting/meetings_root.h"
#include "meeting/fake_helper.h"
#include "support/recording_opener.h"
#include "support/temp_home.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class MeetingsBoardWindow : public MeetingsRoot {
 protected:
  // A saved meeting started at 09:00 local time, `days` before the window's today.
  void saved(const fs::path& meeting, int days, std::string_view notes,
             std::string_view transcript = "") {
    // Adding the local offset before rounding down gives the local calendar date. At 23:30 UTC
    // with an offset of 7200 seconds, the sum is 01:30 and today is already the next day.
    const auto today = std::chrono::floor<std::chrono::days>(
        std::chrono::system_clock::from_time_t(static_cast<std::time_t>(now)) +
        std::chrono::seconds(local_offset()));
    // Subtracting from the day count and only then splitting it into year, month and day carries
    // across months: three days before 1 March 2023 is 26 February.
    const std::chrono::year_month_day day{today - std::chrono::days(days)};
    // The folder's name becomes the title, and month and day are padded to two digits, as in
    // 2024-03-05.
    write_file(meeting / "notes.md",
               fmt::format("# {}\n\n- Started: {:04}-{:02}-{:02} 09:00\n- Length: 25 min\n\n"
                           "## My notes\n\n{}\n\n## Transcript\n\n{}\n",
                           meeting.filename().string(), static_cast<int>(day.year()),
                           static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()),
                           notes, transcript));
  }
  // Seconds east of UTC at the window's clock, including any summer time in force at that moment.
  long local_offset() const {
    const auto t = static_cast<std::time_t>(now);
    std::tm local{};
    ::localtime_r(&t, &local);
    return local.tm_gmtoff;
  }

  // Null means missing, hidden or of another type than T, so a test can use one check for "not on
  // the page".
  template <typename T = QWidget>
  T* shown(const QString& id) {
    settle();
    T* element = view->findChild<T*>(id);
    return element && element->isVisible() ? element : nullptr;
  }
  // Matches the whole text exactly and returns the first visible label that has it.
  QLabel* label(std::string_view text) {
    settle();
    for (auto* label : view->findChildren<QLabel*>())
      if (label->isVisible() && label->text().toStdString() == text)
        return label;
    return nullptr;
  }
  // Dereferences the label, so the board's list must be showing.
  QString count() { return shown<QLabel>(QStringLiteral("meetings-count"))->text(); }
  // The top of a shown element in the board's coordinates, or -1.
  int top(QWidget* element) {
    auto* board = shown(QStringLiteral("meetings-board"));
    // mapTo() needs the board to be an ancestor of the element.
    return element && board ? element->mapTo(board, QPoint()).y() : -1;
  }
};

TEST_F(MeetingsBoardWindow, TheBoardPageShowsTheMeetingsWithThePagesOwnSearchAndArchive) {
  // Ages of 0, 3 and 30 days put one meeting in each group; the fourth lies in the Archived folder
  // and must stay off the first page.
  saved(folder() / "Standup", 0, "Release plan");
  saved(folder() / "Design review", 3, "Colours");
  saved(folder() / "Kickoff", 30, "Scope");
  saved(folder() / "Archived" / "Old retro", 40, "Lessons");
  // The files were written after the window was made, so the view has to be told to read the
  // folder again.
  view->meetings().refresh_meetings();

  run(Code::Board);
  ASSERT_NE(shown(QStringLiteral("meetings-board")), nullptr);
  EXPECT_EQ(shown(QStringLiteral("board-columns")), nullptr);
  EXPECT_NE(shown(QStringLiteral("board-new-meeting")), nullptr);
  EXPECT_EQ(count(), QStringLiteral("3"));
  EXPECT_NE(label("Meetings"), nullptr);
  // Newest first, each under its group.
  const std::vector<QWidget*> order = {label("Today"),     shown(QStringLiteral("meeting-card-0")),
                                       label("This week"), shown(QStringLiteral("meeting-card-1")),
                                       label("Earlier"),   shown(QStringLiteral("meeting-card-2"))};
  // Each element must lie lower than the one before it, which checks the headings and cards in one
  // chain. The null check comes first because top() gives -1 for a missing element.
  for (std::size_t i = 0; i < order.size(); ++i) {
    ASSERT_NE(order[i], nullptr) << i;
    if (i > 0) {
      EXPECT_LT(top(order[i - 1]), top(order[i])) << i;
    }
  }
  EXPECT_NE(label("Release plan"), nullptr);
  EXPECT_EQ(shown(QStringLiteral("meeting-card-3")), nullptr);

  // The page's search field filters; the count stays.
  click(QStringLiteral("board-search-toggle"));
  auto* search = shown(QStringLiteral("board-search-field"));
  ASSERT_NE(search, nullptr);
  // Capitals find "Design review", so the search ignores case. The match keeps its id, card 1,
  // although card 0 is hidden.
  QTest::keyClicks(search, QStringLiteral("REVIEW"));
  EXPECT_EQ(shown(QStringLiteral("meeting-card-0")), nullptr);
  EXPECT_NE(shown(QStringLiteral("meeting-card-1")), nullptr);
  EXPECT_EQ(count(), QStringLiteral("3"));
  // The keys are added to what is there, making the search "REVIEWzzz".
  QTest::keyClicks(search, QStringLiteral("zzz"));
  EXPECT_EQ(shown(QStringLiteral("meeting-card-1")), nullptr);
  EXPECT_EQ(shown<QLabel>(QStringLiteral("meetings-empty"))->text(),
            QStringLiteral("No meetings match."));
  EXPECT_EQ(count(), QStringLiteral("3"));

  // The archive toggle shows the archived meeting, and back.
  click(QStringLiteral("workspace-page-archive"));
  EXPECT_NE(label("Archived meetings"), nullptr);
  // Card 3 appears although the last search matched nothing, so the filter does not carry over to
  // the archive. Its number shows that archived meetings share one numbering with the others.
  EXPECT_NE(shown(QStringLiteral("meeting-card-3")), nullptr);
  EXPECT_EQ(shown(QStringLiteral("meeting-card-0")), nullptr);
  EXPECT_EQ(count(), QStringLiteral("1"));
  click(QStringLiteral("workspace-page-archive"));
  EXPECT_NE(shown(QStringLiteral("meeting-card-0")), nullptr);

  // "New meeting" leaves the board for a fresh meeting's page.
  click(QStringLiteral("board-new-meeting"));
  EXPECT_TRUE(view->meetings().page_shown());
  ASSERT_TRUE(view->meetings().meeting());
  EXPECT_EQ(view->meetings().meeting()->phase, app::meeting::Phase::Ready);

  // A card opens its meeting on the meeting page.
  run(Code::Board);
  // Card 1 is still "Design review", so the fresh, unsaved meeting has not shifted the numbering.
  click(QStringLiteral("meeting-card-1"));
  EXPECT_TRUE(view->meetings().page_shown());
  EXPECT_FALSE(view->hub().workspace_page());
  ASSERT_TRUE(view->meetings().meeting());
  EXPECT_EQ(view->meetings().meeting()->folder, folder() / "Design review");
}

TEST_F(MeetingsBoardWindow, ASavedMeetingsScreenshotOpensWithTheWindowsOpener) {
  const fs::path meeting = folder() / "Standup";
  const fs::path picture = meeting / "screenshots" / "shot.png";
  saved(meeting, 0, "Plan", "**[00:01] Me:** hello\n\n![Screen at 00:02](<screenshots/shot.png>)");
  QImage image(64, 32, QImage::Format_RGBA8888);
  image.fill(Qt::red);
  // QImage::save() does not create folders, so the screenshots folder has to exist first.
  fs::create_directories(picture.parent_path());
  ASSERT_TRUE(image.save(QString::fromStdString(picture.string())));
  view->meetings().refresh_meetings();
  // In place of the desktop's opener that the window provides.
  RecordedUrls urls(window.get());

  run(Code::Board);
  click(QStringLiteral("meeting-card-0"));
  ASSERT_TRUE(view->meetings().page_shown());
  // The element's id contains the picture's full path, although the notes link to it relative to
  // the meeting folder.
  const QString id = QString::fromStdString("screenshot " + picture.string());
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown(id) != nullptr; }));
  // The click goes to the first child widget inside the screenshot element, not to the element
  // itself.
  QWidget* frame = shown(id)->findChildren<QWidget*>().front();
  QTest::mouseClick(frame, Qt::LeftButton, {}, frame->rect().center());
  // The expected address uses the resolved path, which differs from the plain one if the temporary
  // folder is reached through a symbolic link.
  EXPECT_EQ(urls.urls(), std::vector<std::string>{"file://" + fs::canonical(picture).string()});
}

TEST_F(MeetingsBoardWindow, WhileAMeetingRecordsTheBannerKeepsTimeAndLeadsBackToIt) {
  meeting::testing::FakeHelper helper;
  view->hub().set_capture_helper([path = helper.path()] { return path; });
  // The helper reports that it has started, then reads until its input ends and exits with 0, so
  // it keeps running while the test looks at the board.
  helper.script({R"(out {"status":"started"})", "read-to-eof", "exit 0"});
  run(Code::Show);
  run(Code::Start);
  // The helper's answer arrives through the event loop, so the phase changes some time after the
  // command.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return view->meetings().meeting()->phase == app::meeting::Phase::Recording; }));

  run(Code::Board);
  EXPECT_FALSE(view->meetings().page_shown());
  ASSERT_NE(shown(QStringLiteral("meeting-live")), nullptr);
  EXPECT_NE(label("Recording 00:00"), nullptr);
  // The clock and the timers are moved separately. The clock gains five seconds but the timers
  // only one, so "00:05" shows that the banner reads the clock and does not count ticks.
  now += 5;
  timers->advance(1s);
  EXPECT_NE(label("Recording 00:05"), nullptr);

  // Not on the archive page.
  click(QStringLiteral("workspace-page-archive"));
  EXPECT_EQ(shown(QStringLiteral("meeting-live")), nullptr);
  click(QStringLiteral("workspace-page-archive"));

  click(QStringLiteral("meeting-live"));
  EXPECT_TRUE(view->meetings().page_shown());
  // Going to the board and back must leave the recording running; only the Stop command below ends
  // it.
  EXPECT_EQ(view->meetings().meeting()->phase, app::meeting::Phase::Recording);
  run(Code::Stop);
  // Saving also finishes later, so the test waits for the phase before the helper goes out of
  // scope.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return view->meetings().meeting()->phase == app::meeting::Phase::Saved; }));
}

}  // namespace
}  // namespace quorvel::testing
