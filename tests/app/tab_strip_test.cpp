// The tab strip against a host of its own: no root view behind it.
#include <gtest/gtest.h>
#include <QLabel>
#include <QTest>

#include "agent_records/saved_chat.h"
#include "app/meeting/meeting.h"
#include "app/regions.h"
#include "app/workbench/workbench.h"
#include "layout/layout.h"
#include "meeting/notes_file.h"
#include "ui/widgets/control.h"

namespace quorvel::testing {
namespace {

using app::Command;

// The strip's window as a test sets it up; the commands its tabs run are kept.
class FakeStripHost final : public app::TabStripHost {
 public:
  // Left empty, it makes active_tab() return null.
  std::optional<layout::Tab> tab;
  std::map<std::uint64_t, agent::SavedChat> chats;
  // Empty means that there is no meeting. meeting() hands out a pointer into this field, so a test
  // can change the meeting between two syncs.
  std::optional<app::meeting::Meeting> live_meeting;
  bool meeting_page = false;
  app::workbench::Inspector documents;
  std::vector<Command> ran;

  void execute(const Command& command) override { ran.push_back(command); }
  void on_activate(widgets::Control* control, Command command) override {
    // Only records the command: a click on a close button leaves `documents` as it was until the
    // test changes it.
    control->set_command([this, command] { ran.push_back(command); });
  }
  void on_activate(QWidget*, Command) override {}
  void tooltip(QWidget*, const QString&) override {}
  std::uint8_t font_size() const override { return 14; }
  const layout::Tab* active_tab() const override { return tab ? &*tab : nullptr; }
  const agent::SavedChat* record(std::uint64_t chat) const override {
    const auto found = chats.find(chat);
    return found != chats.end() ? &found->second : nullptr;
  }
  const app::meeting::Meeting* meeting() const override {
    return live_meeting ? &*live_meeting : nullptr;
  }
  bool meeting_shown() const override { return meeting_page; }
  const app::workbench::Inspector& inspector() const override { return documents; }
  std::int64_t now_ms() const override { return clock_ms; }
  // Tests move this forward to let time pass between two syncs.
  std::int64_t clock_ms = 1'700'000'000'000;
};

// Only the path is set, which is what the tab's name is taken from.
app::workbench::Document document(const char* path) {
  app::workbench::Document made;
  made.path = path;
  return made;
}

TEST(TabStrip, ShowsTheHostsTabsAndRunsTheirCommands) {
  FakeStripHost host;
  host.tab = layout::Tab{7, layout::ViewKind::Terminal, "", "build", layout::WorkspaceMode::Chat};
  host.documents.documents.push_back(document("/p/README.md"));
  host.documents.documents.push_back(document("/p/main.cpp"));
  // An index into `documents`, so main.cpp is the selected one.
  host.documents.selected = 1;
  QWidget region;
  region.resize(900, 36);
  auto* strip = new app::TabStrip(host, &region);
  strip->resize(900, 36);
  region.show();
  strip->sync(theme::palette(theme::Theme::Light));

  auto* chat = strip->findChild<QWidget*>(QStringLiteral("chat-tab"));
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(chat->accessibleName(), QString::fromStdString(host.tab->title()));
  // The meeting tab exists from the start and is merely hidden, so it can be found without a
  // meeting.
  EXPECT_FALSE(strip->findChild<QWidget*>(QStringLiteral("meeting-tab"))->isVisibleTo(&region));
  auto* second = strip->findChild<QWidget*>(QStringLiteral("file-tab-1"));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->accessibleName(), QStringLiteral("main.cpp"));
  // The 2 is the number of open documents; the 5 is not something this host supplies.
  EXPECT_EQ(strip->findChild<QLabel*>(QStringLiteral("file-tabs-count"))->text(),
            QStringLiteral("2 of 5 files"));

  QTest::mouseClick(second, Qt::LeftButton);
  QTest::mouseClick(strip->findChild<QWidget*>(QStringLiteral("close-file-0")), Qt::LeftButton);
  QTest::mouseClick(chat, Qt::LeftButton);
  // Documents are named by index, and the chat's tab asks for no document at all. All three clicks
  // meet the same two file tabs, since nothing was closed in between.
  EXPECT_EQ(host.ran, (std::vector<Command>{Command::ShowDocument{1}, Command::CloseDocument{0},
                                            Command::ShowDocument{std::nullopt}}));

