/*
 * Drives the settings page inside a real main window with simulated clicks, then checks the
 * widgets as well as the preferences, layout and state behind them. SettingsPage builds the window
 * for each test with queued dialog answers, a log of calls and timers the test moves by hand;
 * Sounds continues from there to the open Notifications section. A page test usually makes the
 * workspace present, adds a terminal tab, issues ShowSettings and clicks a navigation entry before
 * it looks at a section. Widgets are found by object name, so renaming one breaks the tests that
 * look for it. Work that ends in the background is awaited with wait_until, which keeps the event
 * loop running.
 */
#include <gtest/gtest.h>
#include <QClipboard>
#include <QGuiApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "app/answered_dialogs.h"
#include "app/appearance.h"
#include "app/recorder.h"
#include "app/settings/kit.h"
#include "app/settings/settings.h"
#include "app/workspaces/workspaces.h"
#include "environment/environment.h"
#include "layout/layout.h"
#include "support/https_server.h"
#include "support/pulse.h"
#include "ui/widgets/buttons.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using app::Command;
using app::settings::Section;
using app::settings::SettingsAction;
using namespace std::chrono_literals;

class SettingsPage : public RootView {
 protected:
  // The root view of `RootView`, with pickers that answer from a queue.
  void SetUp() override {
    core::install::replace_for_testing(temp.home() / "no-fw");
    window = std::make_unique<QMainWindow>();
    window->resize(1120, 760);
    app::Quorvel::Environment environment = recorded({timers, [this] { return now; }}, log);
    // The dialogs have to be replaced before the view is built, because the environment is handed
    // over in its constructor.
    environment.dialogs = answers.dialogs();
    view = new app::Quorvel(window.get(), environment);
    view->hub().run_headless();
    window->setCentralWidget(view);
    window->show();
    settle();
    // Building and showing the window may log calls of its own; clearing them lets a test compare
    // the log with exactly what it caused.
    log.calls.clear();
  }
  void TearDown() override {
    // Puts the process's own search path back, since some tests replace it with a folder under
    // their temporary home.
    environment::replace_for_testing(std::getenv("PATH"));
    RootView::TearDown();
  }

  template <typename T = QWidget>
  T* find(const QString& id) const {
    // Gives null when no descendant has both this name and the type T. Where several share a name,
    // as the dividers do, it gives one of them.
    return view->findChild<T*>(id);
  }
  // A click on the element with `id`, once the frame that shows it has been drawn.
  void click(const QString& id) {
    settle();
    QWidget* element = find(id);
    // A failed ASSERT returns from click alone and the calling test runs on, so later failures in
    // the same test may just follow from this one.
    ASSERT_NE(element, nullptr) << id.toStdString();
    ASSERT_TRUE(element->isVisible()) << id.toStdString();
    QTest::mouseClick(element, Qt::LeftButton);
    settle();
  }
  QString text_of(QWidget* parent, const QString& id) const {
    auto* label = parent->findChild<QLabel*>(id);
    // A missing label gives a text that no expectation uses, so the comparison fails with a
    // readable message instead of a null access.
    return label ? label->text() : QStringLiteral("<none>");
  }
  layout::Layout& panes() { return view->workspaces().layout(); }
  // Queues the answer for a later file dialog, so it has to be called before the click that opens
  // the dialog.
  void pick(const fs::path& file) { answers.pictures->queued.push_back(std::optional(file)); }
  // 0 stands for no active tab.
  std::uint64_t front_tab() { return view->active_tab() ? view->active_tab()->id : 0; }
  // Waits for `done` while the event loop runs, at most `limit`.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) {
      QApplication::processEvents();
      QTest::qWait(10);
    }
    // Asks once more after the loop, so a condition that became true during the last wait still
    // counts. The condition runs many times and may itself call settle, as notice does.
    return done();
  }

  AnsweredDialogs answers;
};

