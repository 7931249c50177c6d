/*
 * Pins the JSON that starts a thread, starts a turn and steers a running one, as well as the ids
 * given to user messages. Sessions are filled in by hand and the dumped text is compared as a
 * whole, so a renamed key, a changed value or a different key order fails a test. The last test
 * calls rpc() on a connection without a client and checks that the refused request leaves nothing
 * behind.
 */
#include "chat/requests.h"

#include <regex>

#include <gtest/gtest.h>

namespace quorvel::chat {
namespace {

using agent::Permissions;

TEST(TurnRequests, ClientMessageIds) {
  EXPECT_EQ(client_message_id(42, "0b6e3b9c-1c1f-4d33-9b8e-2a1f5b0c7d11"),
            "quorvel-42-0b6e3b9c-1c1f-4d33-9b8e-2a1f5b0c7d11");
  // Without a second argument the id ends in a random UUID of version 4: its third group opens
  // with 4 and its fourth with 8, 9, a or b.
  const std::string fresh = client_message_id(7);
  EXPECT_TRUE(std::regex_match(
      fresh,
      std::regex("quorvel-7-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << fresh;
  EXPECT_NE(fresh, client_message_id(7));
}

TEST(TurnRequests, ThreadStartFollowsThePermissionTable) {
  struct Case {
    Permissions mode;
    // False leaves the session without a folder, so the home path passed to thread_start_params
    // becomes its cwd.
    bool cwd;
    const char* expected;
  };
  const std::vector<Case> cases{
      {Permissions::Ask, true,
       R"({"model":"m","cwd":"/p","approvalPolicy":"on-request","approvalsReviewer":"user","sandbox":"workspace-write","serviceName":"quorvel"})"},
      {Permissions::AutoReview, true,
       R"({"model":"m","cwd":"/p","approvalPolicy":"on-request","approvalsReviewer":"auto_review","sandbox":"workspace-write","serviceName":"quorvel"})"},
      {Permissions::FullAccess, true,
       R"({"model":"m","cwd":"/p","approvalPolicy":"never","approvalsReviewer":"user","sandbox":"danger-full-access","serviceName":"quorvel"})"},
      {Permissions::ReadOnly, true,
       R"({"model":"m","cwd":"/p","approvalPolicy":"never","approvalsReviewer":"user","sandbox":"read-only","serviceName":"quorvel"})"},
      // Without a folder of its own the session starts in the home folder, read-only.
      {Permissions::FullAccess, false,
       R"({"model":"m","cwd":"/home/u","approvalPolicy":"never","approvalsReviewer":"user","sandbox":"read-only","serviceName":"quorvel"})"},
  };
  for (const Case& c : cases) {
    agent::SavedSession session;
    session.model = "m";
    session.permissions = c.mode;
    if (c.cwd)
      session.cwd = "/p";
    EXPECT_EQ(thread_start_params(session, std::filesystem::path("/home/u")).dump(), c.expected);
  }
  // With neither a session folder nor a home folder, cwd reads as null.
  agent::SavedSession nowhere;
  EXPECT_EQ(thread_start_params(nowhere, std::nullopt)["cwd"], nullptr);
}

TEST(TurnRequests, TurnStartKeysInOrderPerProvider) {
  agent::SavedSession session;
  session.thread_id = "thread-1";
  session.pending_user_id = "quorvel-1-u";
  session.model = "gpt-a";
  session.effort = "medium";
  session.cwd = "/p";
  // The same flag comes out differently per provider: Codex gets serviceTierForTurn set to
  // priority, Claude gets fast set to true.
  session.fast = true;
  auto codex = turn_start_params(agent::Provider::Codex, session, "Hi", {"/i/a.png"}, std::nullopt);
  ASSERT_TRUE(codex);
  EXPECT_EQ(
      codex->dump(),
      R"({"threadId":"thread-1","input":[{"type":"text","text":"Hi"},{"type":"localImage","path":"/i/a.png"}],"clientUserMessageId":"quorvel-1-u","model":"gpt-a","effort":"medium","approvalPolicy":"on-request","approvalsReviewer":"user","quorvelPermissions":"ask","quorvelFast":true,"quorvelContext":"","quorvelFenReadOnly":false,"quorvelCodeIndex":null,"quorvelGuidance":null,"sandboxPolicy":{"type":"workspaceWrite","writableRoots":["/p"],"networkAccess":false},"serviceTierForTurn":"priority"})");

  // The session is reused, so the thread, the model and the fast flag carry over. Plan sends the
  // same approvalPolicy and approvalsReviewer as the default ask mode above, which leaves
  // quorvelPermissions to tell the two apart.
  session.permissions = Permissions::Plan;
  session.code_index = agent::CodeIndex{.program = "/bin/ix", .root = "/p", .configured = true};
  auto claude =
      turn_start_params(agent::Provider::Claude, session, "Hi", {}, std::string("Be brief."));
  ASSERT_TRUE(claude);
  EXPECT_EQ(
      claude->dump(),
      R"({"threadId":"thread-1","input":[{"type":"text","text":"Hi"}],"clientUserMessageId":"quorvel-1-u","model":"gpt-a","effort":"medium","approvalPolicy":"on-request","approvalsReviewer":"user","quorvelPermissions":"plan","quorvelFast":true,"quorvelContext":"","quorvelFenReadOnly":false,"quorvelCodeIndex":{"program":"/bin/ix","root":"/p","configured":true},"quorvelGuidance":"Be brief.","fast":true})");
}

TEST(TurnRequests, SteerCarriesTheRunningTurn) {
  agent::SavedSession session;
  session.thread_id = "thread-1";
  EXPECT_EQ(
      turn_steer_params(session, std::string("turn-1"), "more", {}, "quorvel-1-s").dump(),
      R"({"threadId":"thread-1","expectedTurnId":"turn-1","input":[{"type":"text","text":"more"}],"clientUserMessageId":"quorvel-1-s"})");
  // Without a known turn the expected id reads as null.
  EXPECT_EQ(turn_steer_params(session, std::nullopt, "more", {}, "x")["expectedTurnId"], nullptr);
}

TEST(TurnRequests, NoClientNoRequest) {
  Connection connection;
  auto sent = rpc(connection, "model/list", model_list_params(), pending::ModelList{3});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text(), "Agent is not connected.");
  // A refused call must not leave its ModelList entry in pending, since no reply would come to
  // take it out again.
  EXPECT_TRUE(connection.pending.empty());
  EXPECT_EQ(model_list_params(std::string("2")).dump(),
            R"({"limit":100,"includeHidden":false,"cursor":"2"})");
}

}  // namespace
}  // namespace quorvel::chat
