/*
 * Follows a question from an agent's terminal screen to its submitted answer. parse turns the
 * screen text into a Menu, request gives that menu an id tied to the conversation, and answer
 * checks the id, then moves the cursor and submits through a Screen, reading it again between
 * steps. FakeScreen plays the interface in memory and records keys and text, and run wires it to
 * answer on its own io_context. The sample screens at the top serve both the parsing and the
 * answering tests, so a change to one reaches across the file.
 */
#include "agent/native/questions.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace quorvel::agent::native::questions {
namespace {

using json::Dynamic;
using namespace std::chrono_literals;

// The row "Type something." is where free text goes and is not offered as an option. The indented
// lines below an option are its description, and their uneven spacing is there to be collapsed.
constexpr std::string_view kClaudeForm =
    "  \u2610 Database\n"
    "\n"
    "Which database should the service use?\n"
    "\n"
    "\u276F 1. Postgres\n"
    "     Mature,   relational,\n"
    "     widely hosted.\n"
    "  2. SQLite\n"
    "     Embedded\n"
    "  3. Type something.\n"
    "\n"
    "Enter to select \u00b7 \u2191/\u2193 to navigate \u00b7 Esc to cancel\n";

// The fourth row is the free-text row and the parameter is its content: the placeholder "Type
// something" means nothing has been typed, other text is read as typed. Rows 1 and 3 are ticked
// and the cursor stands on row 3.
std::string claude_multi(std::string_view free_row) {
  return std::string(
             "  \u2610 Features\n\nWhich features?\n\n"
             "  1. [\u2714] Export\n"
             "  2. [ ] Import\n"
             "\u276F 3. [\u2714] Sync\n"
             "  4. [ ] ") +
         std::string(free_row) +
         "\n     Next\n\nEnter to select \u00b7 Tab to switch \u00b7 Esc to cancel\n";
}

// "1/2" selects the first question of the log record that is parsed along with this screen.
// "Popular" and the last row appear only on the screen, not in that record.
constexpr std::string_view kCodex =
    "Question 1/2\n"
    "Which runtime?\n"
    "\u203A 1. Node   Popular\n"
    "  2. Deno\n"
    "  3. None of the above\n"
    "enter to submit answer \u00b7 esc to skip\n";

// The first line is earlier output and must stay out of the question, while the indented command
// belongs to it.
constexpr std::string_view kAntigravity =
    "some output\n"
    "\u25CF Run command?\n"
    "  rm -rf build\n"
    "> 1. Yes, allow once\n"
    "  2. Yes, allow always\n"
    "  3. No, deny\n"
    "\u2191/\u2193 Navigate \u00b7 enter select \u00b7 esc to cancel\n";

constexpr std::string_view kReview =
    "\u2190  \u2612 Database  \u2612 Features  \u2714 Submit  \u2192\n"
    "\n"
    "Review your answers\n"
    "\n"
    " \u25CF Database\n"
    "   \u2192 Postgres\n"
    "\n"
    "Ready to submit your answers?\n"
    "\n"
    "\u276F 1. Submit answers\n"
    "  2. Cancel\n";

// The log's side of kCodex: its first question has the same text and the same two labels as the
// screen. The second is there so that the count "1/2" fits.
Dynamic codex_pending() {
  return Dynamic::parse(
      R"({"questions":[{"id":"q1","question":"Which runtime?","options":[{"label":"Node"},)"
      R"({"label":"Deno"}]},{"id":"q2","question":"Port?","options":[{"label":"80"}]}]})");
}

TEST(OptionLine, ReadsNumbersCursorsAndTicks) {
  // The index is the printed number less one, so row 2 gives 1. The cursor mark, the tick box and
  // the outer spaces are taken off before the label is kept.
  EXPECT_EQ(option_line("  \u276F 2. [\u2714] Sync "), (OptionLine{1, true, true, "Sync"}));
  EXPECT_EQ(option_line("\u203A +3. \u2610 Plain"), (OptionLine{2, true, false, "Plain"}));
  EXPECT_EQ(option_line("1. [x] Done"), (OptionLine{0, false, true, "Done"}));
  // Numbering starts at 1. A zero has no index and is refused, as is a number without a space
  // after its dot.
  EXPECT_FALSE(option_line("0. Zero"));
  EXPECT_FALSE(option_line("1.Missing space"));
  EXPECT_FALSE(option_line("a. Letter"));
  EXPECT_EQ(agy_option(">> 2. No, deny"), (OptionLine{1, true, false, "No, deny"}));
  EXPECT_EQ(compact(" a \t b\n c "), "a b c");
}

TEST(Parse, ReadsEachProvidersQuestion) {
  const auto form = parse(Provider::Claude, kClaudeForm, std::nullopt);
  ASSERT_TRUE(form);
  // Comparing the dumped text checks the order of the keys as well as their values.
  EXPECT_EQ(form->question.dump(),
            R"({"id":"answer","question":"Which database should the service use?",)"
            R"("header":"Database","multiSelect":false,"options":[{"label":"Postgres",)"
            R"("description":"Mature, relational, widely hosted."},{"label":"SQLite",)"
            R"("description":"Embedded"}]})");
  EXPECT_EQ(form->cursor, 0u);

  const auto multi = parse(Provider::Claude, claude_multi("Type something"), std::nullopt);
  ASSERT_TRUE(multi);
  EXPECT_EQ(multi->question["multiSelect"], true);
  // Four rows on the screen but three options, since the free-text row is kept apart. The ticks
  // and the cursor are zero-based row indexes.
  EXPECT_EQ(multi->question["options"].size(), 3u);
  EXPECT_EQ(multi->ticked, (std::set<std::size_t>{0, 2}));
  EXPECT_EQ(multi->cursor, 2u);
  EXPECT_FALSE(multi->typed);
  EXPECT_EQ(parse(Provider::Claude, claude_multi("grpc support"), std::nullopt)->typed,
            "grpc support");

  const auto codex = parse(Provider::Codex, kCodex, codex_pending());
  ASSERT_TRUE(codex);
  // The question comes from the log, not from the screen: "Popular" and "None of the above" are
  // absent, and only multiSelect is added.
  EXPECT_EQ(codex->question.dump(),
            R"({"id":"q1","question":"Which runtime?","options":[{"label":"Node"},)"
            R"({"label":"Deno"}],"multiSelect":false})");

  const auto agy = parse(Provider::Antigravity, kAntigravity, std::nullopt);
  ASSERT_TRUE(agy);
  // Custom answers are switched off, because a permission prompt can only be answered with one of
  // its rows. The question keeps its line break and the indent of the command.
  EXPECT_EQ(agy->question.dump(),
            R"({"id":"permission","header":"Antigravity permission","question":)"
            "\"\u25CF Run command?\\n  rm -rf build\","
            R"("options":[{"label":"Yes, allow once"},)"
            R"({"label":"Yes, allow always"},{"label":"No, deny"}],"allowCustom":false})");

  const auto review = parse(Provider::Claude, kReview, std::nullopt);
  ASSERT_TRUE(review);
  EXPECT_EQ(review->question["id"], "review");
  // Only the outer whitespace is trimmed: the space before the first bullet goes, the indent
  // before the arrow stays.
  EXPECT_EQ(review->question["question"],
            "\u25CF Database\n   \u2192 Postgres\n\nReady to submit your answers?");
  EXPECT_EQ(review->cursor, 0u);
}

// Changes the first occurrence only. If the text to replace is not there, find gives npos and
// replace throws, so a case cannot quietly run on an unaltered screen.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  out.replace(out.find(from), from.size(), to);
  return out;
}