  // A closed document's tab goes; a meeting of the meetings workspace gets its tab.
  host.documents.documents.pop_back();
  // A meeting with its default fields has no folder to be named after, hence "New meeting" below.
  host.live_meeting.emplace();
  strip->sync(theme::palette(theme::Theme::Light));
  // Unlike the meeting tab, a file tab is removed from the widget tree by the sync.
  EXPECT_EQ(strip->findChild<QWidget*>(QStringLiteral("file-tab-1")), nullptr);
  auto* meeting = strip->findChild<QWidget*>(QStringLiteral("meeting-tab"));
  EXPECT_TRUE(meeting->isVisibleTo(&region));
  EXPECT_EQ(meeting->accessibleName(), QStringLiteral("New meeting"));
}

TEST(TabStrip, ARecordingMeetingShowsItsElapsedTime) {
  FakeStripHost host;
  host.live_meeting.emplace();
  app::meeting::Meeting& meeting = *host.live_meeting;
  meeting.state = app::meeting::State::Recording;
  meeting.folder = "/meetings/2026-12-27 standup";
  // 65.4 seconds ago; whole seconds count, so 65 is shown as 01:05.
  meeting.started_ms = host.clock_ms - 65'400;
  QWidget region;
  region.resize(900, 36);
  auto* strip = new app::TabStrip(host, &region);
  strip->resize(900, 36);
  region.show();
  strip->sync(theme::palette(theme::Theme::Dark));
  auto* tab = strip->findChild<QWidget*>(QStringLiteral("meeting-tab"));
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->accessibleName(), QStringLiteral("Recording 01:05"));
  // A meeting that is still recording offers no close button.
  EXPECT_EQ(tab->findChild<QWidget*>(QStringLiteral("close-meeting")), nullptr);

  // The next frame reads the clock again; a stopped meeting shows its folder and can close.
  host.clock_ms += 3'600'000;
  strip->sync(theme::palette(theme::Theme::Dark));
  // 65 seconds plus the added hour make 3,665, and the hours part appears. The same widget is
  // updated, so the pointer found earlier still serves.
  EXPECT_EQ(tab->accessibleName(), QStringLiteral("Recording 1:01:05"));
  meeting.state = app::meeting::State::Saved;
  // Once a length is set it is used in place of the clock.
  meeting.length = 3665;
  strip->sync(theme::palette(theme::Theme::Dark));
  // The name is the last part of the folder's path.
  EXPECT_EQ(tab->accessibleName(), QStringLiteral("2026-12-27 standup"));
  EXPECT_NE(tab->findChild<QWidget*>(QStringLiteral("close-meeting")), nullptr);
}

// Covers the cases without a usable start, where the result is 0 and not a negative or wrapped
// number, and then the text made from a count of seconds.
TEST(MeetingTime, ElapsedAndItsTimestamp) {
  app::meeting::Meeting meeting;
  EXPECT_EQ(meeting.elapsed(5'000), 0u);  // not started
  meeting.started_ms = 10'000;
  EXPECT_EQ(meeting.elapsed(9'000), 0u);  // a clock behind the start
  // 2,999 ms have passed, and the fraction is cut off, not rounded.
  EXPECT_EQ(meeting.elapsed(12'999), 2u);
  meeting.length = 42;
  // The clock alone would give 89 seconds; the recorded length wins.
  EXPECT_EQ(meeting.elapsed(99'000), 42u);

  // The pairs around 3,599 and 3,600 pin the step where the hours appear. Hours are not padded,
  // while minutes and seconds keep two digits.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "00:00"},      {7, "00:07"},      {65, "01:05"},        {3599, "59:59"},
      {3600, "1:00:00"}, {3723, "1:02:03"}, {36'000, "10:00:00"},
  };
  for (const auto& [seconds, text] : cases)
    EXPECT_EQ(quorvel::meeting::timestamp(static_cast<double>(seconds)), text) << seconds;
}

}  // namespace
}  // namespace quorvel::testing
