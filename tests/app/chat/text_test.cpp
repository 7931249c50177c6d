/*
 * Drives chats in a real window with simulated keys and clicks and checks the text a user sees:
 * spelling marks in the composer, links in messages, and answers that end in a suggestion block.
 * The agent's side is scripted: the turn built by scenario() pauses after the first part of its
 * answer until a steer arrives. A test that needs an answer therefore sets the scenario, calls
 * start, then ask, and calls finish_turn if it needs the whole text. Widgets are found by object
 * name after a render, and word_in turns a painted word into a point to click.
 */
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QTextLayout>

#include "app/chat/column.h"
#include "app/chat/hub_fixture.h"
#include "app/workbench/workbench.h"
#include "json/document.h"
#include "support/recording_opener.h"
#include "ui/board/card.h"
#include "ui/chat/column_view.h"
#include "ui/markdown/message_view.h"
#include "ui/text_field/field_widget.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"

namespace quorvel::testing {
namespace {

// The files the window opens as documents.
// A turn that streams `first`, waits for a steer, then streams `rest` and ends; the user's
// message is echoed back as the prompt row "message-user-1".
std::string scenario(const std::string& first, const std::string& rest) {
  // dump() adds the surrounding quotes and escapes quotes and line breaks, so a text holding a
  // JSON block stays a valid string. That is why {first}, {rest} and {whole} have no quotes of
  // their own in the template.
  const auto quoted = [](const std::string& text) { return json::Dynamic(text).dump(); };
  // Doubled braces come out of fmt::format as single ones; only the three named arguments are
  // replaced. The completed item carries first and rest joined, so the final text agrees with the
  // two streamed pieces.
  return fmt::format(
      R"({{"codex": {{"rules": [
  {{"match": {{"method": "turn/start"}}, "do": [
    {{"send": {{"id": "$id", "result": {{"turn": {{"id": "turn-1", "status": "inProgress"}}}}}}}},
    {{"send": {{"method": "turn/started", "params": {{"turn": {{"id": "turn-1"}}}}}}}},
    {{"send": {{"method": "item/started", "params": {{"item": {{"type": "userMessage", "id": "user-1",
              "clientId": "$/params/clientUserMessageId",
              "content": [{{"type": "text", "text": "$/params/input/0/text"}}]}}}}}}}},
    {{"send": {{"method": "item/started", "params": {{"item": {{"type": "agentMessage", "id": "item-1", "text": ""}}}}}}}},
    {{"send": {{"method": "item/agentMessage/delta", "params": {{"itemId": "item-1", "delta": {first}}}}}}}]}},
  {{"match": {{"method": "turn/steer"}}, "do": [
    {{"send": {{"id": "$id", "result": {{}}}}}},
    {{"send": {{"method": "item/agentMessage/delta", "params": {{"itemId": "item-1", "delta": {rest}}}}}}},
    {{"send": {{"method": "item/completed", "params": {{"item": {{"type": "agentMessage", "id": "item-1", "text": {whole}}}}}}}}},
    {{"send": {{"method": "turn/completed", "params": {{"turn": {{"id": "turn-1", "status": "completed"}}}}}}}}]}}]}}}})",
      fmt::arg("first", quoted(first)), fmt::arg("rest", quoted(rest)),
      fmt::arg("whole", quoted(first + rest)));
}

// The id always refers to the chat opened last, and the helpers for the column, the composer and
// the turn work on that chat.
class ChatText : public ChatHub {
 protected:
  // Members are initialised before this body runs, so opener already points to the recorder when
  // it is handed over.
  ChatText() { environment.opener = opener; }

