// The hub on its own: the window's shell and the chats' neighbours are small fakes, the agent is
// the fake app-server, and no root view or main window is made.
#include <functional>

#include <gtest/gtest.h>
#include <QTest>

#include "agent/fake_agents.h"
#include "app/chat/fake_neighbours.h"
#include "app/chat/hub.h"
#include "app/chat/scenario.h"
#include "app/chat/wait_for.h"
#include "app/fake_shell.h"
#include "support/temp_home.h"

namespace quorvel::testing {
namespace {

class HubAlone : public TempHomeTest {
 protected:
  void SetUp() override {
    agents.scenario(kScenario);
    near.project = temp.home() / "project";
    std::filesystem::create_directories(*near.project);
    near.layout.add(layout::ViewKind::Agent);
    chat = near.layout.active()->shown()->id;
  }

  FakeAgents agents;
  FakeShell shell;
  FakeNeighbours near;
  std::uint64_t chat = 0;
};

TEST_F(HubAlone, AMessageGoesToTheAgentAndItsAnswerComesBack) {
  app::chat::Hub hub(shell, near);
  hub.sync_agents();
  ASSERT_TRUE(hub.chat(chat));
  ASSERT_TRUE(wait_for([&] { return hub.chat(chat)->connected(); }));
  EXPECT_EQ(hub.chat(chat)->saved.session.cwd, near.project);
  EXPECT_EQ(hub.agent_status(chat), app::chat::AgentStatus::Ready);

  hub.chat(chat)->composer->type_text("Hi");
  hub.send_agent_message(chat, std::nullopt);
  EXPECT_EQ(hub.agent_status(chat), app::chat::AgentStatus::Running);
  ASSERT_TRUE(wait_for([&] {
    const app::chat::Chat* live = hub.chat(chat);
    return !live->running && live->items.size() == 2 && live->items.back().completed_at;
  }));
  const app::chat::Chat& done = *hub.chat(chat);
  EXPECT_EQ(done.items[0].text, "Hi");
  EXPECT_EQ(done.items[0].id, "user-1");
  EXPECT_EQ(done.items[1].text, "Hello");
  EXPECT_EQ(done.saved.session.thread_id, "thread-1");
  EXPECT_FALSE(done.saved.session.pending_user_id);
  EXPECT_EQ(hub.agent_status(chat), app::chat::AgentStatus::Replied);
  // What the hub asked of the window and of its neighbours.
  EXPECT_GT(shell.persists, 0);
  EXPECT_GT(shell.notifies, 0);
  EXPECT_EQ(near.project_refreshes, 1);
  EXPECT_EQ(near.titles.at(chat).second, "Hi");
}

}  // namespace
}  // namespace quorvel::testing
