// Pending requests: answering them, the questions found in agent messages and the decision a
// chat waits on.
#include <algorithm>

#include <fmt/format.h>

#include "app/chat/hub.h"
#include "app/shell.h"
#include "chat/answers.h"
#include "markdown/questions.h"

namespace quorvel::app::chat {

namespace {

using json::Dynamic;
namespace answers = quorvel::chat;

bool is_message_question(const Request& request) {
  return request.method == answers::kMessageQuestion;
}

}  // namespace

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
              for (auto& entry : chat->second.requests.front().questions) {
                if (entry.id == key && !entry.multi_select)
                  entry.selected.clear();
              }
            } else if (event.kind == Kind::Submit) {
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

void Hub::answer_agent(std::uint64_t id, std::uint8_t answer) {
  const bool accept = answer != 0;
  auto live = chats_.find(id);
  if (live == chats_.end() || live->second.requests.empty() ||
      live->second.requests.front().answering)
    return;
  Chat& chat = live->second;
  Request& request = chat.requests.front();
  Dynamic result;
  Dynamic inner = Dynamic::object();
  std::vector<std::vector<std::string>> given;
  if (!request.questions.empty()) {
    if (!accept) {
      stop_agent(id);
      return;
    }
    for (const auto& question : request.questions) {
      given.push_back(question.answers());
      if (given.back().empty()) {
        chat.notice = std::string(answers::kAnswerEach);
        shell_.notify();
        return;
      }
    }
    inner = answers::answers_by_id(request.questions, given);
    result = Dynamic::object();
    result["answers"] = inner;
  } else {
    result = answers::decision_object(accept);
  }

  if (request.method == answers::kMessageQuestion) {
    std::string text;
    for (const std::string& part : given.front())
      text += (text.empty() ? "" : ", ") + part;
    send_agent_message(id, std::move(text));
    return;
  }
  if (request.method == answers::kNativeQuestion) {
    Dynamic params = Dynamic::object();
    params["requestId"] = request.id;
    params["answers"] = inner;
    request.answering = true;
    request.note.reset();
    if (request.params.is_object())
      request.params["submittedAnswers"] = inner;
    const Dynamic request_id = request.id;
    auto sent = rpc_agent(answers::kAnswerQuestion, std::move(params),
                          quorvel::chat::pending::Answer{id, request_id});
    if (!sent) {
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
  auto item = answers::answer_item(request, inner, shell_.now_ms());
  // Answered by the request's own id, whatever else the agent asked meanwhile.
  if (auto sent = chat.connection.client->respond(request.id, std::move(result)); !sent) {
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
  // Workers that cannot be sent a message now lose their card once orchestration says so.
  auto live = chats_.find(id);
  if (live == chats_.end())
    return;
  Chat& chat = live->second;
  if (!std::all_of(chat.requests.begin(), chat.requests.end(), is_message_question))
    return;
  std::optional<Request> found;
  for (auto item = chat.items.rbegin(); item != chat.items.rend(); ++item) {
    if (item->kind == "userMessage" || item->kind == "questionAnswer")
      break;
    if (item->kind != "agentMessage")
      continue;
    if (!item->completed_at || chat.running || chat.starting || chat.native_state == "blocked")
      break;
    if (!chat.requests.empty() && chat.requests.front().id.is_string() &&
        chat.requests.front().id.get<std::string>() == item->id)
      return;
    if (auto question = markdown::questions::choice_question(item->text))
      found = answers::message_question(*question, *item);
    break;
  }
  chat.requests.clear();
  if (found) {
    chat.requests.push_back(std::move(*found));
    wire_questions(id);
  }
}

std::optional<Decision> Hub::decision(std::uint64_t id) const {
  if (agent_status(id) != AgentStatus::NeedsYou)
    return std::nullopt;
  const auto live = chats_.find(id);
  const agent::SavedChat* record = this->record(id);
  if (!record)
    return std::nullopt;
  if (live != chats_.end()) {
    const Chat& chat = live->second;
    if (!chat.requests.empty()) {
      const Request& front = chat.requests.front();
      return Decision{answers::inbox_prompt(front, chat.items), front.received_at, false};
    }
    if (chat.native_state == "blocked")
      return Decision{"Choose an option in the agent\u2019s controls", record->attention_since,
                      false};
    if (chat.notice)
      return Decision{*chat.notice, record->attention_since, false};
    if (chat.connection.error)
      return Decision{*chat.connection.error, record->attention_since, false};
  }
  const auto has_tab = [&](std::uint64_t chat) { return near_.tab_open(chat); };
  const std::vector<agent::Item>& items =
      live != chats_.end() ? live->second.items.all() : record->session.transcript;
  auto time_of = [&](const std::string& item_id) -> std::optional<std::int64_t> {
    const auto found = std::find_if(items.rbegin(), items.rend(),
                                    [&](const agent::Item& item) { return item.id == item_id; });
    if (found != items.rend()) {
      if (found->completed_at)
        return found->completed_at;
      if (found->timestamp)
        return found->timestamp;
    }
    return record->attention_since;
  };
  using orchestration::Status;
  if (const auto& plan = record->orchestrator) {
    const auto since = plan->last_message ? time_of(*plan->last_message) : record->attention_since;
    if (plan->error)
      return Decision{*plan->error, since, true};
    if (plan->approved) {
      for (std::size_t i = 0; i < plan->tasks.size(); ++i) {
        if (plan->tasks[i].status == Status::Pending && plan->dependency_cancelled(i))
          return Decision{fmt::format("Revise \u201c{}\u201d? A prerequisite was cancelled.",
                                      plan->tasks[i].assignment.title),
                          since, true};
      }
      const auto waiting = [&](const orchestration::Task& task) {
        return task.status == Status::NeedsYou;
      };
      if (std::any_of(plan->tasks.begin(), plan->tasks.end(), waiting)) {
        for (const auto& task : plan->tasks) {
          if (!waiting(task))
            continue;
          // A worker that shows the question in its own tab answers it there.
          const bool shown_on_worker = task.worker && has_tab(*task.worker) &&
                                       agent_status(*task.worker) == AgentStatus::NeedsYou;
          if (!shown_on_worker)
            return Decision{task.result ? task.result->summary : task.assignment.title, since,
                            true};
        }
        return std::nullopt;
      }
    } else if (!plan->tasks.empty()) {
      return Decision{fmt::format("Approve the plan for {}?", plan->goal), since, true};
    }
  }
  if (const auto& worker = record->worker) {
    if (const agent::SavedChat* parent = this->record(worker->parent);
        parent && parent->orchestrator) {
      for (const auto& task : parent->orchestrator->tasks) {
        if (task.worker != id || task.status != Status::NeedsYou)
          continue;
        const auto since =
            worker->last_message ? time_of(*worker->last_message) : record->attention_since;
        return Decision{task.result ? task.result->summary
                                    : fmt::format("Resolve blocker for {}", task.assignment.title),
                        since, false};
      }
    }
  }
  const auto& session = record->session;
  if (session.pending_user_id)
    return Decision{"Check delivery of your pending message", time_of(*session.pending_user_id),
                    false};
  if (!session.pending_steers.empty())
    return Decision{"Check delivery of your pending message",
                    time_of(session.pending_steers.front()), false};
  if (live != chats_.end() && live->second.native_state == "exited")
    return Decision{"The agent exited. Review its controls", record->attention_since, false};
  return Decision{"Review the agent\u2019s connection", record->attention_since, false};
}

}  // namespace quorvel::app::chat
