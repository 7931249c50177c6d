// The question card and the request card, driven by object name with a recording host.
#include "ui/chat/question_card.h"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "chat/answers.h"
#include "text_field/text_field.h"
#include "ui/text_field/field_widget.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/control.h"

namespace quorvel::testing {
namespace {

using json::Dynamic;

// Writes each command down as text, such as "pick 12 1 2" for chat 12, question 1, option 2, or
// "answer 12 true". It changes no request, so a test that wants a pick to take effect must apply
// it itself.
struct Host final : chat_view::RequestHost {
  std::vector<std::string> calls;
  void answer_request(std::uint64_t chat, bool accept) override {
    calls.push_back(fmt::format("answer {} {}", chat, accept));
  }
  void pick_option(std::uint64_t chat, std::uint32_t q, std::uint32_t k) override {
    calls.push_back(fmt::format("pick {} {} {}", chat, q, k));
  }
};

// Saves a look at the widget beside the build's other screenshots.
void shoot(QWidget& widget, const std::string& name) {
  std::filesystem::create_directories(QUORVEL_SHOTS);
  widget.grab().save(QString::fromStdString(std::string(QUORVEL_SHOTS) + "/" + name + ".png"));
}

// Two questions that differ in what a card must handle. The first has a header, one option as a
// plain string and one as an object with a description. The second has no header, takes several
// options and allows no custom answer.
quorvel::chat::Request two_questions() {
  quorvel::chat::Request request;
  request.id = 90;
  request.method = std::string(quorvel::chat::kUserInput);
  request.params = Dynamic::parse(R"({"questions": [
    {"id": "scope", "header": "Scope", "question": "How far should the change go?",
     "options": ["Small — just the failing test", {"label": "Whole module (Recommended).", "description": "Refactor the parser too"}]},
    {"id": "checks", "question": "Which checks should run?", "multiSelect": true, "allowCustom": false,
     "options": ["Unit tests", "UI tests", "Linters"]}]})");
  // The questions are built from the request's own params, so the params must be parsed first.
  request.questions = quorvel::chat::new_questions(&request.params["questions"]);
  return request;
}

class Cards : public ::testing::Test {
 protected:
  // The last value says whether the chat is connected; a test passes false there to see the card
  // of a disconnected chat.
  chat_view::CardLook look{theme::palette(theme::Theme::Dark), 14, true};
  // The cards are locals of the test bodies and report to this host, so it outlives them.
  Host host;
};