TEST_F(SettingsPage, OpeningAndGoingBack) {
  make_present();
  struct Case {
    const char* name;
    // Between opening and "Back to workspace"; gets the two tabs of the first pane.
    std::function<void(std::uint64_t first)> meanwhile;
    // The tab in front of the focused pane afterwards: 1 the first, 2 the second.
    int front;
    bool settings_left;
  };
  // Each case starts with the first tab in front and settings opened from there. In the third case
  // the first tab is gone on return, so the second is expected; in the fourth the split moves the
  // focus away, so the settings tab stays open in its own pane.
  const Case cases[] = {
      {"back returns to the tab in front before", [](std::uint64_t) {}, 1, false},
      {"opening twice keeps the first place to return to",
       [this](std::uint64_t) { view->execute(Command::ShowSettings{}); }, 1, false},
      {"a remembered tab that was closed only closes the settings tab",
       [this](std::uint64_t first) { panes().close(panes().active_pane, first); }, 2, false},
      {"with another pane focused nothing closes and the remembered tab comes back",
       [this](std::uint64_t) { view->execute(Command::Split{layout::Axis::Horizontal}); }, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts every case from a fresh layout, so tabs and splits of the case before do not carry
    // over. Workspace and project are passed back as they are.
    view->workspaces().restore(view->workspaces().workspace(), layout::Layout::initial(), {},
                               view->workspaces().project());
    panes().add(layout::ViewKind::Terminal);
    const std::uint64_t first = front_tab();
    panes().add(layout::ViewKind::Terminal);
    const std::uint64_t second = front_tab();
    // The tab added last is in front, so the first has to be selected again; otherwise the place
    // to return to would be the second tab and the cases could not tell the two apart.
    view->execute(Command::SelectPaneTab{panes().active_pane, 0});
    view->settings().show_section(Section::Notifications);

    view->execute(Command::ShowSettings{});
    EXPECT_EQ(view->active_tab()->kind, layout::ViewKind::Settings);
    settle();
    // The number in the name is the section's place in the navigation, counted from 0: Appearance
    // is 0, Notifications 2, Keyboard shortcuts 3 and Connect agents 5.
    auto* content = find<QScrollArea>(QStringLiteral("settings-content-2"));
    ASSERT_NE(content, nullptr);
    EXPECT_TRUE(content->isVisible());  // the section shown last in this run

    c.meanwhile(first);
    view->render();
    // The page is drawn only while its tab is in front of the focused pane; otherwise the
    // command is what the back entry of a settings page elsewhere issues.
    if (view->settings_shown())
      click(QStringLiteral("back-workspace"));
    else
      view->execute(Command::CloseSettingsTab{});
    EXPECT_EQ(front_tab(), c.front == 1 ? first : second);
    bool settings_left = false;
    // Looks through all panes, not just the focused one, because after the split the settings tab
    // is in the pane that lost the focus.
    for (const layout::Pane* pane : panes().root.panes())
      for (const layout::Tab& tab : pane->tabs)
        settings_left |= tab.kind == layout::ViewKind::Settings;
    EXPECT_EQ(settings_left, c.settings_left);
  }
}

TEST_F(SettingsPage, TheNavigationShowsEachSectionInItsOwnContent) {
  make_present();
  panes().add(layout::ViewKind::Terminal);
  view->execute(Command::ShowSettings{});
  settle();
  QWidget* navigation = find(QStringLiteral("settings-navigation"));
  ASSERT_NE(navigation, nullptr);
  // The entries in order, with a divider after Keyboard shortcuts and after Usage.
  QStringList order;
  // The children of a widget can include its layout, which is no widget, so the cast filters them.
  // A widget without a name adds an empty string, as the second expected entry shows.
  for (QObject* child : navigation->children())
    if (auto* widget = qobject_cast<QWidget*>(child))
      order << widget->objectName();
  const QStringList expected{QStringLiteral("back-workspace"),
                             QString(),
                             QStringLiteral("Appearance"),
                             QStringLiteral("Profile"),
                             QStringLiteral("Notifications"),
                             QStringLiteral("Keyboard shortcuts"),
                             QStringLiteral("settings-divider"),
                             QStringLiteral("Agents"),
                             QStringLiteral("Connect agents"),
                             QStringLiteral("Connectors"),
                             QStringLiteral("Usage"),
                             QStringLiteral("settings-divider"),
                             QStringLiteral("Machine health"),
                             QStringLiteral("Updates"),
                             QStringLiteral("About")};
  EXPECT_EQ(order, expected);

  click(QStringLiteral("Keyboard shortcuts"));
  EXPECT_EQ(view->settings().section(), Section::KeyboardShortcuts);
  auto* shortcuts = find<QScrollArea>(QStringLiteral("settings-content-3"));
  ASSERT_NE(shortcuts, nullptr);
  const auto rows = shortcuts->findChildren<QWidget*>(QStringLiteral("shortcut-row"));
  // An ASSERT, since the checks below index the rows directly, up to 16, the last of the 17.
  ASSERT_EQ(rows.size(), 17);
  auto keys = [&](int row) { return text_of(rows[row], QStringLiteral("shortcut-keys")); };
  EXPECT_EQ(keys(0), QStringLiteral("CTRL + ,"));
  EXPECT_EQ(keys(8), QStringLiteral("CTRL + SHIFT + \\"));
  EXPECT_EQ(keys(12), QStringLiteral("CTRL + SHIFT + G"));
  EXPECT_EQ(keys(16), QStringLiteral("Tab / Shift + Tab"));
  EXPECT_NE(rows[13]->findChild<QLabel*>()->text(), QString());

  // Each section keeps its own scroll position.
  window->resize(1120, 300);
  settle();
  QScrollBar* bar = shortcuts->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  bar->setValue(bar->maximum());
  click(QStringLiteral("Notifications"));
  EXPECT_FALSE(shortcuts->isVisible());
  click(QStringLiteral("Keyboard shortcuts"));
  // The same scroll area is looked at before and after the other section was shown, so its
  // position survives only if the area is hidden and not built anew.
  EXPECT_EQ(bar->value(), bar->maximum());

  // The window's notice stands at the foot of the shown section until it is cleared.
  view->set_notice(std::string("Could not save settings: disk full"));
  view->render();
  auto* notice = shortcuts->findChild<QLabel*>(QStringLiteral("settings-notice"));
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->text(), QStringLiteral("Could not save settings: disk full"));
}

