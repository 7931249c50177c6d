/*
 * Checks how raw protocol messages become typed chat events, and what is then concluded from those
 * events. The tests first pin which kind a message decodes to, then where its fields are taken
 * from, and last whether an event is saved and whether it finishes a turn. Messages of an
 * unexpected shape have to decode to something harmless such as Other, an empty text or an absent
 * value.
 */
#include "agent/events.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel::agent {
namespace {

using json::Dynamic;

// Passes the message as a temporary; the test of a lent message below goes through a named const
// Event instead.
ChatEvent decoded(const char* line) {
  return decode(event::Message{Dynamic::parse(line)});
}

TEST(ChatEvents, EachMessageOfTheProtocolIsDecodedIntoWhatItSays) {
  namespace ce = chat_event;
  // The method is looked at before the id: a snapshot that carries an id is still driver state,
  // not a request. Without a method, only an id that is a non-negative number makes a reply, since
  // the client numbers its requests that way; "4" and -1 both end up as Other.
  const struct {
    const char* line;
    // Position of the expected alternative in the variant, taken from a default-built value so
    // that the table does not depend on the order of the alternatives.
    std::size_t kind;
  } cases[] = {
      {R"({"method":"quorvel/snapshot","id":3})", ChatEvent(ce::DriverState{}).index()},
      {R"({"method":"item/tool/requestUserInput","id":"q"})",
       ChatEvent(ce::ServerRequest{}).index()},
      {R"({"method":"turn/started"})", ChatEvent(ce::TurnStarted{}).index()},
      // A method that is no string names no notification the chat follows.
      {R"({"method":null})", ChatEvent(ce::Other{}).index()},
      {R"({"method":"item/plan/delta","params":{}})", ChatEvent(ce::Other{}).index()},
      {R"({"id":4,"result":null})", ChatEvent(ce::Reply{}).index()},
      // A reply to a request the chat never sent with that id.
      {R"({"id":"4","result":null})", ChatEvent(ce::Other{}).index()},
      {R"({"id":-1,"result":null})", ChatEvent(ce::Other{}).index()},
      {R"("text")", ChatEvent(ce::Other{}).index()},
      {R"({"method":"error","params":{}})", ChatEvent(ce::Error{}).index()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(decoded(c.line).index(), c.kind);
  }
}

TEST(ChatEvents, TheFieldsComeOutOfTheirPlacesOnTheWire) {
  namespace ce = chat_event;
  const ChatEvent delta = decoded(
      R"({"method":"item/reasoning/summaryTextDelta","params":{"itemId":"r1","delta":"ab"}})");
  // Asserted before the fields are read, because std::get throws when the variant holds another
  // alternative. The checks further down do the same.
  ASSERT_TRUE(std::holds_alternative<ce::Delta>(delta));
  EXPECT_EQ(std::get<ce::Delta>(delta).kind, ce::Delta::Kind::Reasoning);
  EXPECT_EQ(std::get<ce::Delta>(delta).item, "r1");
  EXPECT_EQ(std::get<ce::Delta>(delta).text, "ab");
  // A delta that is no text adds nothing.
  EXPECT_EQ(
      std::get<ce::Delta>(decoded(R"({"method":"item/agentMessage/delta","params":{"delta":5}})"))
          .text,
      "");

  // Lent, the message stays whole and says the same.
  const Event lent = event::Message{Dynamic::parse(
      R"({"method":"item/commandExecution/outputDelta","params":{"itemId":"c1","delta":"ok"}})")};
  const ChatEvent copied = decode(lent);
  ASSERT_TRUE(std::holds_alternative<ce::Delta>(copied));
  EXPECT_EQ(std::get<ce::Delta>(copied).kind, ce::Delta::Kind::CommandOutput);
  EXPECT_EQ(std::get<ce::Delta>(copied).text, "ok");
  EXPECT_EQ(std::get<event::Message>(lent).value["params"]["delta"], "ok");

  // The error text is lifted out of its nested object, so turn.error is plain text, and the items
  // keep their order.
  const ChatEvent done = decoded(
      R"({"method":"turn/completed","params":{"turn":{"status":"failed","error":{"message":"Out of credit"},"items":[{"id":"a"},{"id":"b"}]}}})");
  ASSERT_TRUE(std::holds_alternative<ce::TurnCompleted>(done));
  const auto& turn = std::get<ce::TurnCompleted>(done);
  EXPECT_EQ(turn.status, "failed");
  EXPECT_EQ(turn.error, "Out of credit");
  ASSERT_EQ(turn.items.size(), 2u);
  EXPECT_EQ(turn.items[1]["id"], "b");

  // With both an error and a result present, the error wins and the result is left empty.
  const ChatEvent failed = decoded(R"({"id":7,"error":{"message":"No"},"result":{}})");
  ASSERT_TRUE(std::holds_alternative<ce::Reply>(failed));
  EXPECT_EQ(std::get<ce::Reply>(failed).id, 7u);
  ASSERT_TRUE(std::get<ce::Reply>(failed).error);
  EXPECT_FALSE(std::get<ce::Reply>(failed).result);

  const ChatEvent asked =
      decoded(R"({"id":"q1","method":"item/fileChange/requestApproval","params":{"path":"a"}})");
  ASSERT_TRUE(std::holds_alternative<ce::ServerRequest>(asked));
  // The id is compared as it came: an agent may name its requests by text or by number, and the
  // answer has to carry the same value back.
  EXPECT_EQ(std::get<ce::ServerRequest>(asked).id, "q1");
  EXPECT_EQ(std::get<ce::ServerRequest>(asked).params["path"], "a");

  // A resolution that names no request resolves none.
  EXPECT_FALSE(
      std::get<ce::RequestResolved>(decoded(R"({"method":"serverRequest/resolved","params":{}})"))
          .request);
}

TEST(ChatEvents, StreamedTextIsNotSavedAndOnlyACompletedTurnFinishes) {
  // Pieces of streamed text are not saved, and neither is the plan delta, which decodes to Other.
  // The completed item is.
  EXPECT_FALSE(persists(decoded(R"({"method":"item/agentMessage/delta","params":{"delta":"x"}})")));
  EXPECT_FALSE(persists(decoded(R"({"method":"item/plan/delta","params":{}})")));
  EXPECT_TRUE(persists(decoded(R"({"method":"item/completed","params":{"item":{}}})")));
  EXPECT_TRUE(persists(event::Connected{}));
  EXPECT_TRUE(finishes_turn(
      decoded(R"({"method":"turn/completed","params":{"turn":{"status":"completed"}}})")));
  EXPECT_FALSE(finishes_turn(
      decoded(R"({"method":"turn/completed","params":{"turn":{"status":"interrupted"}}})")));
  // An idle snapshot ends a turn just as a completed one does. The same state in a settings
  // message does not, so the kind of message matters and not the state alone.
  EXPECT_TRUE(finishes_turn(decoded(R"({"method":"quorvel/snapshot","params":{"state":"idle"}})")));
  EXPECT_FALSE(
      finishes_turn(decoded(R"({"method":"quorvel/settings","params":{"state":"idle"}})")));
}

}  // namespace
}  // namespace quorvel::agent