// Searches the whole widget tree by object name and type. A widget of that name but another type
// counts as not found, and the failure message gives the name.
template <typename T>
T* child(QWidget& parent, const char* name) {
  T* found = parent.findChild<T*>(QString::fromUtf8(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

TEST_F(Cards, AQuestionCardShowsEachQuestionAndIssuesItsCommands) {
  auto request = two_questions();
  chat_view::QuestionCard card(12, host);
  card.resize(560, 520);
  card.sync(request, look);
  // Qt reports a child as visible only when its parents are shown too, so the card is shown before
  // the visibility checks.
  card.show();
  EXPECT_EQ(card.objectName().toStdString(), "question-card-12");
  EXPECT_EQ(child<QLabel>(card, "question-header-0")->text().toStdString(), "1 / 2  Scope");
  // Without a header the counter stands alone, with its two separating spaces still at the end.
  EXPECT_EQ(child<QLabel>(card, "question-header-1")->text().toStdString(), "2 / 2  ");
  // The hint belongs to the question that takes several options, so only the second one shows it.
  EXPECT_FALSE(child<QLabel>(card, "question-hint-0")->isVisible());
  EXPECT_TRUE(child<QLabel>(card, "question-hint-1")->isVisible());
  EXPECT_FALSE(child<QWidget>(card, "question-field-1")->isVisible());
  // Answer rows are named by chat, question and option, the last two counted from zero: this is
  // the second option of the first question.
  auto* recommended = child<widgets::Control>(card, "answer-12-0-1");
  // The label's "(Recommended)." ending is taken off and read out as ", recommended" instead.
  EXPECT_EQ(recommended->accessibleName().toStdString(), "Whole module, recommended");
  auto* submit = child<widgets::TextButton>(card, "submit-answer");
  EXPECT_FALSE(submit->active_enabled());

  // Rows issue the option command; nothing is picked by the card itself.
  child<widgets::Control>(card, "answer-12-1-2")->activate();
  EXPECT_EQ(host.calls, std::vector<std::string>{"pick 12 1 2"});
  // The test now does the host's part: it puts the picks into the request and syncs the card. The
  // first question gets one option, the second two, and with both answered the submit button
  // becomes active.
  quorvel::chat::pick_option(request, 0, 1);
  quorvel::chat::pick_option(request, 1, 0);
  quorvel::chat::pick_option(request, 1, 2);
  card.sync(request, look);
  // The pointers found before the sync are used again here, so a sync must update the existing
  // rows and buttons and not replace them.
  EXPECT_EQ(recommended->accessibleName().toStdString(), "Whole module, recommended, selected");
  EXPECT_TRUE(submit->active_enabled());
  submit->activate();
  child<widgets::Control>(card, "stop-question")->activate();
  EXPECT_EQ(host.calls.back(), "answer 12 false");
  // The calls so far are the pick, then submit's "true", then stop's "false".
  EXPECT_EQ(host.calls[1], "answer 12 true");
  shoot(card, "question-card");

  // Typing into the card's field is the question's answer.
  child<text_field::FieldWidget>(card, "question-field-0")->field().type_text("Only the lexer");
  // No sync comes between the typing and this check: the card's field edits the request's own text
  // field.
  EXPECT_EQ(request.questions[0].custom->text(), "Only the lexer");

  // A disconnected chat cannot send; an answer in flight reads "Sending…" and has no Stop.
  card.sync(request, {look.palette, 14, false});
  EXPECT_FALSE(submit->active_enabled());
  request.answering = true;
  request.note = "Agent is not connected.";
  // The look is connected again, so the inactive row below comes from the answer in flight and not
  // from the connection.
  card.sync(request, look);
  EXPECT_EQ(submit->label().toStdString(), "Sending\u2026");
  EXPECT_FALSE(child<QWidget>(card, "stop-question")->isVisible());
  EXPECT_FALSE(recommended->active_enabled());
  EXPECT_EQ(child<QLabel>(card, "question-note")->text().toStdString(), "Agent is not connected.");
}

TEST_F(Cards, AMessageQuestionCardHasNoStopAndOneQuestionNoHeader) {
  quorvel::chat::Request request;
  request.id = "item-1";
  request.method = std::string(quorvel::chat::kMessageQuestion);
  request.questions.push_back(quorvel::chat::new_question(Dynamic::parse(
      R"({"id": "answer", "question": "Which database?", "options": ["Postgres", "SQLite"]})")));
  chat_view::QuestionCard card(3, host);
  card.sync(request, look);
  card.show();
  // A counter would say nothing with a single question, so the header is hidden.
  EXPECT_FALSE(child<QWidget>(card, "question-header-0")->isVisible());
  // This depends on the request's method: the user input card in the test above does have a Stop
  // button.
  EXPECT_FALSE(child<QWidget>(card, "stop-question")->isVisible());
}

TEST_F(Cards, ARequestCardNamesTheCommandOrShowsAnUnknownKindAsItIs) {
  quorvel::chat::Request approval;
  approval.id = 90;
  approval.method = std::string(quorvel::chat::kCommandApproval);
  approval.params = Dynamic::parse(
      R"({"command": "cargo test --workspace", "cwd": "/home/ada/project", "reason": "Run the tests after the fix"})");
  chat_view::RequestCard card(5, host);
  card.resize(560, 200);
  card.sync(approval, look);
  card.show();
  EXPECT_EQ(child<QLabel>(card, "agent-request-title")->text().toStdString(), "Approval needed");
  EXPECT_EQ(child<QLabel>(card, "agent-request-label")->text().toStdString(),
            "cargo test --workspace");
  EXPECT_EQ(child<QLabel>(card, "agent-request-reason")->text().toStdString(),
            "Run the tests after the fix");
  child<widgets::Control>(card, "allow-agent")->activate();
  child<widgets::Control>(card, "decline-agent")->activate();
  // The commands carry the chat's id, 5, and not the request's id, 90.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"answer 5 true", "answer 5 false"}));
  // The body's scroll bar shows or hides once the event loop has run.
  QApplication::processEvents();
  shoot(card, "approval-card");

  quorvel::chat::Request odd;
  odd.method = "item/permissions/requestEscalation";
  odd.params = Dynamic::parse(R"({"scope": "network"})");
  // The texts are checked without building a card. For a method it does not know, the title is the
  // method itself and the label is the params printed as indented JSON.
  const auto texts = chat_view::request_texts(odd);
  EXPECT_EQ(texts.title, "item/permissions/requestEscalation");
  EXPECT_EQ(texts.label, "{\n  \"scope\": \"network\"\n}");
}

TEST_F(Cards, AWordWiderThanTheRequestCardIsReadByScrollingSideways) {
  quorvel::chat::Request approval;
  approval.method = std::string(quorvel::chat::kCommandApproval);
  approval.params = Dynamic::object();
  // One word of 424 characters with no space to wrap at, far wider than the 560 pixel card.
  approval.params["command"] = "https://example.com/" + std::string(400, 'x') + "/end";
  chat_view::RequestCard card(5, host);
  card.resize(560, 200);
  card.sync(approval, look);
  card.show();
  // The layout must settle before widths and visible regions are measured.
  QApplication::processEvents();
  auto* label = child<QLabel>(card, "agent-request-label");
  auto* body = card.findChild<QScrollArea*>();
  ASSERT_TRUE(label && body);
  // The last 20 pixels of the label, in the label's own coordinates, which are also those of its
  // visible region.
  const QRect right_edge(label->width() - 20, 0, 20, label->height());
  EXPECT_GT(label->width(), body->viewport()->width());
  // The visible region is clipped by the scroll area, so an empty overlap means the end of the
  // word is out of sight.
  EXPECT_TRUE(label->visibleRegion().intersected(right_edge).isEmpty());
  ASSERT_TRUE(body->horizontalScrollBar()->isVisibleTo(&card));
  body->horizontalScrollBar()->setValue(body->horizontalScrollBar()->maximum());
  // Nothing is left after taking away the visible part, so the whole strip can be seen once
  // scrolled to the end.
  EXPECT_TRUE(QRegion(right_edge).subtracted(label->visibleRegion()).isEmpty());
}

}  // namespace
}  // namespace quorvel::testing