  // A connected chat in front, its column shown.
  void start() {
    // Calling start again opens another chat and moves id to it; the earlier chat is left open.
    id = open_agent_tab();
    // The column may not be there yet when the chat connects, so both are awaited. A failed ASSERT
    // here leaves this helper only, not the test that called it.
    ASSERT_TRUE(wait_for([&] { return chat(id).connected() && column(); }));
  }
  chat_ui::ColumnView* column() {
    // Rendering first brings the column up to date with the state; the result can be null, which
    // start relies on while it waits.
    view->render();
    return view->hub().columns().column(id);
  }
  text_field::FieldWidget* composer() { return column()->composer_field(); }
  template <typename T = QWidget>
  T* find(const QString& name) {
    // Gives null when no child has both this name and this type, so callers can poll with it or
    // assert on it.
    view->render();
    return window->findChild<T*>(name);
  }
  // Sends `prompt` and waits for the answer's first part.
  void ask(const std::string& prompt) {
    view->hub().send_agent_message(id, prompt);
    ASSERT_TRUE(wait_for([&] {
      // The answer and the echoed prompt are separate rows, and tests use both, so it is not
      // enough for one to appear.
      return find<markdown_view::MessageView>(QStringLiteral("message-item-1-text")) &&
             find(QStringLiteral("message-user-1"));
    }));
  }
  // Steers the waiting turn on and waits for its end.
  void finish_turn() {
    // Sent while the turn is still running, this message arrives as a steer, which is the event
    // the scenario's second rule waits for. The wording does not matter.
    view->hub().send_agent_message(id, std::string("go on"));
    ASSERT_TRUE(wait_for([&] { return !chat(id).running && !chat(id).turn_id; }));
    // Gives the event loop a turn for work still queued, then renders, so that the rows show the
    // finished answer.
    QTest::qWait(1);
    view->render();
  }

  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  // The files opened as documents.
  std::vector<std::string> opened_files() const {
    // Lists the documents in the inspector's order. The list is rebuilt on each call and grows as
    // more files are opened.
    std::vector<std::string> paths;
    for (const app::workbench::Document& document : view->workbench().inspector().documents)
      paths.push_back(document.path.string());
    return paths;
  }
  std::uint64_t id = 0;
};

// Where a word of a message is painted, in the view's coordinates.
std::optional<QPoint> word_in(const markdown_view::MessageView& view, std::string_view word) {
  for (const markdown_view::TextItem& item : view.current_layout().texts()) {
    const std::size_t at = item.text.find(word);
    if (at == std::string::npos)
      continue;
    // Aims at the middle of the word so that a click does not land on its edge. The offset in
    // bytes is turned into a UTF-16 position, which QTextLayout counts in: a five-letter word
    // found at byte 10 gives byte 12.
    const int middle = item.u16(at + word.size() / 2);
    const QTextLine line = item.shaped().lineForTextPosition(middle);
    const qreal x = line.cursorToX(middle);
    // The height is the middle of the wrapped line. With a line height of 20, the second line,
    // number 1, lies 30 below the item's origin.
    return (item.origin + QPointF(x, line.lineNumber() * item.line_height + item.line_height / 2.0))
        .toPoint();
  }
  return std::nullopt;
}

// Everything a row shows as text: its messages' source and painted text and its labels.
std::string row_text(const QWidget& row) {
  // Source and painted text are both collected, so a test looking for hidden text fails if it is
  // left in either.
  std::string out;
  for (const auto* message : row.findChildren<markdown_view::MessageView*>()) {
    out += message->text() + '\n';
    for (const markdown_view::TextItem& item : message->current_layout().texts())
      out += item.text + '\n';
  }
  for (const auto* label : row.findChildren<QLabel*>())
    out += label->text().toStdString() + '\n';
  return out;
}

