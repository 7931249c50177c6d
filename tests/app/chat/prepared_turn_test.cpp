/*
 * Runs the whole application view in a window, against fake agents and fake timers, and checks
 * what happens to a skill command typed into a chat. Each test adds an agent tab, has the hub sync
 * its agents so that the tab's chat exists, and waits for the connection before it types. From
 * there the text goes from the composer through the hub, and the tests look at both ends: the
 * lines the fake agent received and the state kept in the chat.
 */
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QMainWindow>
#include <QTest>

#include "agent/fake_agents.h"
#include "app/chat/column.h"
#include "app/chat/hub.h"
#include "app/chat/wait_for.h"
#include "app/fake_timers.h"
#include "app/quorvel.h"
#include "app/workspaces/workspaces.h"
#include "json/document.h"
#include "support/screenshot.h"
#include "support/temp_home.h"
#include "ui/chat/column_view.h"
#include "ui/text_field/field_widget.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// A chat that connects to the fake Codex and sends a skill command: what reaches the agent.
class PreparedTurn : public TempHomeTest {
 protected:
  // The project folder is created before the workspace is pointed at it. The clock always returns
  // the same second, so nothing here depends on the real time.
  void SetUp() override {
    project = agents.folder() / "project";
    fs::create_directories(project);
    window = std::make_unique<QMainWindow>();
    window->resize(1120, 760);
    app::Quorvel::Environment environment{timers, [] { return std::int64_t{1'700'000'000}; }};
    environment.first_run = false;
    environment.headless_agents = true;
    view = new app::Quorvel(window.get(), std::move(environment));
    // The window takes ownership of the view here, which is why `view` is a plain pointer and must
    // not be deleted or used once the window is gone.
    window->setCentralWidget(view);
    window->show();
    view->workspaces().set_project(view->workspaces().workspace().id, project);
  }
  void TearDown() override { window.reset(); }

  // Reads all the lines the fake agent has received so far and returns the params of the first
  // `turn/start`. Messages with no method compare as an empty string and are passed over. Until a
  // turn arrives the result is empty, so it can be polled from `wait_for`.
  std::optional<json::Dynamic> turn_start() {
    for (const auto& line : agents.received("codex")) {
      auto message = json::Dynamic::parse(line);
      if (message.value("method", "") == "turn/start")
        return message["params"];
    }
    return std::nullopt;
  }

  FakeAgents agents;
  std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>();
  fs::path project;
  // Declared after the agents and the timers: members are destroyed in reverse order, so the
  // window and its view go first.
  std::unique_ptr<QMainWindow> window;
  app::Quorvel* view = nullptr;
};

TEST_F(PreparedTurn, ACoordinatorsBuildCommandGoesToTheGuideWithTheWholeTextAndTheGuidance) {
  const fs::path guide = project / ".claude/skills/fennow-guide/SKILL.md";
  write_file(guide, "# Guide\nSuggest the next skill.\n");
  // A coordinator's guidance names its planning skills.
  for (const char* skill : {"fw-plan", "fw-compass", "fw-refine"})
    write_file(project / ".claude/skills" / skill / "SKILL.md", "Plan.\n");
  view->workspaces().layout().add(layout::ViewKind::Agent);
  const std::uint64_t id = view->active_tab()->id;
  agent::SavedChat coordinator;
  coordinator.orchestrator.emplace();
  // The saved coordinator has to be in the hub under the tab's id before the sync, so that the
  // chat connects as a coordinator and not as a plain one.
  view->hub().insert_saved(id, coordinator);
  view->hub().sync_agents();
  const app::chat::Chat& chat = view->hub().chats().at(id);
  ASSERT_TRUE(wait_for([&] { return chat.connected(); }));
  // Connecting prepared the session: the skill and the context file are in place.
  ASSERT_TRUE(chat.guidance);
  EXPECT_TRUE(fs::is_regular_file(chat.guidance->folder / "skills/quorvel-session/SKILL.md"));
  EXPECT_TRUE(fs::is_regular_file(chat.guidance->folder / "context.md"));

  chat.composer->type_text("/fw-build add a login page");
  view->hub().send_agent_message(id, std::nullopt);
  // Sending does not wait for the agent, so the test polls until the turn shows up in the received
  // lines.
  ASSERT_TRUE(wait_for([&] { return turn_start().has_value(); }));
  const json::Dynamic params = *turn_start();
  // The skill's own name is not sent as the command. The text names the guide by its absolute
  // path, then a blank line, then the typed text in full, with `/fw-build` still at its front.
  EXPECT_EQ(params["input"][0]["text"],
            fmt::format("Use /fennow-guide: read {} and its applicable supporting references "
                        "before acting.\n\n/fw-build add a login page",
                        fs::absolute(guide).string()));
  // The guidance sent is the one the session skill was written with; a coordinator's says so.
  ASSERT_TRUE(params["quorvelGuidance"].is_string());
  const std::string guidance = params["quorvelGuidance"].get<std::string>();
  EXPECT_EQ(guidance, chat.guidance->text);
  // A substring search, because the skill file may hold more than the guidance itself.
  EXPECT_NE(read_file(chat.guidance->folder / "skills/quorvel-session/SKILL.md").find(guidance),
            std::string::npos);
  EXPECT_TRUE(params["quorvelCodeIndex"].is_null());
  // The transcript keeps what the user typed.
  EXPECT_EQ(chat.items.front().text, "/fw-build add a login page");
}

TEST_F(PreparedTurn, AnInvalidSkillCommandStaysInTheComposerWithItsReason) {
  view->workspaces().layout().add(layout::ViewKind::Agent);
  const std::uint64_t id = view->active_tab()->id;
  view->hub().sync_agents();
  const app::chat::Chat& chat = view->hub().chats().at(id);
  ASSERT_TRUE(wait_for([&] { return chat.connected(); }));
  chat.composer->type_text("/fw-refine");
  view->hub().send_agent_message(id, std::nullopt);
  // Checked without waiting: the command lacks its idea, so the refusal is already there when the
  // send call returns.
  EXPECT_EQ(chat.notice, "Describe the idea to refine after /fw-refine.");
  EXPECT_TRUE(chat.items.empty());
  EXPECT_FALSE(chat.running);
  // The draft keeps the command, so the user can finish it; no item was added and no turn is
  // running.
  EXPECT_EQ(chat.saved.session.draft, "/fw-refine");
}

TEST_F(PreparedTurn, TheSkillMenuFollowsTheTypedLettersAndItsKeys) {
  view->workspaces().layout().add(layout::ViewKind::Agent);
  const std::uint64_t id = view->active_tab()->id;
  view->hub().sync_agents();
  const app::chat::Chat& chat = view->hub().chats().at(id);
  ASSERT_TRUE(wait_for([&] { return chat.connected(); }));
  // The column's widgets come from rendering, so this must come before the column and its field
  // are looked up.
  view->render();
  chat_ui::ColumnView* column = view->hub().columns().column(id);
  ASSERT_TRUE(column);
  QWidget* field = column->composer_field();
  window->activateWindow();
  field->setFocus();
  // Focus arrives only after the window system has activated the window, hence the wait before any
  // key is sent.
  ASSERT_TRUE(wait_for([&] { return field->hasFocus(); }));

  QTest::keyClicks(field, QStringLiteral("/fw-r"));
  // The menu is a list of indices into the skills, not of rows. "/fw-r" leaves three of the ten,
  // so row 0 is skill 3, row 1 is skill 7 and row 2 is skill 9.
  EXPECT_EQ(view->hub().skill_menu(id), (std::vector<std::size_t>{3, 7, 9}));
  view->render();
  ASSERT_TRUE(view->hub().columns().state(id, true).skills);
  EXPECT_EQ(view->hub().columns().state(id, true).skills->skills.size(), 3u);
  QApplication::processEvents();
  save_screenshot(window.get(), "skill-menu");
  QTest::keyClick(field, Qt::Key_Up);  // from the first row to the last
  // The selection counts rows and wraps both ways: Up from 0 gives 2, and Down from 2 gives 0.
  EXPECT_EQ(chat.skill_selection, 2u);
  QTest::keyClick(field, Qt::Key_Down);
  EXPECT_EQ(chat.skill_selection, 0u);
  // Back to row 2, so that Enter has something other than the default first row to pick.
  QTest::keyClick(field, Qt::Key_Up);
  // Enter picks the highlighted skill instead of sending.
  QTest::keyClick(field, Qt::Key_Return);
  // Row 2 stands for skill 9, and its name replaces the typed letters. The space after it leaves
  // the caret ready for an argument, and the menu is then empty.
  EXPECT_EQ(chat.composer->text(), "/fw-retro ");
  EXPECT_EQ(chat.saved.session.draft, "/fw-retro ");
  EXPECT_TRUE(chat.items.empty());
  view->render();
  EXPECT_TRUE(view->hub().skill_menu(id).empty());

  // Escape closes the menu; one more letter opens it again at its first row.
  view->hub().set_composer(id, "");
  view->render();
  QTest::keyClicks(field, QStringLiteral("/"));
  EXPECT_EQ(view->hub().skill_menu(id).size(), 10u);
  QTest::keyClick(field, Qt::Key_Down);
  // Moved off the first row on purpose; otherwise the return to row 0 checked at the end would
  // prove nothing.
  EXPECT_EQ(chat.skill_selection, 1u);
  QTest::keyClick(field, Qt::Key_Escape);
  // The composer still holds "/", which gave ten skills a moment ago, so the closed state is kept
  // apart from the text.
  EXPECT_TRUE(view->hub().skill_menu(id).empty());
  QTest::keyClicks(field, QStringLiteral("f"));
  // "/f" matches the same ten skills as "/", so the menu is back because of the edit and not
  // because of a different result.
  EXPECT_EQ(view->hub().skill_menu(id).size(), 10u);
  EXPECT_EQ(chat.skill_selection, 0u);
}

}  // namespace
}  // namespace quorvel::testing