TEST(Parse, OffersNothingThatDoesNotMatchExactly) {
  Dynamic one_question = codex_pending();
  one_question["questions"].erase(1);
  // The agent writes its questions itself; what it wrote need not be a well-formed question.
  Dynamic strings = codex_pending();
  strings["questions"][0]["options"] = Dynamic::array({"Node", "Deno"});
  Dynamic unlabelled = codex_pending();
  // Leaves an option that is an object but has no label, which must be refused without an
  // exception.
  unlabelled["questions"][0]["options"][1] = Dynamic{{"description", "Deno"}};
  // Nearly every row spoils one detail of a screen or log record that parses in the test above.
  // The Claude numbering becomes 1, 4, 3 and the Antigravity one 1, 3, 3; both must be refused,
  // because keys are counted from row positions. Codex needs the log to agree with the screen on
  // question number and labels.
  const std::vector<std::tuple<const char*, Provider, std::string, std::optional<Dynamic>>> cases{
      {"no Esc to cancel", Provider::Claude, replaced(kClaudeForm, "Esc to cancel", ""),
       std::nullopt},
      {"numbered 1, 2, 4", Provider::Claude, replaced(kClaudeForm, "2. SQLite", "4. SQLite"),
       std::nullopt},
      {"question beyond the log", Provider::Codex, replaced(kCodex, "1/2", "3/2"), codex_pending()},
      {"no open question", Provider::Codex, std::string(kCodex), std::nullopt},
      {"another label", Provider::Codex, replaced(kCodex, "Deno", "Bun"), codex_pending()},
      {"options as strings", Provider::Codex, std::string(kCodex), strings},
      {"an option without a label", Provider::Codex, std::string(kCodex), unlabelled},
      {"numbered 1, 3", Provider::Antigravity,
       replaced(kAntigravity, "2. Yes, allow always", "3. Yes"), std::nullopt},
      {"no refusal", Provider::Antigravity, replaced(kAntigravity, "No, deny", "Later"),
       std::nullopt},
      {"no cursor", Provider::Antigravity, replaced(kAntigravity, "> 1.", "  1."), std::nullopt},
      {"no Navigate line", Provider::Antigravity, replaced(kAntigravity, "Navigate", "Move"),
       std::nullopt},
      {"review without a cursor", Provider::Claude,
       replaced(kReview, "\u276F 1. Submit", "  1. Submit"), std::nullopt},
      {"never for Grok Build", Provider::Cursor, std::string(kClaudeForm), std::nullopt},
  };
  for (const auto& [name, provider, screen, pending] : cases)
    EXPECT_FALSE(parse(provider, screen, pending)) << name;
}