TEST_F(ChatText, MisspelledWordsInTheComposerAreUnderlinedAfterThePauseAndOfferGuesses) {
  start();
  text_field::FieldWidget* field = composer();
  field->setFocus();
  QTest::keyClicks(field, QStringLiteral("teh wrold"));
  // Read straight after the keys, before the event loop has had time for the pause to pass.
  EXPECT_TRUE(field->field().misspelled().empty()) << "nothing is checked while typing";
  ASSERT_TRUE(wait_for([&] { return field->field().misspelled().size() == 2; }));
  // Ranges are offsets with the end excluded: "teh" covers 0 to 3 and "wrold", after the blank, 4
  // to 9.
  EXPECT_EQ(field->field().misspelled()[0], (spellcheck::Range{0, 3}));
  EXPECT_EQ(field->field().misspelled()[1], (spellcheck::Range{4, 9}));

  // The underline lies under each word, one pixel high, two above the row's bottom.
  const QColor danger = widgets::qcolor(view->frame_palette().second.danger);
  // Moves the cursor to both ends of the word to learn their positions, then reads the pixel
  // halfway between them on the underline's row and the one beneath it.
  const auto under = [&](std::size_t start, std::size_t end) {
    field->field().move_cursor(start, false);
    const QRectF from = field->cursor_rect();
    field->field().move_cursor(end, false);
    const QRectF to = field->cursor_rect();
    // The cursor goes back to the end of the text, away from the middle of the word where the
    // colour is read.
    field->field().move_cursor(field->field().text().size(), false);
    field->repaint();
    const QImage shot = field->grab().toImage();
    // With a row starting at 10 and 20 high, the underline is read at 28 and the pixel beneath it
    // at 29, the last of the row.
    const int y = static_cast<int>(from.top() + field->line_height() - 2);
    return std::pair{shot.pixelColor(static_cast<int>((from.left() + to.left()) / 2), y),
                     shot.pixelColor(static_cast<int>((from.left() + to.left()) / 2), y + 1)};
  };
  for (const auto& [start, end] : {std::pair{0, 3}, std::pair{4, 9}}) {
    const auto [line, below] = under(start, end);
    EXPECT_EQ(line, danger) << "word at " << start;
    EXPECT_NE(below, danger) << "word at " << start;
  }

  // A click on the second word opens its menu; a guess replaces the word.
  field->field().move_cursor(6, false);
  // The cursor was put at offset 6, between the "r" and the "o" of "wrold", so its rectangle gives
  // a point inside the word.
  const QPoint on_word = field->cursor_rect().center().toPoint();
  QTest::mouseClick(field, Qt::LeftButton, {}, on_word);
  ASSERT_TRUE(wait_for([&] {
    auto* menu = find(QStringLiteral("spell-menu"));
    return menu && menu->isVisible();
  }));
  QWidget* world = nullptr;
  // The order of the guesses is not assumed: the numbered entries are walked until one is missing,
  // and the wanted word is picked by its accessible name.
  for (int i = 0; auto* guess = find(QStringLiteral("spell-guess-%1").arg(i)); ++i)
    if (guess->accessibleName() == QStringLiteral("world"))
      world = guess;
  ASSERT_TRUE(world) << "a guess for \"wrold\" is \"world\"";
  EXPECT_TRUE(find(QStringLiteral("spell-ignore")));
  EXPECT_TRUE(find(QStringLiteral("spell-learn")));
  QTest::mouseClick(world, Qt::LeftButton);
  EXPECT_EQ(field->field().text(), "teh world");
  // The replacement has to reach the saved draft too, as typed text would; otherwise the draft
  // would keep the misspelling.
  EXPECT_EQ(chat(id).saved.session.draft, "teh world");
  // The new text is checked again after a pause, and "teh" is the one word left marked.
  ASSERT_TRUE(wait_for([&] { return field->field().misspelled().size() == 1; }));
  const auto [line, below] = under(4, 9);
  // Equal colours on both rows mean that no line is drawn, without having to know the background's
  // colour.
  EXPECT_EQ(line, below) << "no underline under \"world\"";

  // "Ignore" takes the underline off the first word.
  field->field().move_cursor(1, false);
  QTest::mouseClick(field, Qt::LeftButton, {}, field->cursor_rect().center().toPoint());
  ASSERT_TRUE(wait_for([&] { return find(QStringLiteral("spell-ignore")); }));
  QTest::mouseClick(find(QStringLiteral("spell-ignore")), Qt::LeftButton);
  // Checked without waiting: ignoring a word takes effect at once, unlike the check that follows
  // typing.
  EXPECT_TRUE(field->field().misspelled().empty());
  EXPECT_NE(under(0, 3).first, danger);
}

