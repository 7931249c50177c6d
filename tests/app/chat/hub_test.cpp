#include "app/chat/hub.h"

#include <functional>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTest>

#include "agent/fake_agents.h"
#include "app/fake_timers.h"
#include "app/quorvel.h"
#include "app/terminals/terminals.h"
#include "app/workspaces/workspaces.h"
#include "support/temp_home.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// A turn as the app-server streams it: the reply, the echo of the user's message, an answer in
// two pieces and the end of the turn.
constexpr const char* kScenario =
    R"({"codex": {"rules": [{"match": {"method": "turn/start"}, "do": [
  {"send": {"id": "$id", "result": {"turn": {"id": "turn-1", "status": "inProgress"}}}},
  {"send": {"method": "turn/started", "params": {"turn": {"id": "turn-1"}}}},
  {"send": {"method": "item/started", "params": {"item": {"type": "userMessage", "id": "user-1",
            "clientId": "$/params/clientUserMessageId",
            "content": [{"type": "text", "text": "$/params/input/0/text"}]}}}},
  {"send": {"method": "item/started", "params": {"item": {"type": "agentMessage", "id": "item-1", "text": ""}}}},
  {"send": {"method": "item/agentMessage/delta", "params": {"itemId": "item-1", "delta": "Hel"}}},
  {"send": {"method": "item/agentMessage/delta", "params": {"itemId": "item-1", "delta": "lo"}}},
  {"send": {"method": "item/completed", "params": {"item": {"type": "agentMessage", "id": "item-1", "text": "Hello"}}}},
  {"send": {"method": "turn/completed", "params": {"turn": {"id": "turn-1", "status": "completed"}}}}]}]}})";

class ChatHub : public TempHomeTest {
 protected:
  void SetUp() override {
    agents.scenario(kScenario);
    window = std::make_unique<QMainWindow>();
    window->resize(1120, 760);
    view = new app::Quorvel(window.get(), {timers, [this] { return now; }});
    // These chats take the headless road, which a chat takes when no runtime is configured.
    view->terminals().core().reset();
    window->setCentralWidget(view);
    window->show();
    project = temp.home() / "project";
    fs::create_directories(project);
    view->workspaces().project() = project;
  }
  void TearDown() override { window.reset(); }

