// The footer bar built on a bare frame with a fake window behind it.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QHBoxLayout>
#include <QTest>

#include "app/frame.h"
#include "app/regions.h"
#include "layout/layout.h"
#include "profile/profile.h"
#include "project/project.h"
#include "ui/widgets/buttons.h"

namespace quorvel::testing {
namespace {

using app::Command;

// Getters hand out the public fields below, so a test changes a field and calls sync() for the
// footer to see it. Commands and tooltip builders travel the other way, into ran and tips.
class FakeFooterHost final : public app::FooterHost {
 public:
  void execute(const Command& command) override { ran.push_back(command); }
  // The closure keeps the host's address and its own copy of the command, so the host has to live
  // as long as the control can be clicked.
  void on_activate(widgets::Control* control, Command command) override {
    control->set_command([this, command] { execute(command); });
  }
  void on_activate(QWidget*, Command) override {}
  void tooltip(QWidget*, const QString&) override {}
  std::uint8_t font_size() const override { return 14; }
  // The pointer leads into the optional itself, so it holds only until tab is reset; an empty
  // optional reads as no tab.
  const layout::Tab* active_tab() const override { return tab ? &*tab : nullptr; }
  bool page_open() const override { return board; }
  std::uint64_t workspace() const override { return 1; }
  const quorvel::profile::Profile& profile() const override { return user; }
  const std::optional<QImage>& avatar() const override { return photo; }
  std::optional<std::filesystem::path> project() const override { return folder; }
  const project::GitState& git() const override { return git_state; }
  std::optional<std::string> staged_update() const override { return staged; }
  std::size_t offline_chats() const override { return offline; }
  std::optional<std::string> image_error() const override { return error; }
  void colored_tooltip(
      QWidget* anchor,
      std::function<std::vector<std::pair<QString, theme::Color>>()> lines) override {
    // Keyed by object name, so the anchor must be named before this call, and a later call for the
    // same name replaces the builder. The builder is stored without being run.
    tips[anchor->objectName()] = std::move(lines);
  }

  std::vector<Command> ran;
  std::optional<layout::Tab> tab;
  bool board = false;
  quorvel::profile::Profile user;
  std::optional<QImage> photo;
  std::optional<std::filesystem::path> folder;
  project::GitState git_state;
  std::optional<std::string> staged;
  std::size_t offline = 0;
  std::optional<std::string> error;
  std::map<QString, std::function<std::vector<std::pair<QString, theme::Color>>()>> tips;
};

// The footer is declared last and so destroyed first, while the host, bar and frame it was built
// from still exist.
class Footer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The frame must point at the bar, and the bar must have its layout, before the Footer is
    // constructed from the frame.
    frame.footer = &bar;
    new QHBoxLayout(&bar);
    footer = std::make_unique<app::Footer>(host, frame);
    sync();
  }
  void sync() { footer->sync(theme::palette(theme::Theme::Dark)); }
  // Gives null for an unknown id, and the three helpers below dereference it. They therefore suit
  // only elements that exist, even if hidden.
  QWidget* find(const char* id) { return bar.findChild<QWidget*>(QString::fromLatin1(id)); }
  // The bar itself is not shown in these tests, so isVisible() would be false for its children.
  // isVisibleTo() tells whether the element would appear if the bar did.
  bool shown(const char* id) { return find(id)->isVisibleTo(&bar); }
  QString name(const char* id) { return find(id)->accessibleName(); }
  void click(const char* id) { QTest::mouseClick(find(id), Qt::LeftButton); }

  FakeFooterHost host;
  QWidget bar;
  app::Frame frame;
  std::unique_ptr<app::Footer> footer;
};

TEST(ProjectName, IsTheFoldersLastPartOrAnOffer) {
  // The trailing slash matters because path::filename() is empty for such a path; the root has no
  // last part and gets the offer. The bytes C3 A9 are UTF-8 for U+00E9, while a lone FF is invalid
  // and becomes the replacement character.
  const std::pair<std::optional<std::filesystem::path>, QString> cases[] = {
      {std::nullopt, QStringLiteral("Open project")},
      {"/home/ada/quorvel", QStringLiteral("quorvel")},
      {"/home/ada/quorvel/", QStringLiteral("quorvel")},
      {"/", QStringLiteral("Open project")},
      {"/srv/caf\xC3\xA9", QStringLiteral("caf\u00E9")},
      {"/srv/bad\xFFname", QStringLiteral("bad\uFFFDname")},
  };
  for (const auto& [folder, label] : cases)
    EXPECT_EQ(app::project_name(folder), label) << (folder ? folder->string() : "none");
}