// A machine without a dictionary for the language.
class NoDictionary : public ChatText {
 protected:
  // Replaces the loader before any chat is opened, and counts its calls so that the test can tell
  // one failed attempt from repeated ones.
  NoDictionary() {
    environment.dictionary = [this]() -> Result<std::shared_ptr<spellcheck::Checker>> {
      ++opened;
      return fail("No spelling dictionary is installed for en_US.");
    };
  }
  // Atomic so that the count stays correct even if the loader is called away from the test's
  // thread.
  std::atomic<int> opened = 0;
};

TEST_F(NoDictionary, EveryComposerStaysUncheckedAndNothingIsSaid) {
  start();
  // Taken before typing and compared at the end, so a notice that was there already does not fail
  // the test.
  const std::optional<std::string> notice = view->notice();
  // Types into the composer of the current chat and returns the field, because after the next
  // start composer() refers to another one.
  const auto type = [&](const QString& text) {
    text_field::FieldWidget* field = composer();
    field->setFocus();
    QTest::keyClicks(field, text);
    return field;
  };
  text_field::FieldWidget* first = type(QStringLiteral("teh"));
  // The failed load must have happened before the second chat opens, or the test could not tell a
  // retry from a first attempt.
  ASSERT_TRUE(wait_for([&] { return opened == 1; }));
  // Another chat's composer asks the same checker, which does not try again.
  start();
  text_field::FieldWidget* second = type(QStringLiteral("teh wrold"));
  // There is no event to wait for when nothing should happen, so a fixed time is allowed for the
  // pause after typing to run out.
  QTest::qWait(600);
  view->render();
  EXPECT_EQ(opened, 1);
  // The first field is still read after the second chat opened, so the earlier chat's column must
  // stay alive in the background.
  EXPECT_TRUE(first->field().misspelled().empty());
  EXPECT_TRUE(second->field().misspelled().empty());
  EXPECT_EQ(second->field().text(), "teh wrold");
  EXPECT_EQ(view->notice(), notice);
}

TEST_F(ChatText, ALinkClickedInAMessageOpensWhatItPointsAt) {
  // The scenario is set before start, so the agent has it when the turn begins. The second part is
  // empty and no steer is sent, so the links are clicked while the turn is still running.
  agents.scenario(
      scenario("See [the docs](https://example.com/docs), write to <mailto:team@example.com>, read "
               "`/tmp/quorvel-notes/plan.md:12` and never [this one](javascript:alert(1)).",
               ""));
  start();
  ask("Check https://example.org/page please");
  auto* answer = find<markdown_view::MessageView>(QStringLiteral("message-item-1-text"));
  auto* prompt = find<markdown_view::MessageView>(QStringLiteral("message-user-1-text"));
  ASSERT_TRUE(answer && prompt);
  // The word stands after the three real links, so once it is painted they have been laid out too.
  ASSERT_TRUE(wait_for([&] { return word_in(*answer, "never").has_value(); }));

  // The expected lists are running totals: each row holds what has been opened up to and including
  // its click. A click that opens nothing repeats the lists of the row before it. The ":12" after
  // plan.md is not part of the opened path.
  const struct {
    markdown_view::MessageView* view;
    std::string_view word;
    std::vector<std::string> urls;
    std::vector<std::string> files;
  } clicks[] = {
      {answer, "the docs", {"https://example.com/docs"}, {}},
      {answer, "team@example.com", {"https://example.com/docs", "mailto:team@example.com"}, {}},
      {answer,
       "plan.md",
       {"https://example.com/docs", "mailto:team@example.com"},
       {"/tmp/quorvel-notes/plan.md"}},
      // Not a link: a script address is shown as plain text and opens nothing.
      {answer,
       "this one",
       {"https://example.com/docs", "mailto:team@example.com"},
       {"/tmp/quorvel-notes/plan.md"}},
      {prompt,
       "example.org/page",
       {"https://example.com/docs", "mailto:team@example.com", "https://example.org/page"},
       {"/tmp/quorvel-notes/plan.md"}},
  };
  for (const auto& click : clicks) {
    const std::optional<QPoint> at = word_in(*click.view, click.word);
    ASSERT_TRUE(at) << click.word;
    QTest::mouseClick(click.view, Qt::LeftButton, {}, *at);
    // Lets queued work run, so that an opening which follows the click by an event is also
    // recorded.
    QTest::qWait(1);
    EXPECT_EQ(opener->urls, click.urls) << click.word;
    EXPECT_EQ(opened_files(), click.files) << click.word;
  }

  // An address typed into the composer opens on Ctrl-click, through the same opener.
  text_field::FieldWidget* field = composer();
  field->setFocus();
  QTest::keyClicks(field, QStringLiteral("see https://example.net/x"));
  field->field().move_cursor(12, false);
  QTest::mouseClick(field, Qt::LeftButton, Qt::ControlModifier,
                    field->cursor_rect().center().toPoint());
  EXPECT_EQ(opener->urls.back(), "https://example.net/x");
  // Three addresses came from the messages and this is the fourth; the click added exactly one.
  EXPECT_EQ(opener->urls.size(), 4u);
}