  // A new agent tab in front, made live and connected.
  std::uint64_t open_agent_tab() {
    view->workspaces().layout().add(layout::ViewKind::Agent);
    const std::uint64_t id = view->active_tab()->id;
    view->sessions().sync_agents();
    return id;
  }
  app::chat::Chat& chat(std::uint64_t id) { return view->hub().chats().at(id); }
  // Runs the event loop until `ready` holds, for at most ten seconds.
  bool wait_for(const std::function<bool()>& ready) {
    QElapsedTimer clock;
    clock.start();
    while (!ready() && clock.elapsed() < 10'000)
      QTest::qWait(5);
    return ready();
  }
  // The chat's requests as the fake app-server read them, its own start-up left out.
  std::vector<std::string> chat_requests() {
    std::vector<std::string> out;
    for (const auto& line : agents.received("codex")) {
      const auto message = json::Dynamic::parse(line);
      const std::string method = message.value("method", "");
      if (method != "initialize" && method != "initialized")
        out.push_back(line);
    }
    return out;
  }

  FakeAgents agents;
  std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>();
  std::int64_t now = 1'700'000'000;
  fs::path project;
  std::unique_ptr<QMainWindow> window;
  app::Quorvel* view = nullptr;
};

TEST_F(ChatHub, AMessageTravelsTheHeadlessRoadAndComesBackAsItems) {
  const std::uint64_t id = open_agent_tab();
  ASSERT_TRUE(view->hub().chats().contains(id));
  EXPECT_TRUE(chat(id).has_connection);
  EXPECT_EQ(view->sessions().agent_status(id), app::chat::AgentStatus::Running);
  ASSERT_TRUE(wait_for([&] { return chat(id).connected(); }));
  EXPECT_EQ(chat(id).saved.session.model, "gpt-a");
  EXPECT_EQ(chat(id).saved.session.cwd, project);
  EXPECT_EQ(view->sessions().agent_status(id), app::chat::AgentStatus::Ready);
  ASSERT_TRUE(chat(id).can_send());

  chat(id).saved.session.draft = "  Hi \n";
  view->sessions().send_agent_message(id, std::nullopt);
  {
    const app::chat::Chat& sent = chat(id);
    ASSERT_EQ(sent.items.size(), 1u);
    const agent::Item& local = sent.items[0];
    EXPECT_EQ(local.kind, "userMessage");
    EXPECT_EQ(local.text, "Hi");
    EXPECT_EQ(local.status, "sending");
    EXPECT_EQ(local.timestamp, now * 1000);
    EXPECT_TRUE(
        std::regex_match(local.id, std::regex(fmt::format("quorvel-{}-[-0-9a-f]{{36}}", id))))
        << local.id;
    EXPECT_EQ(sent.saved.session.pending_user_id, local.id);
    EXPECT_EQ(sent.saved.session.draft, "");
    EXPECT_EQ(sent.first_turn, "Hi");
    EXPECT_TRUE(sent.running);
    EXPECT_FALSE(sent.can_send());
  }
  const std::string client_id = chat(id).items[0].id;

  ASSERT_TRUE(wait_for([&] {
    return !chat(id).running && !chat(id).items.empty() && chat(id).items.back().completed_at;
  }));
  const app::chat::Chat& done = chat(id);
  ASSERT_EQ(done.items.size(), 2u);
  EXPECT_EQ(done.items[0].id, "user-1");
  EXPECT_EQ(done.items[0].text, "Hi");
  EXPECT_EQ(done.items[0].status, "");
  EXPECT_EQ(done.items[1].kind, "agentMessage");
  EXPECT_EQ(done.items[1].text, "Hello");
  EXPECT_EQ(done.saved.session.thread_id, "thread-1");
  EXPECT_FALSE(done.saved.session.pending_user_id);
  EXPECT_FALSE(done.turn_id);
  EXPECT_TRUE(done.connection.pending.empty());
  EXPECT_EQ(view->sessions().agent_status(id), app::chat::AgentStatus::Replied);

  const std::string cwd = project.string();
  EXPECT_EQ(
      chat_requests(),
      (std::vector<std::string>{
          R"({"id":1,"method":"model/list","params":{"limit":100,"includeHidden":false}})",
          fmt::format(
              R"({{"id":2,"method":"thread/start","params":{{"model":"gpt-a","cwd":"{}","approvalPolicy":"on-request","approvalsReviewer":"user","sandbox":"workspace-write","serviceName":"quorvel"}}}})",
              cwd),
          fmt::format(
              R"({{"id":3,"method":"turn/start","params":{{"threadId":"thread-1","input":[{{"type":"text","text":"Hi"}}],"clientUserMessageId":"{}","model":"gpt-a","effort":"medium","approvalPolicy":"on-request","approvalsReviewer":"user","quorvelPermissions":"ask","quorvelFast":false,"quorvelContext":"","quorvelFenReadOnly":false,"quorvelCodeIndex":null,"quorvelGuidance":null,"sandboxPolicy":{{"type":"workspaceWrite","writableRoots":["{}"],"networkAccess":false}},"serviceTierForTurn":"default"}}}})",
              client_id, cwd),
      }));
}

TEST_F(ChatHub, AMessageWhileATurnRunsSteersIt) {
  // The turn never ends here, so the second message joins it.
  agents.scenario(R"({"codex": {"rules": [{"match": {"method": "turn/start"}, "do": [
    {"send": {"id": "$id", "result": {"turn": {"id": "turn-7"}}}},
    {"send": {"method": "turn/started", "params": {"turn": {"id": "turn-7"}}}}]},
    {"match": {"method": "turn/steer"}, "do": [{"send": {"id": "$id", "result": {}}}]}]}})");
  const std::uint64_t id = open_agent_tab();
  ASSERT_TRUE(wait_for([&] { return chat(id).connected(); }));
  view->sessions().send_agent_message(id, std::string("First"));
  ASSERT_TRUE(wait_for([&] { return chat(id).turn_id == "turn-7"; }));
  view->sessions().send_agent_message(id, std::string("More"));
  ASSERT_EQ(chat(id).saved.session.pending_steers.size(), 1u);
  const std::string steer = chat(id).saved.session.pending_steers[0];
  ASSERT_TRUE(wait_for([&] { return chat(id).items.back().status == "queued"; }));
  EXPECT_EQ(chat(id).items.back().id, steer);
  EXPECT_EQ(chat(id).items.back().text, "More");
  EXPECT_EQ(
      chat_requests().back(),
      fmt::format(
          R"({{"id":4,"method":"turn/steer","params":{{"threadId":"thread-1","expectedTurnId":"turn-7","input":[{{"type":"text","text":"More"}}],"clientUserMessageId":"{}"}}}})",
          steer));
}

TEST_F(ChatHub, AReconnectHandsOverAndDropsTheOldConnection) {
  const std::uint64_t id = open_agent_tab();
  ASSERT_TRUE(wait_for([&] { return chat(id).connected(); }));
  view->sessions().connect_chat(id);
  EXPECT_EQ(chat(id).connection.generation, 2u);
  EXPECT_FALSE(chat(id).connected());
  ASSERT_TRUE(wait_for([&] { return chat(id).connected(); }));
  // The second program started only after the first one had ended.
  std::vector<std::string> runs;
  for (const auto& line : agents.log("codex")) {
    if (line.starts_with("args") || line == "eof")
      runs.push_back(line.substr(0, 4));
  }
  EXPECT_EQ(runs, (std::vector<std::string>{"args", "eof", "args"}));
}

TEST_F(ChatHub, AMissingProgramLeavesTheChatOffline) {
  agents.uninstall("codex");
  const std::uint64_t id = open_agent_tab();
  ASSERT_TRUE(wait_for([&] { return chat(id).connection.disconnected; }));
  EXPECT_FALSE(chat(id).has_connection);
  ASSERT_TRUE(chat(id).connection.error);
  EXPECT_NE(chat(id).connection.error->find("codex"), std::string::npos)
      << *chat(id).connection.error;
  EXPECT_EQ(view->sessions().agent_status(id), app::chat::AgentStatus::Offline);
  // Not reconnected behind the user's back.
  view->sessions().sync_agents();
  EXPECT_FALSE(chat(id).has_connection);
}

}  // namespace
}  // namespace quorvel::testing
