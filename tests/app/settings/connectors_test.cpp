#include "app/settings/connectors.h"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QTest>

#include "agent/fake_agents.h"
#include "app/fake_shell.h"
#include "app/quorvel.h"
#include "app/recorder.h"
#include "app/settings/settings.h"
#include "base/threads.h"
#include "core/install.h"
#include "preferences/preferences.h"
#include "ui/widgets/buttons.h"

namespace quorvel::app::settings::connectors {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using agent::Provider;

class ConnectorJobs : public ::testing::Test {
 protected:
  void state(std::string_view program, std::string_view json) const {
    testing::write_file(fakes.folder() / ".fake-mcp" / (std::string(program) + ".json"), json);
  }
  std::string last_call(std::string_view program) const {
    std::ifstream in(fakes.folder() / ".fake-mcp" / (std::string(program) + ".log"));
    std::string line, last;
    while (std::getline(in, line))
      last = line;
    return last;
  }
  // Runs the main thread's events until `done` holds or `most` has passed.
  template <typename Done>
  bool until(Done done, std::chrono::milliseconds most = 5s) {
    const auto end = std::chrono::steady_clock::now() + most;
    while (!done() && std::chrono::steady_clock::now() < end) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(2ms);
    }
    return done();
  }

  testing::FakeAgents fakes;
  testing::FakeShell shell;
  const Connector docs{"docs", "https://docs.example/mcp"};
};

TEST_F(ConnectorJobs, QuitEndsASignInWithoutWaitingForIt) {
  state("codex", R"({"servers": [{"name": "docs", "url": "https://docs.example/mcp",
                      "auth": "needed", "login": "wait"}]})");
  shell.settings.connectors = {docs};
  Connectors section(shell);
  section.connect_connector(0, Provider::Codex);
  ASSERT_TRUE(until([&] { return last_call("codex") == R"(["mcp","login","docs"])"; }));

  const auto quit = std::chrono::steady_clock::now();
  EXPECT_EQ(drain_threads(kQuitDrainLimit), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - quit, 500ms);
}

TEST_F(ConnectorJobs, AResultWhoseSectionWentIsDropped) {
  state("claude", R"({"delay_ms": 300})");
  shell.settings.connectors = {docs};
  {
    Connectors section(shell);
    section.check_connector(docs, Provider::Claude);
    EXPECT_TRUE(section.page().probes.at({"docs", Provider::Claude}).checking);
  }
  const int before = shell.notifies;
  // The job ends (its section set its flag going) and what it posts finds nobody.
  EXPECT_EQ(threads().drain(2s), 0u);
  QCoreApplication::processEvents();
  EXPECT_EQ(shell.notifies, before);
}

// The section in the window, driven through its widgets, with the fake agents on the search path.
class Section : public testing::RootView {
 protected:
  void SetUp() override {
    RootView::SetUp();
    make_present();
  }
  void state(std::string_view program, std::string_view json) const {
    testing::write_file(fakes.folder() / ".fake-mcp" / (std::string(program) + ".json"), json);
  }
  std::vector<std::string> calls(std::string_view program) const {
    std::vector<std::string> out;
    std::ifstream in(fakes.folder() / ".fake-mcp" / (std::string(program) + ".log"));
    for (std::string line; std::getline(in, line);)
      out.push_back(line);
    return out;
  }
  void open() {
    view->settings().show_section(app::settings::Section::Connectors);
    view->execute(app::Command::ShowSettings{});
    settle();
  }
  const std::vector<Connector>& listed() const { return view->preferences().connectors; }
  bool checking() const {
    for (const auto& [key, probe] : view->settings().connectors().page().probes) {
      if (probe.checking)
        return true;
    }
    return false;
  }
  // Runs the event loop until `done` holds, at most five seconds.
  bool wait_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!done() && std::chrono::steady_clock::now() < until) {
      QApplication::processEvents();
      QTest::qWait(10);
    }
    settle();
    return done();
  }
  bool checked() {
    return wait_until([&] { return !checking(); });
  }
  QWidget* find(const QString& id, QWidget* in = nullptr) const {
    return (in ? in : static_cast<QWidget*>(view))->findChild<QWidget*>(id);
  }
  QWidget* card(int index) const { return find(QStringLiteral("connector-%1").arg(index)); }
  QWidget* row(const char* agent, int index) const {
    return find(QStringLiteral("connector-%1-%2").arg(QLatin1String(agent)).arg(index));
  }
  static std::string label(QWidget* in, const char* id) {
    auto* text = in ? in->findChild<QLabel*>(QLatin1String(id)) : nullptr;
    return text && text->isVisible() ? text->text().toStdString() : "<hidden>";
  }
  std::string status(const char* agent, int index) const {
    return label(row(agent, index), "connector-status");
  }
  std::string notice() const { return label(view, "connector-notice"); }
  void click(QWidget* element) {
    settle();
    ASSERT_NE(element, nullptr);
    ASSERT_TRUE(element->isVisible()) << element->objectName().toStdString();
    QTest::mouseClick(element, Qt::LeftButton);
    settle();
  }
  void click(const char* id, QWidget* in = nullptr) { click(find(QLatin1String(id), in)); }
  // Clicks into the field, selects what it holds and types `text`.
  void type(const char* id, const char* text) {
    QWidget* field = find(QLatin1String(id));
    click(field);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, QString::fromUtf8(text));
  }
  void submit(const char* id) {
    QTest::keyClick(find(QLatin1String(id)), Qt::Key_Return);
    settle();
  }
  std::string text_in(const char* id) const {
    const Form& form = *view->settings().connectors().page().form;
    return std::string(id) == "connector-name" ? form.name->text() : form.url->text();
  }

  testing::FakeAgents fakes;
};