// An answer is accepted only for the id it was made for. Agent output arriving meanwhile must
// leave the id alone, while the same menu after a new user message is a new question.
TEST(Request, TheIdChangesWithTheLastUserMessageOnly) {
  const auto menu = *parse(Provider::Claude, kClaudeForm, std::nullopt);
  const std::vector<Item> before{{"u1", "userMessage", "hi", "", "", {}, {}, {}}};
  std::vector<Item> after = before;
  after.push_back({"a1", "agentMessage", "ok", "", "", {}, {}, {}});
  const Dynamic first = request(menu, before);
  EXPECT_TRUE(first["id"].get<std::string>().starts_with("native-question-"));
  EXPECT_EQ(first["questions"], Dynamic::array({menu.question}));
  EXPECT_EQ(request(menu, after)["id"], first["id"]);
  after.push_back({"u2", "userMessage", "again", "", "", {}, {}, {}});
  EXPECT_NE(request(menu, after)["id"], first["id"]);
  // An empty conversation has no last user message, and that gives an id of its own too.
  EXPECT_NE(request(menu, {})["id"], first["id"]);
}

// An interface that moves its cursor, ticks boxes and goes away on submission, recording keys.
class FakeScreen final : public Screen {
 public:
  explicit FakeScreen(Menu menu) : menu_(std::move(menu)) {}
  // Holds one inner list for each call of keys, so tests see which keys were sent together and
  // where answer paused to look at the screen.
  std::vector<std::vector<std::string>> keys_sent;
  std::vector<std::string> texts_sent;
  bool stays = false;  // the question never goes away
  // Runs after a batch of keys has been applied and may alter the menu, as if the interface had
  // changed before the next read.
  std::function<void(Menu&)> on_key;