TEST_F(Footer, ShowsWhoWhereAndWhichBranch) {
  // No name and no project.
  EXPECT_EQ(name("footer-profile"), QStringLiteral("Your profile"));
  EXPECT_TRUE(shown("settings"));
  EXPECT_EQ(name("footer-project"), QStringLiteral("Open project"));
  // No branch: no Git button; nothing to report.
  EXPECT_FALSE(shown("footer-git"));
  EXPECT_FALSE(shown("update-notice"));
  EXPECT_FALSE(shown("offline-notice"));
  EXPECT_FALSE(shown("error"));

  // Changing the host alone redraws nothing; the sync() after these lines carries the values to
  // the footer.
  host.user.name = "Ada Lovelace";
  host.folder = "/home/ada/quorvel";
  host.git_state.branch = "main";
  host.git_state.added = 12;
  host.git_state.removed = 3;
  sync();
  EXPECT_EQ(name("footer-profile"), QStringLiteral("Ada Lovelace"));
  EXPECT_EQ(name("footer-project"), QStringLiteral("quorvel"));
  ASSERT_TRUE(shown("footer-git"));
  EXPECT_EQ(name("footer-git"), QStringLiteral("main"));
  // The last pair of parentheses runs the stored builder, so the lines come from the host's
  // present state. at() throws if no tooltip was registered for the button.
  const auto tip = host.tips.at(QStringLiteral("footer-git"))();
  ASSERT_EQ(tip.size(), 3u);
  // Joining the parts checks the whole text without fixing which part holds the spaces. The minus
  // is U+2212, not a hyphen.
  EXPECT_EQ(tip[0].first + tip[1].first + tip[2].first,
            QStringLiteral("Open Git Diff +12 \u22123"));
  EXPECT_NE(tip[1].second, tip[2].second);

  click("footer-profile");
  click("settings");
  click("footer-project");
  click("footer-git");
  // ran keeps the order of the clicks, so this also shows that each click ran exactly one command.
  EXPECT_EQ(host.ran, (std::vector<Command>{Command::EditProfile{}, Command::ShowSettings{},
                                            Command::OpenProject{},
                                            Command::ToggleInspectorView{app::Panel::Changes}}));
}

TEST_F(Footer, SettingsTabSelectsSettingsAndHidesTheModeSwitchUnlessTheBoardIsOpen) {
  host.tab = layout::Tab{};
  host.tab->kind = layout::ViewKind::Settings;
  sync();
  // The cast is unchecked and relies on this id belonging to a LabelButton.
  EXPECT_TRUE(static_cast<widgets::LabelButton*>(find("settings"))->active());
  EXPECT_FALSE(shown("workspace-mode"));
  // The tab stays a Settings tab; only the board flag changes, so an open board outranks the
  // active tab's kind.
  host.board = true;
  sync();
  EXPECT_FALSE(static_cast<widgets::LabelButton*>(find("settings"))->active());
  EXPECT_TRUE(shown("workspace-mode"));
  EXPECT_TRUE(static_cast<widgets::LabelButton*>(find("board-mode"))->active());
  EXPECT_FALSE(static_cast<widgets::LabelButton*>(find("chat-mode"))->active());
}

TEST_F(Footer, NoticesOfAnUpdateOfflineChatsAndAFailedPicture) {
  host.staged = "1.4.0";
  host.offline = 1;
  host.error = "Could not load your photo: gone";
  sync();
  EXPECT_TRUE(shown("update-notice"));
  EXPECT_EQ(name("update-notice"), QStringLiteral("Restart to update to 1.4.0"));
  EXPECT_EQ(name("offline-notice"), QStringLiteral("1 chat offline. Reconnect"));
  EXPECT_EQ(host.tips.at(QStringLiteral("error"))().front().first,
            QStringLiteral("Could not load your photo: gone"));
  // Covers the plural: 1 gives "1 chat", 3 gives "3 chats". The staged update stays set, so its
  // notice can still be clicked below.
  host.offline = 3;
  sync();
  EXPECT_EQ(name("offline-notice"), QStringLiteral("3 chats offline. Reconnect"));
  click("update-notice");
  click("offline-notice");
  EXPECT_EQ(host.ran,
            (std::vector<Command>{
                Command::RunSettingsAction{{app::settings::SettingsAction::Code::RestartToUpdate}},
                Command::ReconnectOffline{}}));
}

}  // namespace
}  // namespace quorvel::testing