TEST_F(Section, ReturnInEitherFieldAddsAndANameIsTakenOnce) {
  open();
  EXPECT_EQ(find(QStringLiteral("refresh-connectors"))->isVisible(), false);
  type("connector-name", "docs");
  type("connector-url", "  https://docs.example/mcp ");
  submit("connector-url");
  ASSERT_EQ(listed(), (std::vector<Connector>{{"docs", "https://docs.example/mcp"}}));
  EXPECT_EQ(text_in("connector-name"), "");
  EXPECT_EQ(text_in("connector-url"), "");
  ASSERT_TRUE(checked());
  for (const char* agent : {"codex", "claude", "grok", "antigravity"})
    EXPECT_EQ(status(agent, 0), "Not connected.") << agent;

  type("connector-name", "docs");
  type("connector-url", "https://other.example/mcp");
  submit("connector-name");
  EXPECT_EQ(notice(), "A connector named docs is already here.");
  EXPECT_EQ(listed().size(), 1u);
  EXPECT_EQ(text_in("connector-url"), "https://other.example/mcp");

  type("connector-name", "-rf");
  submit("connector-name");
  EXPECT_EQ(notice(), "Use a name of up to 64 letters, digits, hyphens or underscores.");

  // The preset: its card goes, and its own card takes the preset's title.
  click("add-atlassian");
  EXPECT_FALSE(find(QStringLiteral("add-atlassian"))->isVisible());
  EXPECT_EQ(label(card(1), "connector-title"), "Atlassian: Jira and Confluence");
  EXPECT_EQ(notice(), "<hidden>");
  ASSERT_TRUE(checked());

  // Leaving and coming back checks nothing again; Refresh does.
  const std::size_t before = calls("claude").size();
  view->execute(app::Command::SelectSettingsPage{app::settings::Section::Appearance});
  view->execute(app::Command::CloseSettingsTab{});
  open();
  settle();
  EXPECT_EQ(calls("claude").size(), before);
  state("claude", R"({"delay_ms": 300})");
  click("refresh-connectors");
  auto* refresh = static_cast<widgets::TextButton*>(find(QStringLiteral("refresh-connectors")));
  EXPECT_EQ(refresh->label().toStdString(), "Checking…");
  ASSERT_TRUE(checked());
  EXPECT_EQ(calls("claude").size(), before + 2);
}

