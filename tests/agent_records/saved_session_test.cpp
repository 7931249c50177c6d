/*
 * Checks a saved session from three sides: how select_model settles model, effort, fast mode and
 * window against a list of models, how turn_options and grok_model write the settled fields out
 * again, and how the JSON reader fills the fields or says why it can't. Most of it is tables whose
 * rows are compared whole, so a row also pins what has to stay unchanged. The grok id ties the
 * parts together: grok_model writes it, select_model takes it apart, and one test runs that
 * circle.
 */
#include "agent_records/saved_session.h"

#include <gtest/gtest.h>

namespace quorvel::agent {
namespace {

using json::Dynamic;
using enum Permissions;

// Model "a": efforts low and high, a priority tier, two context windows. Model "b": the
// catalogue's default, one effort, no fast mode, no windows.
std::vector<Model> catalogue() {
  // The entries are filled by position, so a new or moved field in Model shifts everything after
  // it. The first flag after the efforts marks the default. The second is false in both entries,
  // so the fast mode of "a" rests on its priority tier alone.
  return {
      {"a",
       "A",
       "",
       "low",
       {{"low", ""}, {"high", ""}},
       false,
       false,
       {{"priority"}},
       {"200k", "1m"}},
      {"b", "B", "", "medium", {{"medium", ""}}, true, false, {}, {}},
  };
}

// The five fields select_model may touch, held as one value so that a single comparison covers a
// row. A field added here also has to be printed below, or a mismatch in it would look like two
// equal values.
struct Choice {
  std::string model;
  std::string effort;
  bool fast;
  std::string context;
  bool fast_available;
  bool operator==(const Choice&) const = default;
};

// Lets gtest print a failed comparison in readable form. Flags come out as digits, so the priority
// tier row ends as a/high/1/1m/1.
std::ostream& operator<<(std::ostream& out, const Choice& c) {
  return out << c.model << "/" << c.effort << "/" << c.fast << "/" << c.context << "/"
             << c.fast_available;
}

TEST(SavedSession, SelectModel) {
  struct Case {
    const char* name;
    Choice before;
    // True gives the session a thread id before the call, which makes it keep a model that the
    // list no longer has.
    bool started;
    std::vector<Model> models;
    Choice after;
  };
  // In the first row the empty model becomes "b", whose lack of fast mode and windows then clears
  // the true flag and "1m". An effort that isn't offered falls back to the model's default effort
  // ("max" becomes "low"), but a window that isn't offered becomes empty, not the first one in the
  // list.
  const std::vector<Case> cases = {
      {"fresh and empty takes the default",
       {"", "", true, "1m", false},
       false,
       catalogue(),
       {"b", "medium", false, "", false}},
      {"no default takes the first",
       {"", "", false, "", false},
       false,
       {catalogue()[0]},
       {"a", "low", false, "", true}},
      {"started keeps a model gone from the list",
       {"gone", "x", true, "9m", false},
       true,
       catalogue(),
       {"gone", "x", true, "9m", false}},
      {"grok id fills empty choices",
       {"a[context=1m,reasoning_effort=high,fast=true]", "", false, "", false},
       true,
       catalogue(),
       {"a", "high", true, "1m", true}},
      {"grok id keeps the session's own effort",
       {"a[reasoning_effort=high,fast=false]", "low", true, "200k", false},
       true,
       catalogue(),
       {"a", "low", false, "200k", true}},
      {"unknown option key leaves the id",
       {"a[context=1m,colour=red]", "", false, "", false},
       true,
       catalogue(),
       {"a[context=1m,colour=red]", "", false, "", false}},
      {"option without = leaves the id",
       {"a[fast]", "", false, "", false},
       true,
       catalogue(),
       {"a[fast]", "", false, "", false}},
      {"no fast support turns fast off",
       {"b", "medium", true, "", true},
       true,
       catalogue(),
       {"b", "medium", false, "", false}},
      {"priority tier keeps fast",
       {"a", "high", true, "1m", false},
       true,
       catalogue(),
       {"a", "high", true, "1m", true}},
      {"unoffered effort and window are replaced",
       {"a", "max", false, "2m", false},
       true,
       catalogue(),
       {"a", "low", false, "", true}},
      {"empty catalogue changes nothing",
       {"", "e", true, "c", false},
       false,
       {},
       {"", "e", true, "c", false}},
  };
  for (const auto& c : cases) {
    // A new session for each row, so no choice leaks from the row before.
    SavedSession session;
    session.model = c.before.model;
    session.effort = c.before.effort;
    session.fast = c.before.fast;
    session.context = c.before.context;
    session.fast_available = c.before.fast_available;
    if (c.started)
      session.thread_id = "t";
    session.select_model(c.models);
    EXPECT_EQ((Choice{session.model, session.effort, session.fast, session.context,
                      session.fast_available}),
              c.after)
        << c.name;
  }
  // Any of these makes a session count as started.
  SavedSession pending;
  // The model is in no list, so it survives just as long as the session counts as started. First a
  // steer alone holds it, then a transcript entry alone; once both are gone the default "b" takes
  // its place.
  pending.model = "gone";
  pending.pending_steers = {"more"};
  pending.select_model(catalogue());
  EXPECT_EQ(pending.model, "gone");
  pending.pending_steers.clear();
  pending.transcript.push_back({});
  pending.select_model(catalogue());
  EXPECT_EQ(pending.model, "gone");
  pending.transcript.clear();
  pending.select_model(catalogue());
  EXPECT_EQ(pending.model, "b");
}

// The whole dumped text is compared, so the order of the keys is pinned along with their values.
// "input" was there before and has to come through untouched.
TEST(SavedSession, TurnOptions) {
  struct Case {
    Permissions mode;
    bool cwd;
    bool artifacts;
    bool fast;
    const char* params;
  };
  // The artifacts folder becomes writable in Ask but not in Plan, although both rows set it.
  // FullAccess without a working folder drops to a read-only sandbox and still asks for no
  // approval. The service tier follows the fast flag alone, whatever the mode.
  const std::vector<Case> cases = {
      {Ask, true, true, false,
       R"({"input":[],"approvalPolicy":"on-request","approvalsReviewer":"user","sandboxPolicy":)"
       R"({"type":"workspaceWrite","writableRoots":["/p","/art"],"networkAccess":false},)"
       R"("serviceTierForTurn":"default"})"},
      {Plan, true, true, true,
       R"({"input":[],"approvalPolicy":"on-request","approvalsReviewer":"user","sandboxPolicy":)"
       R"({"type":"workspaceWrite","writableRoots":["/p"],"networkAccess":false},)"
       R"("serviceTierForTurn":"priority"})"},
      {AutoReview, true, false, false,
       R"({"input":[],"approvalPolicy":"on-request","approvalsReviewer":"auto_review",)"
       R"("sandboxPolicy":{"type":"workspaceWrite","writableRoots":["/p"],"networkAccess":false},)"
       R"("serviceTierForTurn":"default"})"},
      {FullAccess, true, true, false,
       R"({"input":[],"approvalPolicy":"never","approvalsReviewer":"user","sandboxPolicy":)"
       R"({"type":"dangerFullAccess"},"serviceTierForTurn":"default"})"},
      {FullAccess, false, false, false,
       R"({"input":[],"approvalPolicy":"never","approvalsReviewer":"user","sandboxPolicy":)"
       R"({"type":"readOnly","networkAccess":false},"serviceTierForTurn":"default"})"},
      {ReadOnly, true, true, false,
       R"({"input":[],"approvalPolicy":"never","approvalsReviewer":"user","sandboxPolicy":)"
       R"({"type":"readOnly","networkAccess":false},"serviceTierForTurn":"default"})"},
  };
  for (const auto& c : cases) {
    SavedSession session;
    session.permissions = c.mode;
    session.fast = c.fast;
    if (c.cwd)
      session.cwd = "/p";
    if (c.artifacts)
      session.artifacts = "/art";
    // Keys already present are replaced where they stand.
    Dynamic params = Dynamic::parse(R"({"input": [], "approvalPolicy": "x"})");
    ASSERT_TRUE(session.turn_options(params));
    EXPECT_EQ(params.dump(), c.params) << json::name(c.mode);
  }
  SavedSession odd;
  // The byte 0xff can't occur in UTF-8, so this path has no form as a JSON string and the call has
  // to fail.
  odd.cwd = std::filesystem::path(std::string("/p\xff"));
  Dynamic params = Dynamic::object();
  auto done = odd.turn_options(params);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "path contains invalid UTF-8 characters");
  // A failed call leaves the parameters as they were, with no approval keys written ahead of the
  // bad path.
  EXPECT_TRUE(params.empty());
}

// Brackets appear once there is something to put in them. The fast option is written whenever fast
// mode is available, even when it is off, while an empty window or effort is left out.
TEST(SavedSession, GrokModel) {
  SavedSession session;
  session.model = "grok";
  EXPECT_EQ(session.grok_model(), "grok");
  session.fast_available = true;
  EXPECT_EQ(session.grok_model(), "grok[fast=false]");
  session.context = "1m";
  session.effort = "high";
  EXPECT_EQ(session.grok_model(), "grok[context=1m,reasoning_effort=high,fast=false]");
  // The id reads back to the same choices.
  SavedSession restored;
  restored.model = session.grok_model();
  restored.thread_id = "t";
  // The list has to offer "high" and "1m", or select_model would replace the values it had just
  // read from the id.
  const std::vector<Model> models = {{"grok", "", "", "", {{"high", ""}}, false, true, {}, {"1m"}}};
  restored.select_model(models);
  EXPECT_EQ(restored.model, "grok");
  EXPECT_EQ(restored.context, "1m");
  EXPECT_EQ(restored.effort, "high");
}

TEST(SavedSession, ReaderDefaultsAndForms) {
  auto empty = json::parse_as<SavedSession>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, SavedSession{});
  EXPECT_EQ(empty->permissions, Ask);