TEST_F(SettingsPage, MachineHealthSamplesWhileShownOneRunAtATime) {
  make_present();
  panes().add(layout::ViewKind::Terminal);
  view->execute(Command::ShowSettings{});
  // The window's own timers wait beside the sampling.
  const std::size_t others = timers->waiting();
  click(QStringLiteral("Machine health"));
  // A reference, so the checks further down see each later change without fetching the state
  // again.
  const auto& state = view->settings().state();
  ASSERT_TRUE(state.health);
  ASSERT_TRUE(std::holds_alternative<app::settings::health::Health>(*state.health));
  auto* cpu = find(QStringLiteral("health-cpu"));
  ASSERT_NE(cpu, nullptr);
  // The processor has no figure until the first tick, two seconds in, while memory can be shown at
  // once.
  EXPECT_EQ(text_of(cpu, QStringLiteral("health-value")), QStringLiteral("\u2014"));
  EXPECT_EQ(text_of(cpu, QStringLiteral("health-detail")), QStringLiteral("Measuring\u2026"));
  EXPECT_TRUE(text_of(find(QStringLiteral("health-memory")), QStringLiteral("health-detail"))
                  .endsWith(QStringLiteral(" GB used")));

  timers->advance(2s);
  settle();
  EXPECT_TRUE(text_of(cpu, QStringLiteral("health-value")).endsWith(QLatin1Char('%')));
  EXPECT_TRUE(text_of(cpu, QStringLiteral("health-detail")).contains(QStringLiteral(" cores")));

  // Leaving drops the record; coming back within the two seconds starts run 2, and run 1 ends
  // at its tick without refreshing.
  click(QStringLiteral("Appearance"));
  EXPECT_FALSE(state.health);
  // Counted from the opening, the section is left at 2s with run 1's next tick due at 4s. Coming
  // back at 3s starts run 2, due at 5s, so two timers wait beside the others. At 4s run 1 ends
  // without a new timer, leaving one; at 5s run 2 samples and sets its next, so it is still one.
  timers->advance(1s);
  click(QStringLiteral("Machine health"));
  EXPECT_EQ(state.health_runs, 2u);
  EXPECT_EQ(timers->waiting(), others + 2);
  timers->advance(1s);  // run 1's tick
  EXPECT_EQ(timers->waiting(), others + 1);
  // Fetched again because leaving the section emptied the state. The pointer is used once more
  // after the next tick, so it relies on the record staying in place while its run goes on.
  const auto* record = std::get_if<app::settings::health::Health>(&*state.health);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->generation, 2u);
  // Run 1's tick must not fill the new record: the processor figure is still missing here and
  // arrives with run 2's own tick.
  EXPECT_FALSE(record->cpu);
  timers->advance(1s);  // run 2's tick
  EXPECT_TRUE(record->cpu);
  EXPECT_EQ(timers->waiting(), others + 1);

  // Another pane in focus counts as leaving.
  view->execute(Command::Split{layout::Axis::Horizontal});
  EXPECT_FALSE(state.health);
  // Run 2's pending timer is not cancelled by leaving. It fires once more, finds no record to
  // refresh and sets no new one, so the count falls back to the start value.
  timers->advance(2s);
  EXPECT_EQ(timers->waiting(), others);
}

