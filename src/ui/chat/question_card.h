#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QWidget>

#include "chat/record.h"
#include "theme/palette.h"

class QLabel;
class QVBoxLayout;

namespace quorvel::text_field {
class FieldWidget;
}
namespace quorvel::widgets {
class FitScroll;
class TextButton;
}  // namespace quorvel::widgets

// The cards that answer a chat's front request: the question card of a request with questions
// and the request card of an approval. Main thread only.
namespace quorvel::chat_view {

// What the cards ask of the chat sessions.
class RequestHost {
 public:
  virtual ~RequestHost() = default;
  // Send answer / Approve (true), Stop / Decline (false).
  virtual void answer_request(std::uint64_t chat, bool accept) = 0;
  virtual void pick_option(std::uint64_t chat, std::uint32_t question, std::uint32_t option) = 0;
};

// How a card is drawn this frame.
struct CardLook {
  theme::Palette palette;
  float font_size = 14;  // the user's setting, clamped to 11..20 by the card
  bool connected = true;
};

// "question-card-<chat>": one section per question with its options as rows
// ("answer-<chat>-<q>-<k>") and its free-text field, then "submit-answer" and "stop-question".
// It keeps no state of its own: `sync` shows the request as it stands, and typed text goes into
// the question's own field.
class QuestionCard final : public QWidget {
  Q_OBJECT
 public:
  QuestionCard(std::uint64_t chat, RequestHost& host, QWidget* parent = nullptr);
  ~QuestionCard() override;

  void sync(const quorvel::chat::Request& request, const CardLook& look);
  // The free-text field of a question, once the card shows the request; else none.
  text_field::FieldWidget* field(std::size_t question) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Section;
  void rebuild(const quorvel::chat::Request& request);

  std::uint64_t chat_;
  RequestHost& host_;
  QVBoxLayout* sections_;
  widgets::TextButton* submit_;
  widgets::TextButton* stop_;
  QLabel* note_;
  std::string shape_;
  std::vector<Section*> built_;
  theme::Palette palette_;
};

// The texts of a request card: title, label, folder and reason (empty when absent).
struct RequestTexts {
  std::string title;
  std::string label;
  std::string folder;
  std::string reason;
  std::string allow;
  std::string decline;
  bool monospace = false;
};
RequestTexts request_texts(const quorvel::chat::Request& request);

// "agent-request-<chat>": the front request when it has no questions, with "allow-agent" and
// "decline-agent". At most 280 px high: a longer body scrolls above the buttons, which stay in
// view, so that nothing is allowed that could not be read.
class RequestCard final : public QWidget {
  Q_OBJECT
 public:
  RequestCard(std::uint64_t chat, RequestHost& host, QWidget* parent = nullptr);

  void sync(const quorvel::chat::Request& request, const CardLook& look);
  void sync(const RequestTexts& texts, const CardLook& look);
  widgets::TextButton* allow() const { return allow_; }
  widgets::TextButton* decline() const { return decline_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::uint64_t chat_;
  widgets::FitScroll* body_;
  QLabel* title_;
  QLabel* label_;
  QLabel* folder_;
  QLabel* reason_;
  widgets::TextButton* allow_;
  widgets::TextButton* decline_;
  theme::Palette palette_;
};

}  // namespace quorvel::chat_view
