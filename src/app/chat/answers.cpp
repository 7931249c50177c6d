// Pending requests: answering them, the questions found in agent messages and the decision a
// chat waits on.
#include <algorithm>

#include <fmt/format.h>

#include "app/chat/hub.h"
#include "app/shell.h"
#include "chat/answers.h"

namespace quorvel::app::chat {

namespace {

using json::Dynamic;
namespace answers = quorvel::chat;

}  // namespace

// Can be called again whenever the queue has changed: questions that already have a subscription
// are skipped, so one Submit is not handled twice.
void Hub::wire_questions(std::uint64_t id) {
  auto live = chats_.find(id);
  if (live == chats_.end())
    return;
  for (Request& request : live->second.requests) {
    for (quorvel::chat::Question& question : request.questions) {
      if (!question.custom || question.custom_events)
        continue;
      // The subscription finds the question again by id: the queue may have changed since.
      auto subscription = question.custom->subscribe(
          [this, id, key = question.id](const quorvel::text_field::FieldEvent& event) {
            auto chat = chats_.find(id);
            if (chat == chats_.end() || chat->second.requests.empty())
              return;
            using Kind = quorvel::text_field::FieldEvent::Kind;
            if (event.kind == Kind::Changed) {
              // Typing an answer to a single-choice question drops the option picked before, so
              // the two cannot both be given; a multi-select question keeps its picks. Only the
              // front request is searched, as that is the one being answered.
              for (auto& entry : chat->second.requests.front().questions) {
                if (entry.id == key && !entry.multi_select)
                  entry.selected.clear();
              }
            } else if (event.kind == Kind::Submit) {
              // Submits the whole front request, not just this field. Answering may remove that
              // request and this subscription with it, so nothing captured is used afterwards.
              answer_agent(id, 1);
              return;
            }
            shell_.notify();
          });
      question.custom_events =
          std::make_shared<quorvel::text_field::Subscription>(std::move(subscription));
    }
  }
}

void Hub::agent_answer_option(std::uint64_t id, std::uint32_t question, std::uint32_t option) {
  auto live = chats_.find(id);
  if (live == chats_.end() || live->second.requests.empty())
    return;
  if (quorvel::chat::pick_option(live->second.requests.front(), question, option))
    shell_.notify();
}

// Zero declines and any other value accepts. The front request's method decides the route: a
// message question is answered by an ordinary chat message, a native question by a call of its
// own, and the rest by a response on the chat's connection.
void Hub::answer_agent(std::uint64_t id, std::uint8_t answer) {
  const bool accept = answer != 0;
  auto live = chats_.find(id);
  if (live == chats_.end() || live->second.requests.empty() ||
      live->second.requests.front().answering)
    return;
  Chat& chat = live->second;
  Request& request = chat.requests.front();
  // Questions cannot be declined one by one: refusing them stops the agent. A request without
  // questions goes on and gets a negative reply.
  if (!request.questions.empty() && !accept) {
    stop_agent(id);
    return;
  }
  std::optional<answers::Reply> reply = answers::reply_to(request, accept);
  // No reply could be built from what is filled in, so the request stays at the front and the
  // notice tells the user why.
  if (!reply) {
    chat.notice = std::string(answers::kAnswerEach);
    shell_.notify();
    return;
  }
  const Dynamic& inner = reply->answers;

  if (request.method == answers::kMessageQuestion) {
    // Picks "a" and "b" are sent as "a, b". Only the first question's answers are used.
    std::string text;
    for (const std::string& part : reply->given.front())
      text += (text.empty() ? "" : ", ") + part;
    send_agent_message(id, std::move(text));
    return;
  }
  if (request.method == answers::kNativeQuestion) {
    Dynamic params = Dynamic::object();
    params["requestId"] = request.id;
    params["answers"] = inner;
    // Set before the call, so that a second click meanwhile is turned away by the check at the
    // top. The request stays in the queue.
    request.answering = true;
    request.note.reset();
    if (request.params.is_object())
      request.params["submittedAnswers"] = inner;
    const Dynamic request_id = request.id;
    auto sent = rpc_agent(answers::kAnswerQuestion, std::move(params),
                          quorvel::chat::pending::Answer{id, request_id});
    if (!sent) {
      // The chat and its front request are looked up again, as the call may have changed either.
      // Clearing `answering` lets the user try once more, with the error shown as the note.
      if (auto again = chats_.find(id); again != chats_.end() && !again->second.requests.empty()) {
        again->second.requests.front().answering = false;
        again->second.requests.front().note = sent.error().message();
      }
    }
    shell_.notify();
    return;
  }
  if (!chat.connection.client) {
    shell_.notify();
    return;
  }
  // Built before the response is sent, since it reads the request that pop_front destroys. It
  // joins the transcript only if sending succeeds; on failure the request stays for another try.
  auto item = answers::answer_item(request, inner, shell_.now_ms());
  // Answered by the request's own id, whatever else the agent asked meanwhile.
  if (auto sent = chat.connection.client->respond(request.id, std::move(reply->result)); !sent) {
    chat.notice = sent.error().message();
  } else {
    if (item)
      chat.items.push_back(std::move(*item));
    chat.requests.pop_front();
    chat.notice.reset();
  }
  shell_.notify();
}

void Hub::sync_message_question(std::uint64_t id) {
  Chat* chat = live(id);
  if (!chat)
    return;
  // A worker that may not be sent a message now has no question to answer.
  if (const agent::SavedChat* saved = record(id);
      saved && saved->worker && near_.worker_send_error(id)) {
    std::erase_if(chat->requests, [](const Request& request) {
      return request.method == "quorvel/messageQuestion";
    });
    return;
  }
  // A changed question may bring a new text field, which has no subscription until it is wired.
  if (quorvel::chat::sync_message_question(*chat))
    wire_questions(id);
}

std::optional<Decision> Hub::decision(std::uint64_t id) const {
  return quorvel::chat::decision(id, *this,
                                 [this](std::uint64_t tab) { return near_.tab_open(tab); });
}

}  // namespace quorvel::app::chat
