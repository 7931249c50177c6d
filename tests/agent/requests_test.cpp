/*
 * Runs one table of agent requests and user answers through permission_response and compares the
 * reply, dumped to JSON, with the expected text character by character. Because of that, the order
 * of members and the lack of spaces in the reply are part of what is checked, not only its values.
 * Each row is independent and shares nothing but the constant request and answer strings.
 */
#include "agent/cli/requests.h"

#include <gtest/gtest.h>

namespace quorvel::agent::cli {
namespace {

json::Dynamic parse(std::string_view text) {
  return json::Dynamic::parse(text);
}

TEST(PermissionResponse, Table) {
  struct Case {
    Provider provider;
    std::string request;
    std::string answer;
    std::string expected;
  };
  // Both decisions have one shape for every provider, while the reply to them differs. The
  // answer's own id is not sent on: a reply carries the id of the request, in the type it came in,
  // so 9 stays a number and "p" a string.
  const std::string accept = R"({"id": 1, "result": {"decision": "accept"}})";
  const std::string decline = R"({"id": 1, "result": {"decision": "decline"}})";
  const std::string bash =
      R"({"type": "control_request", "request_id": "r1",
          "request": {"subtype": "can_use_tool", "tool_name": "Bash", "input": {"command": "ls"}}})";
  // Answers name options by label, while the reply must carry option ids: "No" under q1 becomes o2
  // and "Red" under q2 becomes o3.
  const std::string grok_question =
      R"({"jsonrpc": "2.0", "id": 9, "method": "cursor/ask_question", "params": {"questions": [
          {"id": "q1", "options": [{"id": "o1", "label": "Yes"}, {"id": "o2", "label": "No"}]},
          {"id": "q2", "options": [{"id": "o3", "label": "Red"}]}]}})";
  // The first row drops the 5 from ["A", 5, "B"], joins the rest to "A, B", replaces the old
  // "answers" where it stood and leaves "keep" alone; the second has no input, so one is built
  // from the answers. "Blue" is no option of q2, which skips the whole reply although "Yes" fits
  // q1. Accepting with only a reject option on offer cancels, and allow_once is taken even when
  // allow_always is listed first.
  const std::vector<Case> cases = {
      {Provider::Claude,
       R"({"request_id": "r2", "request": {"subtype": "can_use_tool", "tool_name": "AskUserQuestion",
           "input": {"questions": [{"question": "Which?"}, {"question": "Where?"}], "answers": "old", "keep": 1}}})",
       R"({"id": 2, "result": {"answers": {"Which?": {"answers": ["A", 5, "B"]}, "Where?": {"answers": ["Here"]}}}})",
       R"({"type":"control_response","response":{"subtype":"success","request_id":"r2","response":{"behavior":"allow","updatedInput":{"questions":[{"question":"Which?"},{"question":"Where?"}],"answers":{"Which?":"A, B","Where?":"Here"},"keep":1}}}})"},
      {Provider::Claude, R"({"request_id": "r3", "request": {"tool_name": "AskUserQuestion"}})",
       R"({"result": {"answers": {"Q": {"answers": ["A"]}}}})",
       R"({"type":"control_response","response":{"subtype":"success","request_id":"r3","response":{"behavior":"allow","updatedInput":{"answers":{"Q":"A"}}}}})"},
      {Provider::Claude, bash, decline,
       R"({"type":"control_response","response":{"subtype":"success","request_id":"r1","response":{"behavior":"deny","message":"Declined in Quorvel"}}})"},
      {Provider::Claude, bash, accept,
       R"({"type":"control_response","response":{"subtype":"success","request_id":"r1","response":{"behavior":"allow","updatedInput":{"command":"ls"}}}})"},
      {Provider::Cursor, grok_question,
       R"({"result": {"answers": {"q1": {"answers": ["No"]}, "q2": {"answers": ["Red"]}}}})",
       R"({"jsonrpc":"2.0","id":9,"result":{"outcome":{"outcome":"answered","answers":[{"questionId":"q1","selectedOptionIds":["o2"]},{"questionId":"q2","selectedOptionIds":["o3"]}]}}})"},
      {Provider::Cursor, grok_question,
       R"({"result": {"answers": {"q1": {"answers": ["Yes"]}, "q2": {"answers": ["Blue"]}}}})",
       R"({"jsonrpc":"2.0","id":9,"result":{"outcome":{"outcome":"skipped","reason":"No matching offered option was selected"}}})"},
      {Provider::Cursor,
       R"({"id": "p", "method": "session/request_permission", "params": {"options": [{"optionId": "no", "kind": "reject_once"}]}})",
       accept, R"({"jsonrpc":"2.0","id":"p","result":{"outcome":{"outcome":"cancelled"}}})"},
      {Provider::Cursor,
       R"({"id": "p", "method": "session/request_permission", "params": {"options": [
           {"optionId": "always", "kind": "allow_always"}, {"optionId": "once", "kind": "allow_once"},
           {"optionId": "no", "kind": "reject_once"}]}})",
       accept,
       R"({"jsonrpc":"2.0","id":"p","result":{"outcome":{"outcome":"selected","optionId":"once"}}})"},
      {Provider::Cursor,
       R"({"id": 3, "method": "cursor/create_plan", "params": {"plan": "1. Do"}})", decline,
       R"({"jsonrpc":"2.0","id":3,"result":{"outcome":{"outcome":"rejected"}}})"},
      {Provider::Cursor,
       R"({"id": 3, "method": "cursor/create_plan", "params": {"plan": "1. Do"}})", accept,
       R"({"jsonrpc":"2.0","id":3,"result":{"outcome":{"outcome":"accepted"}}})"},
  };
  for (const auto& c : cases) {
    // Rows have no names, so a failure prints the request and the answer to tell which one broke.
    EXPECT_EQ(permission_response(c.provider, parse(c.request), parse(c.answer)).dump(), c.expected)
        << c.request << "\n"
        << c.answer;
  }
}

}  // namespace
}  // namespace quorvel::agent::cli