  boost::asio::awaitable<Result<>> pull() override { co_return Result<>{}; }
  boost::asio::awaitable<Result<std::optional<Menu>>> read() override {
    // An empty result means the question has gone, which is how answer learns that its submission
    // was taken.
    co_return shown_ ? std::optional<Menu>(menu_) : std::nullopt;
  }
  boost::asio::awaitable<Result<>> keys(std::vector<std::string> keys) override {
    keys_sent.push_back(keys);
    const std::size_t count = menu_.question["options"].size();
    for (const auto& key : keys) {
      if (key == "up")
        --menu_.cursor;
      if (key == "down")
        ++menu_.cursor;
      // erase returns how many entries it removed, so a ticked row is cleared and the insert
      // happens only for one that was not ticked.
      if (key == "space" && !menu_.ticked.erase(menu_.cursor))
        menu_.ticked.insert(menu_.cursor);
      if (key == "enter") {
        const bool multi = menu_.question.value("multiSelect", false);
        // With several answers allowed, the row after the last option is the free-text row. Enter
        // ticks it there instead of submitting; on another row it closes the question.
        if (multi && menu_.cursor == count) {
          menu_.ticked.insert(count);
        } else if (!stays) {
          shown_ = false;
        }
      }
    }
    if (on_key)
      on_key(menu_);
    co_return Result<>{};
  }
  boost::asio::awaitable<Result<>> send(std::string text) override {
    texts_sent.push_back(text);
    menu_.typed = text;
    // Text closes a question with one answer at once. With several answers it stays open until
    // Enter is pressed on "Next".
    if (!menu_.question.value("multiSelect", false) && !stays)
      shown_ = false;
    co_return Result<>{};
  }
  boost::asio::awaitable<void> sleep(std::chrono::milliseconds duration) override {
    // Only the fake time moves, so waiting for a confirmation that never comes costs the test no
    // real time.
    now_ += duration;
    co_return;
  }
  std::chrono::steady_clock::time_point now() override { return now_; }

 private:
  Menu menu_;
  bool shown_ = true;
  std::chrono::steady_clock::time_point now_{};
};

Result<Dynamic> run(FakeScreen& screen, const Menu& menu, Dynamic answers,
                    Provider provider = Provider::Claude, std::optional<Dynamic> id = {}) {
  // Without a given id the current one is computed from an empty conversation, the same one that
  // answer receives below, so the two match.
  Dynamic params{{"requestId", id ? *id : request(menu, {})["id"]},
                 {"answers", {{menu.question["id"].get<std::string>(), {{"answers", answers}}}}}};
  boost::asio::io_context context;
  auto done =
      boost::asio::co_spawn(context, answer(params, screen, provider, {}), boost::asio::use_future);
  // Returns once the coroutine has finished, so get does not have to wait.
  context.run();
  return done.get();
}

using Keys = std::vector<std::vector<std::string>>;