TEST_F(Section, RemoveAsksOnceAndTheQuestionMovesBetweenCards) {
  const std::string long_address = "https://b.example/" + std::string(400, 'x');
  view->preferences().connectors = {{"a", "https://a.example/mcp"}, {"b", long_address}};
  open();
  ASSERT_TRUE(checked());
  // A long address is cut to the card, which stays within the page.
  const std::string shown = label(card(1), "connector-address");
  EXPECT_TRUE(shown.ends_with("…")) << shown;
  EXPECT_LE(card(1)->width(), view->width());
  click("remove-connector", card(0));
  EXPECT_TRUE(find(QStringLiteral("confirm-remove-connector"), card(0))->isVisible());
  click("remove-connector", card(1));
  EXPECT_TRUE(find(QStringLiteral("remove-connector"), card(0))->isVisible());
  EXPECT_FALSE(find(QStringLiteral("keep-connector"), card(0))->isVisible());
  EXPECT_TRUE(find(QStringLiteral("keep-connector"), card(1))->isVisible());
  click("keep-connector", card(1));
  EXPECT_TRUE(find(QStringLiteral("remove-connector"), card(1))->isVisible());
  EXPECT_EQ(listed().size(), 2u);

  click("remove-connector", card(0));
  click("confirm-remove-connector", card(0));
  EXPECT_EQ(status("codex", 0), "Removing…");
  ASSERT_TRUE(wait_until([&] { return listed().size() == 1; }));
  EXPECT_EQ(listed().front().name, "b");
  EXPECT_EQ(label(card(0), "connector-title"), "b");
  EXPECT_EQ(card(1), nullptr);
}

TEST_F(Section, ACancelledSignInLeavesNoErrorAndIsCheckedAgain) {
  state("claude", R"({"servers": [{"name": "docs", "url": "https://docs.example/mcp",
                       "auth": "needed", "login": "wait"}]})");
  view->preferences().connectors = {{"docs", "https://docs.example/mcp"}};
  open();
  ASSERT_TRUE(checked());
  ASSERT_EQ(status("claude", 0), "Sign-in needed.");
  click("Sign in", row("claude", 0));
  EXPECT_EQ(status("claude", 0), "Finish signing in in your browser…");
  ASSERT_TRUE(wait_until([&] { return calls("claude").back() == R"(["mcp","login","docs"])"; }));
  // A refresh leaves the row alone while it waits for the browser.
  click("refresh-connectors");
  EXPECT_EQ(status("claude", 0), "Finish signing in in your browser…");
  EXPECT_EQ(find(QStringLiteral("Retry"), row("claude", 0)), nullptr);
  ASSERT_TRUE(checked());

  const std::size_t before = calls("claude").size();
  click("Cancel", row("claude", 0));
  ASSERT_TRUE(wait_until([&] {
    return calls("claude").size() > before && !checking() &&
           !view->settings()
                .connectors()
                .page()
                .probes.at({"docs", agent::Provider::Claude})
                .sign_in;
  }));
  EXPECT_EQ(status("claude", 0), "Sign-in needed.");
  EXPECT_EQ(label(row("claude", 0), "connector-error"), "<hidden>");
}

TEST_F(Section, ARemovalThatFailsInClaudeOnlyKeepsTheConnector) {
  const char* server = R"({"servers": [{"name": "docs", "url": "https://docs.example/mcp"}]})";
  state("codex", server);
  state("claude", R"({"servers": [{"name": "docs", "url": "https://docs.example/mcp"}],
                      "fail": {"remove": "Error: the settings file is locked"}})");
  testing::write_file(fakes.folder() / ".gemini" / "config" / "mcp_config.json",
                      R"({"mcpServers": {"docs": {"serverUrl": "https://docs.example/mcp"}}})");
  view->preferences().connectors = {{"docs", "https://docs.example/mcp"}};
  open();
  ASSERT_TRUE(checked());
  EXPECT_EQ(status("antigravity", 0), "Configured. Manage sign-in with /mcp in Antigravity.");
  click("remove-connector", card(0));
  click("confirm-remove-connector", card(0));
  ASSERT_TRUE(wait_until([&] { return notice() != "<hidden>"; }));
  EXPECT_EQ(notice(), "Couldn’t remove docs. Claude: Error: the settings file is locked");
  EXPECT_EQ(listed().size(), 1u);
  click("refresh-connectors");
  ASSERT_TRUE(checked());
  EXPECT_EQ(status("codex", 0), "Not connected.");
  EXPECT_EQ(status("claude", 0), "Sign-in needed.");  // signed out, then refused
  EXPECT_EQ(status("antigravity", 0), "Not connected.");
}

}  // namespace
}  // namespace quorvel::app::settings::connectors