TEST_F(SettingsPage, AShorterArchiveDelayArchivesOldDoneChatsAtOnce) {
  agent::SavedChat old_done;
  // With a limit of one day, 86,400 seconds, this chat is over it at 172,800 seconds and the other
  // is under it at 3,600. Both are younger than a week.
  old_done.done_at = now - 2 * 86'400;
  agent::SavedChat recent_done;
  recent_done.done_at = now - 3600;
  view->hub().insert_saved(901, old_done);
  view->hub().insert_saved(902, recent_done);
  // Written straight into the preferences, so no archiving runs before the first action.
  view->preferences().archive_done_after = preferences::ArchiveAfter::Week;
  auto set_delay = [&](preferences::ArchiveAfter delay) {
    // Cleared for each change, so the expected lists hold the calls of one action, in order.
    log.calls.clear();
    view->execute(Command::RunSettingsAction{
        {SettingsAction::Code::SetArchiveDelay, static_cast<std::uint8_t>(delay)}});
  };
  set_delay(preferences::ArchiveAfter::Off);
  EXPECT_FALSE(view->hub().saved().at(901).archived);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"save_preferences"}));
  set_delay(preferences::ArchiveAfter::Day);
  EXPECT_TRUE(view->hub().saved().at(901).archived);
  EXPECT_FALSE(view->hub().saved().at(902).archived);
  EXPECT_EQ(view->preferences().archive_done_after, preferences::ArchiveAfter::Day);
  // The workspace is stored as well this time, because a chat in it changed; switching to Off
  // archived nothing and saved the preferences alone.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"save_preferences", "persist_workspace"}));
}

// Starts each test with the Notifications section open. The base SetUp has to run first, as it
// builds the view that the rest works on.
class Sounds : public SettingsPage {
 protected:
  void SetUp() override {
    SettingsPage::SetUp();
    make_present();
    panes().add(layout::ViewKind::Terminal);
    view->execute(Command::ShowSettings{});
    click(QStringLiteral("Notifications"));
  }
  // Gives an empty string both for a missing label and for a hidden one. It settles first, so
  // polling it through wait_until also brings the page up to date.
  QString notice() {
    settle();
    auto* label = find<QLabel>(QStringLiteral("sound-notice"));
    return label && label->isVisible() ? label->text() : QString();
  }
  // A player first on the search path that notes each start in `started`, says `error` and
  // ends with `status`.
  fs::path fake_player(const std::string& error, int status) {
    const fs::path bin = temp.home() / "bin";
    const fs::path started = temp.home() / "started";
    // The script appends its first argument to `started`, so the file exists once a player ran.
    // The error text goes into a single-quoted printf format, so it must hold no quote, percent
    // sign or backslash that is meant literally.
    write_file(bin / "paplay", "#!/bin/sh\necho \"$1\" >> '" + started.string() + "'\nprintf '" +
                                   error + "' >&2\nexit " + std::to_string(status) + "\n");
    fs::permissions(bin / "paplay", fs::perms::owner_all);
    // The search path becomes this one folder, so a real player installed elsewhere on the machine
    // is not found through it.
    environment::replace_for_testing(bin.string());
    return started;
  }
};