TEST(Answer, MovesTicksAndSubmitsOnlyWhatTheScreenConfirms) {
  Menu single = *parse(Provider::Claude, kClaudeForm, std::nullopt);
  // The third option has index 2, two rows below the cursor, and pushes the free-text row to index
  // 3.
  single.question["options"].push_back(Dynamic{{"label", "MySQL"}, {"description", ""}});
  FakeScreen two_down(single);
  EXPECT_TRUE(run(two_down, single, {"MySQL"}));
  // The moves go out in one batch and Enter in another, which leaves room to check the cursor in
  // between.
  EXPECT_EQ(two_down.keys_sent, (Keys{{"down", "down"}, {"enter"}}));

  FakeScreen in_place(single);
  EXPECT_TRUE(run(in_place, single, {"Postgres"}));
  EXPECT_EQ(in_place.keys_sent, (Keys{{"enter"}}));

  // Rows 0 and 2 ticked, answered with 2 and 3: row 0 and row 3 toggle, then "Next".
  Menu multi = *parse(Provider::Claude, claude_multi("Type something"), std::nullopt);
  // "Audit" takes index 3, so the free-text row is 4 and "Next" is 5. From row 3, two steps down
  // reach "Next".
  multi.question["options"].push_back(Dynamic{{"label", "Audit"}, {"description", ""}});
  multi.cursor = 0;
  FakeScreen ticks(multi);
  EXPECT_TRUE(run(ticks, multi, {"Sync", "Audit"}));
  EXPECT_EQ(ticks.keys_sent,
            (Keys{{"space"}, {"down", "down", "down"}, {"space"}, {"down", "down"}, {"enter"}}));

  // Free text: Codex presses Tab, Claude Code moves to its free-text row.
  Menu codex = *parse(Provider::Codex, kCodex, codex_pending());
  FakeScreen tab(codex);
  EXPECT_TRUE(run(tab, codex, {"Bun"}, Provider::Codex));
  // With two options, two steps down reach index 2, the "None of the above" row, where Tab opens
  // the text field.
  EXPECT_EQ(tab.keys_sent, (Keys{{"down", "down"}, {"tab"}}));
  EXPECT_EQ(tab.texts_sent, std::vector<std::string>{"Bun"});
  FakeScreen row(single);
  EXPECT_TRUE(run(row, single, {"CockroachDB"}));
  // No Enter follows, because sending the text already closes a question with one answer.
  EXPECT_EQ(row.keys_sent, (Keys{{"down", "down", "down"}}));
}

TEST(Answer, StopsWhenTheQuestionChangesOrStays) {
  const Menu single = *parse(Provider::Claude, kClaudeForm, std::nullopt);
  FakeScreen replaced_screen(single);
  // The question changes after the first batch of keys. Enter must then not be sent, since it
  // would answer something the user has not seen; the recorded keys below end with the move.
  replaced_screen.on_key = [](Menu& menu) { menu.question["question"] = "Another question"; };
  EXPECT_EQ(run(replaced_screen, single, {"SQLite"}).error().message(),
            "The question changed while selecting an answer. Nothing was submitted.");
  EXPECT_EQ(replaced_screen.keys_sent, (Keys{{"down"}}));

  FakeScreen stuck(single);
  // Enter is pressed but the question stays, so answer gives up once enough fake time has passed
  // and reports the doubt instead of success.
  stuck.stays = true;
  EXPECT_EQ(run(stuck, single, {"SQLite"}).error().message(),
            "The CLI has not confirmed your answer. Check Terminal before trying again.");
}

TEST(Answer, RefusesAnswersThatDoNotFit) {
  const Menu single = *parse(Provider::Claude, kClaudeForm, std::nullopt);
  const Menu agy = *parse(Provider::Antigravity, kAntigravity, std::nullopt);
  // In order: no answer, a bare string instead of a list, two answers for a single choice, a
  // number, blank text, free text where none is allowed, and an outdated id.
  const std::vector<std::tuple<Menu, Dynamic, std::optional<Dynamic>, const char*>> cases{
      {single, Dynamic::array(), {}, "Choose an answer before continuing."},
      {single, "Postgres", {}, "No answer was supplied"},
      {single, {"Postgres", "SQLite"}, {}, "This question accepts one answer."},
      {single, {1}, {}, "Invalid answer"},
      {single, {"  "}, {}, "Your answer is empty."},
      {agy, {"Maybe"}, {}, "Choose one of the available answers."},
      {single,
       {"Postgres"},
       Dynamic("native-question-0"),
       "The question changed before your answer was sent. Review the current question."},
  };
  for (const auto& [menu, answers, id, message] : cases) {
    FakeScreen screen(menu);
    // The Antigravity menu also runs as Claude, so its refusal comes from the menu's own ban on
    // custom answers and not from the provider.
    EXPECT_EQ(run(screen, menu, answers, Provider::Claude, id).error().message(), message);
    // The checks must all come before the first key, so a refused answer leaves the cursor where
    // it was.
    EXPECT_TRUE(screen.keys_sent.empty()) << message;
  }
}

}  // namespace
}  // namespace quorvel::agent::native::questions