  // One text for several lenient forms: null for an optional field, a usage without its window, an
  // unknown key whose nested value is skipped, a permission written as an object with a null
  // value, and a transcript item given as an array by position.
  auto read = json::parse_as<SavedSession>(
      R"({"thread_id": null, "context_usage": {"used": 5}, "skip": [1, {"a": null}],
          "permissions": {"plan": null}, "transcript": [["i", "k", "t", "s"]], "log": "/l"})");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->thread_id, std::nullopt);
  EXPECT_EQ(read->context_usage, (ContextUsage{5, {}}));
  EXPECT_EQ(read->permissions, Plan);
  EXPECT_EQ(read->log, std::filesystem::path("/l"));
  ASSERT_EQ(read->transcript.size(), 1u);
  EXPECT_EQ(read->transcript[0].id, "i");

  // An array shorter than the list of fields is accepted: the first value goes to fennow_read_only
  // and the rest keep their defaults.
  auto positional = json::parse_as<SavedSession>("[true]");
  ASSERT_TRUE(positional);
  SavedSession expected;
  expected.fennow_read_only = true;
  EXPECT_EQ(*positional, expected);
}

TEST(SavedSession, ReaderErrors) {
  // Every value of the positional form, then one more.
  const std::string too_long =
      R"([false, false, false, null, null, null, null, "", "", "", null, [], null, [], [], "", )"
      R"(false, "", null, "ask", null, 1])";
  // The column shows where reading stopped. A wrong value is reported at its first character, a
  // missing field at the brace that closes its object (column 36 for `used`), and a repeated key
  // at its second opening quote (column 16). The long array has 21 good values, and column 117 is
  // the "1" that comes as the 22nd.
  const std::vector<std::pair<std::string, std::string>> errors = {
      {R"({"permissions": "Ask"})",
       "unknown variant `Ask`, expected one of `readOnly`, `ask`, `autoReview`, `fullAccess`, "
       "`acceptEdits`, `plan`, `dontAsk` at line 1 column 17"},
      {R"({"permissions": null})",
       "invalid type: null, expected enum Permissions at line 1 column 17"},
      {R"({"model": null})", "invalid type: null, expected a string at line 1 column 11"},
      {R"({"fast": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 10"},
      {R"({"context_usage": {"window": 200000}})", "missing field `used` at line 1 column 36"},
      {R"({"model": "a", "model": "a"})", "duplicate field `model` at line 1 column 16"},
      {R"({"transcript": [{"id": "i"}]})", "missing field `kind` at line 1 column 27"},
      {R"({"draft_images": ["/a", 5]})",
       "invalid type: integer `5`, expected path string at line 1 column 25"},
      {too_long, "invalid length 22, expected fewer elements in array at line 1 column 117"},
      {R"("x")", "invalid type: string \"x\", expected struct SavedSession at line 1 column 1"},
  };
  // The whole message is compared, so a change in wording fails here as much as a change in
  // position.
  for (const auto& [text, error] : errors) {
    auto read = json::parse_as<SavedSession>(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().text(), error) << text;
  }
}

}  // namespace
}  // namespace quorvel::agent