TEST_F(Sounds, APreviewIsHeardThroughTheSoundServer) {
  PulseServer server(temp.home() / "pulse");
  ASSERT_TRUE(server.ready());
  click(QStringLiteral("needs-you-ping"));
  EXPECT_EQ(view->preferences().notifications.needs_you.kind, preferences::Sound::Kind::Ping);
  // Recording begins after the sound was chosen, so the wait below is for sound that reaches the
  // server from the preview on.
  server.start_recording();
  click(QStringLiteral("preview-needs-you"));
  EXPECT_TRUE(server.wait_for_sound(3s));
  EXPECT_EQ(fs::file_size(temp.home() / "cache" / "Quorvel" / "sounds" / "ping.wav"), 52'964u);

  // An upper-case AIFF pick for completed becomes its copy, is named under the pills and plays.
  const fs::path picked = temp.home() / "Bell.AIFF";
  // The preview has left the built-in sound in the cache, which serves here as a playable file.
  // Its bytes stay WAV; the name alone makes it an AIFF pick.
  fs::copy_file(temp.home() / "cache" / "Quorvel" / "sounds" / "ping.wav", picked);
  // Restarting the recording drops the ping heard before, which would otherwise satisfy the next
  // wait at once.
  server.stop_recording();
  server.start_recording();
  pick(picked);
  click(QStringLiteral("completed-your-sound"));
  // The copy is named after the event, with the picked file's ending in lower case: Bell.AIFF
  // becomes completed.aiff.
  const fs::path copy = temp.quorvel_data() / "sounds" / "completed.aiff";
  ASSERT_TRUE(wait_until([&] { return fs::exists(copy); }));
  EXPECT_EQ(view->preferences().notifications.completed.custom, copy);
  settle();
  EXPECT_EQ(find<QLabel>(QStringLiteral("custom-sound-completed"))->text(),
            QStringLiteral("Playing your sound (completed.aiff)"));
  EXPECT_TRUE(find<app::settings::Pill>(QStringLiteral("completed-your-sound"))->selected());
  EXPECT_TRUE(server.wait_for_sound(3s));
  EXPECT_EQ(notice(), QString());

  // An ogg file is refused and the sound stays.
  write_file(temp.home() / "tune.ogg", "ogg");
  pick(temp.home() / "tune.ogg");
  click(QStringLiteral("completed-your-sound"));
  ASSERT_TRUE(wait_until([&] { return !notice().isEmpty(); }));
  EXPECT_EQ(notice(), QStringLiteral("Choose a WAV, AIFF, MP3, M4A, AAC or CAF sound."));
  // The preference still points to the earlier copy, so a refused file leaves the working choice
  // alone.
  EXPECT_EQ(view->preferences().notifications.completed.custom, copy);

  // A dead server gives the player's own error.
  server.stop();
  click(QStringLiteral("preview-needs-you"));
  // The refusal may still be on show, so waiting for any text would end too early; the wait is for
  // that text to change.
  ASSERT_TRUE(wait_until([&] {
    return notice() != QStringLiteral("Choose a WAV, AIFF, MP3, M4A, AAC or CAF sound.");
  }));
  EXPECT_TRUE(notice().startsWith(QStringLiteral("Could not play the sound: ")));
  // Text beyond the fixed opening can only be the reason, so this checks that one was given
  // without tying the test to the player's wording.
  EXPECT_GT(notice().size(), QStringLiteral("Could not play the sound: ").size());
}

TEST_F(Sounds, FailuresAndSilence) {
  // A player that fails without a word leaves the notice at its fixed opening, with nothing after
  // it.
  const fs::path started = fake_player("", 1);
  click(QStringLiteral("preview-needs-you"));
  ASSERT_TRUE(wait_until([&] { return !notice().isEmpty(); }));
  EXPECT_EQ(notice(), QStringLiteral("Could not play the sound: "));

  // Choosing None clears the notice and disables the preview; with both off nothing starts.
  click(QStringLiteral("needs-you-none"));
  EXPECT_EQ(notice(), QString());
  click(QStringLiteral("completed-none"));
  EXPECT_FALSE(find<widgets::Control>(QStringLiteral("preview-needs-you"))->active_enabled());
  // The first preview created this file. It has to go, or its presence below would say nothing
  // about the two calls that follow.
  fs::remove(started);
  view->settings().play_sound(sounds::SoundEvent::NeedsYou);
  view->settings().play_sound(sounds::SoundEvent::Completed);
  // Something that must not happen cannot be waited for, so a player started by mistake gets 300
  // ms to leave its mark.
  QTest::qWait(300);
  settle();
  EXPECT_FALSE(fs::exists(started));
  EXPECT_EQ(notice(), QString());
}

}  // namespace
}  // namespace quorvel::testing