TEST_F(ChatText, AnAnswerEndingInASuggestionShowsAndCopiesWithoutIt) {
  // The split falls inside the suggestion block, after its opening fence and half of its JSON. The
  // first half of the test therefore sees a block that is not closed yet.
  agents.scenario(scenario("All done: the tests pass.\n\n```quorvel-next\n{\"prompt\": ",
                           "\"Run the tests again\"}\n```\n"));
  start();
  ask("Fix it");
  // Looks the row up anew each time, because it may be missing while the board is in front; then
  // the result is empty and the waits go on.
  const auto shown = [&] {
    QWidget* row = find(QStringLiteral("message-item-1"));
    return row ? row_text(*row) : std::string();
  };
  // While the block streams in: the row, and the chat's card on the board.
  ASSERT_TRUE(wait_for([&] { return shown().find("All done") != std::string::npos; }));
  EXPECT_EQ(shown().find("quorvel-next"), std::string::npos) << shown();
  EXPECT_EQ(shown().find("prompt"), std::string::npos) << shown();
  // The board replaces the chat in front, so the same streaming answer can be checked on the
  // chat's card.
  view->execute(
      app::Command::OpenWorkspacePage{view->workspaces().workspace().id, app::PageKind::Board});
  const QString card_id = QStringLiteral("board-card-%1").arg(id);
  ASSERT_TRUE(wait_for([&] { return find<board::Card>(card_id); }));
  EXPECT_EQ(find<board::Card>(card_id)->model().preview, "All done: the tests pass.");
  // Activating the card leads back to the chat, whose row is read again below.
  find<board::Card>(card_id)->activate();

  // Once the answer is whole.
  finish_turn();
  const auto& items = std::as_const(chat(id)).items;
  const auto answer = std::find_if(items.begin(), items.end(),
                                   [](const agent::Item& item) { return item.id == "item-1"; });
  ASSERT_NE(answer, items.end());
  // The stored answer keeps the block: it is left out when shown and copied, not removed from the
  // data.
  ASSERT_EQ(answer->text,
            "All done: the tests pass.\n\n```quorvel-next\n{\"prompt\": \"Run the tests "
            "again\"}\n```\n");
  ASSERT_TRUE(wait_for([&] { return shown().find("All done") != std::string::npos; }));
  EXPECT_EQ(shown().find("quorvel-next"), std::string::npos) << shown();
  EXPECT_EQ(shown().find("Run the tests again"), std::string::npos) << shown();
  auto* copy = find<widgets::IconButton>(QStringLiteral("copy-message-item-1"));
  ASSERT_TRUE(copy);
  copy->activate();
  // The blank line before the block goes as well, so the copied text ends at the full stop.
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("All done: the tests pass."));
}

}  // namespace
}  // namespace quorvel::testing