namespace quorvel::testing {
namespace {

TEST_F(SettingsPage, ConnectAgentsRowsFollowTheProgramsAndTheStatus) {
  const fs::path bin = temp.home() / "bin";
  // The program only needs to be found and executable; its answer is an empty success.
  write_file(bin / "codex", "#!/bin/sh\nexit 0\n");
  fs::permissions(bin / "codex", fs::perms::owner_all);
  // With this folder as the search path Codex is found and Claude is not, whatever the machine
  // running the test has installed.
  environment::replace_for_testing(bin.string());
  view->preferences().connected_providers = {agent::Provider::Codex};
  make_present();
  panes().add(layout::ViewKind::Terminal);
  view->execute(Command::ShowSettings{});
  click(QStringLiteral("Connect agents"));

  auto* content = find<QScrollArea>(QStringLiteral("settings-content-5"));
  QStringList order;
  // Collects the rows in the order of the widget tree. The prefix filter is needed because
  // findChildren also returns the widgets nested inside each row.
  for (QWidget* row : content->findChildren<QWidget*>()) {
    if (row->objectName().startsWith(QStringLiteral("agent-row-")))
      order << row->objectName();
  }
  EXPECT_EQ(
      order,
      (QStringList{QStringLiteral("agent-row-grok"), QStringLiteral("agent-row-claude"),
                   QStringLiteral("agent-row-codex"), QStringLiteral("agent-row-antigravity")}));
  auto* open_chat = find<widgets::TextButton>(QStringLiteral("connect-codex"));
  EXPECT_EQ(open_chat->label(), QStringLiteral("Open chat"));
  EXPECT_TRUE(open_chat->active_enabled());
  EXPECT_EQ(find<widgets::TextButton>(QStringLiteral("connect-claude"))->label(),
            QStringLiteral("Connect"));
  // Codex is installed: no setup step, its defaults shown; Claude is missing: its install step.
  EXPECT_EQ(find(QStringLiteral("setup-codex-Install")), nullptr);
  EXPECT_TRUE(find(QStringLiteral("defaults-codex"))->isVisible());
  EXPECT_FALSE(find(QStringLiteral("defaults-claude"))->isVisible());
  QWidget* install = find(QStringLiteral("setup-claude-Install"));
  ASSERT_NE(install, nullptr);
  EXPECT_EQ(text_of(install, QStringLiteral("setup-command")),
            QStringLiteral("curl -fsSL https://claude.ai/install.sh | bash"));
  EXPECT_TRUE(find(QStringLiteral("run-setup-claude-Install"))->isVisible());
  click(QStringLiteral("copy-setup-claude-Install"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QStringLiteral("curl -fsSL https://claude.ai/install.sh | bash"));

  // In a workspace that is not present, nothing can be run and a connected agent has no chat
  // to open.
  view->workspaces().restore(workspace::WorkspaceInfo{.id = view->workspaces().workspace().id},
                             layout::Layout::initial(), {}, std::nullopt);
  // The restored layout is a fresh one without a settings tab, so the page has to be opened again
  // before its widgets are looked at.
  view->execute(Command::ShowSettings{});
  settle();
  EXPECT_FALSE(find(QStringLiteral("run-setup-claude-Install"))->isVisible());
  // This button was found before the workspace changed, so the check also relies on the page
  // updating its rows in place. A rebuilt row would leave the pointer dangling.
  EXPECT_EQ(open_chat->label(), QStringLiteral("Connected"));
  EXPECT_FALSE(open_chat->active_enabled());
}

TEST_F(SettingsPage, TheThemeMenuAndTheAppearanceControls) {
  make_present();
  panes().add(layout::ViewKind::Terminal);
  view->execute(Command::ShowSettings{});
  // No navigation click is needed: Appearance is the section shown when none was chosen before.
  click(QStringLiteral("theme-menu"));
  ASSERT_NE(find(QStringLiteral("theme-options")), nullptr);
  EXPECT_TRUE(find(QStringLiteral("theme-options"))->isVisible());
  // Cleared after the menu was opened, so the first entry below comes from choosing the theme.
  log.calls.clear();
  click(QStringLiteral("Kanagawa"));
  EXPECT_EQ(view->preferences().theme, theme::Theme::Kanagawa);
  EXPECT_FALSE(view->settings().state().theme_menu_open);
  EXPECT_EQ(app::window_appearance(), app::Appearance::Dark);
  EXPECT_EQ(log.calls.front(), "save_preferences");
  EXPECT_FALSE(find(QStringLiteral("theme-options"))->isVisible());

  // A press outside the open menu closes it.
  click(QStringLiteral("theme-menu"));
  EXPECT_TRUE(view->settings().state().theme_menu_open);
  // The click lands on another element of the page, which is enough to close the menu; nothing was
  // chosen from it.
  click(QStringLiteral("backdrop-preview"));
  EXPECT_FALSE(view->settings().state().theme_menu_open);

  EXPECT_FALSE(find<widgets::TextButton>(QStringLiteral("font-reset"))->active_enabled());
  click(QStringLiteral("Full width"));
  EXPECT_EQ(view->preferences().reading_width, preferences::ReadingWidth::Full);
  // The preview follows the reading width: Full hides it and Comfortable brings it back, with the
  // widget kept in between.
  EXPECT_FALSE(find(QStringLiteral("wide-chat-preview"))->isVisible());
  click(QStringLiteral("Comfortable"));
  EXPECT_TRUE(find(QStringLiteral("wide-chat-preview"))->isVisible());
  EXPECT_EQ(text_of(find(QStringLiteral("settings-content-0")), QStringLiteral("backdrop-name")),
            QStringLiteral("Midnight Forest Dawn"));
  EXPECT_FALSE(find<widgets::TextButton>(QStringLiteral("remove-backdrop"))->active_enabled());
}

TEST_F(SettingsPage, ASkillsAgentIsChosenFromItsMenu) {
  make_present();
  panes().add(layout::ViewKind::Terminal);
  view->execute(Command::ShowSettings{});
  click(QStringLiteral("Agents"));
  click(QStringLiteral("skill-fw-build"));
  // The selection is kept as a position counted from 0, so adding a skill before this one changes
  // the number.
  EXPECT_EQ(view->settings().state().selected_skill, 6u);
  // With no chat open the model chooser has nothing to offer and stays closed.
  click(QStringLiteral("skill-model"));
  EXPECT_FALSE(view->settings().state().open_chooser);

  click(QStringLiteral("skill-agent"));
  QWidget* menu = find(QStringLiteral("skill-menu"));
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->isVisible());
  // Options count from 0 and the first is Default, so 3 is the third agent, Claude.
  click(QStringLiteral("skill-option-3"));  // Default, Codex, Grok Build, Claude
  EXPECT_EQ(view->preferences().skill_agents.at("fw-build").provider, agent::Provider::Claude);
  EXPECT_FALSE(view->settings().state().open_chooser);
  EXPECT_TRUE(find(QStringLiteral("reset-skill"))->isVisible());
  // The accessible name carries the choice too, so a screen reader announces the agent and not
  // just the button.
  EXPECT_EQ(find<QWidget>(QStringLiteral("skill-agent"))->accessibleName(),
            QStringLiteral("Agent Claude"));

  // A press outside an open menu closes it; Reset drops the skill's agent.
  click(QStringLiteral("skill-agent"));
  EXPECT_TRUE(view->settings().state().open_chooser);
  click(QStringLiteral("artifact-location"));
  EXPECT_FALSE(view->settings().state().open_chooser);
  click(QStringLiteral("reset-skill"));
  // Reset removes the entry instead of storing a default in it, so the skill has no record of its
  // own afterwards.
  EXPECT_FALSE(view->preferences().skill_agents.contains("fw-build"));
}

}  // namespace
}  // namespace quorvel::testing

namespace quorvel::testing {
namespace {

TEST_F(SettingsPage, TheUpdatesSectionShowsTheReleaseAndWhyThisCopyCannotInstallIt) {
  HttpsServer server(temp.home() / "server");
  server.serve(
      "/quorvel/latest.json", "200 OK",
      R"({"version": "v0.1.42", "published": "2026-01-05", "notes": "**Faster** start."})");
  // Set before the section is opened, because opening it starts the check without a press of the
  // button.
  view->settings().set_update_feed(
      {server.address() + "/quorvel/latest.json", "https://palomir.dev/quorvel/download/"});
  make_present();
  panes().add(layout::ViewKind::Terminal);
  view->execute(Command::ShowSettings{});
  click(QStringLiteral("Updates"));
  auto* check = find<widgets::TextButton>(QStringLiteral("check-updates"));
  QWidget* status = find(QStringLiteral("update-status"));
  ASSERT_NE(check, nullptr);
  // While the check runs; the local server may have answered before the first look.
  if (std::holds_alternative<app::settings::updates::Checking>(view->settings().state().check)) {
    EXPECT_EQ(text_of(status, QStringLiteral("update-headline")),
              QStringLiteral("Checking for updates\u2026"));
    EXPECT_EQ(check->label(), QStringLiteral("Checking\u2026"));
    EXPECT_FALSE(check->active_enabled());
  }

  // Waits on the install state and not on the check, as the reason for not installing is the last
  // thing this test needs. Settling in each round draws what has arrived.
  ASSERT_TRUE(wait_until([&] {
    settle();
    return std::holds_alternative<app::settings::updates::Unavailable>(
        view->settings().state().install);
  }));
  settle();
  EXPECT_EQ(text_of(status, QStringLiteral("update-headline")),
            QStringLiteral("Quorvel 0.1.42 is available"));
  // The feed's "v0.1.42" is shown without its v, and its date 2026-01-05 is written out as 5 Jan
  // 2026.
  EXPECT_EQ(text_of(status, QStringLiteral("update-subline")),
            QStringLiteral("You have 0.1.41 · Released 5 Jan 2026"));
  EXPECT_TRUE(find(QStringLiteral("update-notes"))->isVisible());
  // The release can still be downloaded by hand, so that button stays, while the restart button is
  // hidden because nothing was installed.
  EXPECT_TRUE(find(QStringLiteral("download-update"))->isVisible());
  EXPECT_FALSE(find(QStringLiteral("restart-to-update"))->isVisible());
  EXPECT_EQ(find<QLabel>(QStringLiteral("update-message"))->text(),
            QStringLiteral("This copy of Quorvel isn't an app bundle."));
  // The source named here is the host of the feed address set above, without the port, so it
  // follows the feed and not the download page.
  EXPECT_TRUE(find<QLabel>(QStringLiteral("update-note"))
                  ->text()
                  .startsWith(QStringLiteral("Updates come from 127.0.0.1. Download opens")));
  EXPECT_EQ(check->label(), QStringLiteral("Check again"));

  // Opening the section again does not check again; About tells the version.
  click(QStringLiteral("About"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("about-version"))->text(),
            QStringLiteral("Version 0.1.41"));
  click(QStringLiteral("Updates"));
  // The earlier result is still there right after the click; a new check would have replaced it
  // with Checking.
  EXPECT_TRUE(
      std::holds_alternative<app::settings::updates::Available>(view->settings().state().check));
}

}  // namespace
}  // namespace quorvel::testing
