/*
 * Applies decoded agent events to one chat's record and reports in `Effects` what the caller must
 * still do. `apply_event` picks the handler by event type; a reply is first matched to its request
 * through `connection.pending`, then handled by the kind stored there. The opening sequence runs
 * through these replies: connecting asks for the models page by page, the reply to a thread start
 * or resume sets the thread ID, and a started thread sends the held first turn. A sent user
 * message is settled when `confirm_user_message` matches the agent's echo to its pending ID.
 */
#include "chat/events.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "agent/protocol.h"
#include "agent_records/provider.h"
#include "chat/answers.h"
#include "chat/requests.h"
#include "json/read.h"

namespace quorvel::chat {

using json::Dynamic;
using json::member;
using json::text;

namespace {
std::string_view trimmed(std::string_view value) {
  const auto first = value.find_first_not_of(" \t\r\n");
  // Without this exit a blank string would reach `substr` with a position past its end, which
  // throws.
  if (first == std::string_view::npos)
    return {};
  return value.substr(first, value.find_last_not_of(" \t\r\n") - first + 1);
}

// Items are looked up without touching them, so that only the one changed counts as changed.
agent::Item* find_item(Record& chat, std::string_view id) {
  const auto found = chat.items.find(id);
  return found ? &chat.items[*found] : nullptr;
}

// Merges into the item with the same ID when there is one, so a repeated start or completion does
// not add a second item.
void upsert(Items& items, agent::Item item) {
  if (const auto found = items.find(item.id))
    agent::merge(items[*found], std::move(item));
  else
    items.push_back(std::move(item));
}

void complete_turn(Items& items, std::optional<std::int64_t> time) {
  if (const auto answer = agent::turn_answer(items)) {
    agent::Item& item = items[*answer];
    item.completed_at = time ? time : item.timestamp;
  }
}

// The queued request an answer was sent for; the queue may have changed since.
Request* request_with(Record& chat, const Dynamic& id) {
  auto found = std::find_if(chat.requests.begin(), chat.requests.end(),
                            [&](const Request& request) { return request.id == id; });
  return found == chat.requests.end() ? nullptr : &*found;
}

void connected(Record& chat, const Context& context) {
  // `model_list_reply` appends each page, so models of an earlier connection must go first or they
  // would be listed twice. The chat counts as connected only once the last page is in.
  chat.connection.models.clear();
  auto sent = rpc(chat.connection, agent::method::model_list, model_list_params(),
                  pending::ModelList{context.chat});
  if (!sent)
    chat.notice = sent.error().text();
}

void failed(Record& chat, const std::string& reason, Effects& effects) {
  auto& connection = chat.connection;
  chat.auto_send.reset();
  connection.connected = false;
  connection.disconnected = true;
  connection.client.reset();
  // Dropping the pending table makes a late reply find no entry, so `reply` ignores it.
  connection.pending.clear();
  connection.error = agent::shown(reason);
  const auto& session = chat.saved.session;
  // Messages still without an echo may or may not have arrived. Marked unconfirmed, they also
  // survive the clean-out in `thread_reply` when the conversation is resumed.
  for (auto& item : chat.items) {
    if (item.id == session.pending_user_id ||
        std::find(session.pending_steers.begin(), session.pending_steers.end(), item.id) !=
            session.pending_steers.end())
      item.status = "unconfirmed";
  }
  chat.starting = false;
  chat.running = false;
  // A first turn still held for `thread/start` was never sent, so its message did not reach the
  // agent: it goes back to the composer rather than waiting for an echo that cannot come.
  if (std::exchange(chat.first_turn, std::nullopt))
    effects.draft_restored = restore_unsent_message(chat) || effects.draft_restored;
  chat.history_ready = false;
  chat.requests.clear();
}

void server_request(Record& chat, const agent::chat_event::ServerRequest& message,
                    const Context& context, Effects& effects) {
  const std::string& method = message.method;
  // These three kinds can be answered in the chat and are queued; other requests are declined at
  // once, so that the agent does not wait for an answer.
  if (method == agent::method::request_user_input ||
      method == agent::method::file_change_approval || method == agent::method::command_approval) {
    Request request{.id = message.id,
                    .method = method,
                    .params = message.params,
                    .note = std::nullopt,
                    .received_at = context.now,
                    .answering = false,
                    .questions = {}};
    if (method == agent::method::request_user_input)
      request.questions = new_questions(member(&message.params, "questions"));
    chat.requests.push_back(std::move(request));
    effects.follow(Scroll::Always);
    return;
  }
  if (chat.connection.client) {
    if (auto declined = chat.connection.client->unsupported(message.id); !declined)
      chat.connection.error = declined.error().text();
  }
  chat.notice = fmt::format(
      "{} requested {}, which this chat does not support yet. The request was declined.",
      agent::display_name(chat.saved.provider), method);
}

void upsert_remote(Record& chat, const Dynamic& remote, const Context& context, Effects& effects) {
  // Confirming comes first: it swaps the local copy for the echo, so the upsert below can merge
  // into that item instead of adding the message a second time.
  if (confirm_user_message(chat, remote))
    effects.clear_composer = true;
  auto item = agent::Item::from_remote(remote);
  if (!item)
    return;
  // An item the agent sends without a time keeps the one it already has, so its completion does
  // not move it to a later moment; a new item gets the current time.
  if (!item->timestamp) {
    const agent::Item* existing = find_item(chat, item->id);
    item->timestamp = existing && existing->timestamp ? existing->timestamp : context.now;
  }
  upsert(chat.items, std::move(*item));
  effects.follow(Scroll::AtEnd);
}

void delta(Record& chat, const agent::chat_event::Delta& delta, Effects& effects) {
  using Kind = agent::chat_event::Delta::Kind;
  agent::Item* item = find_item(chat, delta.item);
  // Text for an unknown item opens one with a kind taken from the delta; a kind other than message
  // or reasoning counts as a command. A later full item with the same ID is merged into it.
  if (item == nullptr) {
    agent::Item fresh;
    fresh.id = delta.item;
    fresh.kind = delta.kind == Kind::AgentMessage ? "agentMessage"
                 : delta.kind == Kind::Reasoning  ? "reasoning"
                                                  : "commandExecution";
    chat.items.push_back(std::move(fresh));
    item = &chat.items.back();
  }
  item->text += delta.text;
  effects.follow(Scroll::AtEnd);
}

void turn_completed(Record& chat, const agent::chat_event::TurnCompleted& turn,
                    const Context& context, Effects& effects) {
  chat.running = false;
  chat.turn_id.reset();
  chat.stop_requested = false;
  chat.requests.clear();
  if (turn.error) {
    chat.notice = agent::shown(*turn.error);
  } else if (turn.status == "interrupted") {
    // Orchestrators being archived and cancelled workers stay quiet here, once orchestration
    // reaches the hub.
    chat.notice = "Stopped. You can continue this conversation.";
  }
  // The final list can repeat items already shown, so they are merged by ID. `complete_turn` must
  // follow, since the answer may arrive only in this list.
  for (const Dynamic& element : turn.items) {
    if (confirm_user_message(chat, element))
      effects.clear_composer = true;
    if (auto item = agent::Item::from_remote(element))
      upsert(chat.items, std::move(*item));
  }
  if (turn.status == "completed")
    complete_turn(chat.items, context.now);
  effects.refresh_project = true;
}

void error_reply(Record& chat, const PendingKind& kind, const Dynamic& error, Effects& effects) {
  const std::string reason =
      agent::shown(text(member(&error, "message")).value_or("Agent request failed"));
  std::visit(
      [&]<typename Kind>(const Kind& sent) {
        if constexpr (std::is_same_v<Kind, pending::ModelList>) {
          chat.connection.error = reason;
          chat.connection.disconnected = true;
        } else if constexpr (std::is_same_v<Kind, pending::Resume> ||
                             std::is_same_v<Kind, pending::ThreadStart> ||
                             std::is_same_v<Kind, pending::TurnStart>) {
          // None of these got a turn going, so the chat stops waiting, drops a held first turn and
          // tries to put the message back into the draft.
          chat.notice = reason;
          chat.starting = false;
          chat.running = false;
          chat.first_turn.reset();
          effects.draft_restored = restore_unsent_message(chat);
        } else if constexpr (std::is_same_v<Kind, pending::TurnsList>) {
          chat.notice = reason;
          chat.starting = false;
        } else if constexpr (std::is_same_v<Kind, pending::Steer>) {
          chat.notice = reason;
          // With uncertain delivery the message keeps its pending ID, so a late echo can still
          // confirm it, and is not restored, since sending it again could deliver it twice.
          // Otherwise it leaves the pending list and returns to the draft.
          const Dynamic* uncertain = member(&error, "deliveryUncertain");
          if (uncertain && uncertain->is_boolean() && uncertain->get<bool>()) {
            if (agent::Item* item = find_item(chat, sent.client_id))
              item->status = "unconfirmed";
          } else {
            std::erase(chat.saved.session.pending_steers, sent.client_id);
            effects.draft_restored = restore_message(chat, sent.client_id);
          }
        } else if constexpr (std::is_same_v<Kind, pending::Interrupt>) {
          chat.notice = reason;
          chat.stop_requested = false;
          effects.interrupt_failed = reason;
          // The turn goes on, so a tab closed while it ran stays with it.
          chat.pending_close.reset();
        } else if constexpr (std::is_same_v<Kind, pending::Answer>) {
          // The request stays in the queue and can be answered again, now with the reason beside
          // it.
          if (Request* request = request_with(chat, sent.request)) {
            request->answering = false;
            request->note = reason;
          }
        }
      },
      kind);
}

// Adds one page of models and asks for the next while a cursor comes back. With pages of 50 and 20
// models, the first reply stores 50 and returns early; the second brings the list to 70, sets
// `connected` and raises `catalogue`.
void model_list_reply(Record& chat, const Dynamic* result, const Context& context,
                      Effects& effects) {
  auto& connection = chat.connection;
  const Dynamic* data = member(result, "data");
  auto models = data && data->is_array()
                    ? json::from_dynamic<std::vector<agent::Model>>(*data)
                    : Result<std::vector<agent::Model>>(fail("expected an array"));
  if (!models) {
    connection.error = fmt::format("Could not read agent models: {}", models.error().text());
    connection.disconnected = true;
    return;
  }
  for (agent::Model& model : *models) {
    model.display_name = agent::shown(model.display_name);
    model.description = agent::shown(model.description);
  }
  connection.models.insert(connection.models.end(), models->begin(), models->end());
  if (auto cursor = text(member(result, "nextCursor"))) {
    auto sent = rpc(connection, agent::method::model_list, model_list_params(cursor),
                    pending::ModelList{context.chat});
    if (!sent)
      connection.error = sent.error().text();
    return;
  }
  if (connection.models.empty()) {
    connection.error = "The agent returned no available models. Check its CLI setup and reconnect.";
    connection.connected = false;
    connection.disconnected = true;
    return;
  }
  connection.connected = true;
  effects.catalogue = true;
}

// Handles the reply to a thread start (`started` true) and to a resume (false). A new thread has
// no earlier turns, so its history is ready at once and the held first turn goes out; a resumed
// one returns before that step.
void thread_reply(Record& chat, bool started, const Dynamic* result, const Context& context,
                  Effects& effects) {
  auto thread = text(member(member(result, "thread"), "id"));
  if (!thread) {
    chat.notice = "The agent returned no conversation ID.";
    chat.starting = false;
    chat.running = false;
    // Without a thread the held first turn can never go, and while held it blocks sending.
    chat.first_turn.reset();
    effects.draft_restored = restore_unsent_message(chat);
    return;
  }
  chat.saved.session.thread_id = *thread;
  chat.starting = false;
  chat.history_ready = started;
  if (!started) {
    // Other providers ask for no page of turns here, so the local transcript stays as the history.
    if (chat.saved.provider != agent::Provider::Codex) {
      chat.history_ready = true;
      return;
    }
    // The page of turns brings the conversation back; what only this side knows stays: command
    // runs, answers, and user messages the agent never confirmed or that failed to go out. The
    // page confirms the ones it holds.
    const auto& session = chat.saved.session;
    std::erase_if(chat.items.edit(), [&](const agent::Item& item) {
      if (item.kind == "userCommand" || item.kind == "questionAnswer")
        return false;
      if (item.kind != "userMessage")
        return true;
      const bool pending = item.id == session.pending_user_id ||
                           std::find(session.pending_steers.begin(), session.pending_steers.end(),
                                     item.id) != session.pending_steers.end();
      return !pending && item.status != "failed" && item.status != "unconfirmed";
    });
    chat.history_cursor.reset();
    effects.load_history = true;
    return;
  }
  auto first = std::exchange(chat.first_turn, std::nullopt);
  // A stop requested before the thread existed takes effect here: the turn is not sent and the
  // stop counts as done.
  if (!first || chat.stop_requested) {
    chat.running = false;
    chat.stop_requested = false;
    return;
  }
  if (auto sent = start_turn(chat, context.chat, *first, context.guidance); !sent) {
    chat.running = false;
    chat.notice = sent.error().text();
    effects.draft_restored = restore_unsent_message(chat);
  }
}

// Puts one page of turns in front of the items already held. Turns are read backwards because they
// arrive newest first: [T3, T2, T1] gives T1, T2, T3, then the local items. IDs already known are
// skipped, so the local copy wins over the page's.
void history_page(Record& chat, const Dynamic* result, Effects& effects) {
  std::set<std::string> known;
  auto learn = [&] {
    for (const auto& item : chat.items)
      known.insert(item.id);
  };
  learn();
  std::vector<agent::Item> page;
  if (const Dynamic* turns = member(result, "data"); turns && turns->is_array()) {
    for (auto turn = turns->rbegin(); turn != turns->rend(); ++turn) {
      if (text(member(&*turn, "status")) == "inProgress") {
        chat.running = true;
        chat.turn_id = text(member(&*turn, "id"));
      }
      const Dynamic* items = member(&*turn, "items");
      if (!items || !items->is_array())
        continue;
      for (const Dynamic& element : *items) {
        if (confirm_user_message(chat, element))
          effects.clear_composer = true;
        // Confirming can change a local item's ID to the agent's. Learning the IDs again right
        // after it lets the check below see the new one; otherwise the same message would appear
        // twice.
        learn();
        auto item = agent::Item::from_remote(element);
        if (item && known.insert(item->id).second)
          page.push_back(std::move(*item));
      }
    }
  }
  page.insert(page.end(), std::make_move_iterator(chat.items.begin()),
              std::make_move_iterator(chat.items.end()));
  chat.items = std::move(page);
  chat.history_cursor = text(member(result, "nextCursor"));
  // `history_ready` is still false on the first page, which scrolls to the end; older pages leave
  // the reader in place. The flag must therefore be set after this test.
  if (!chat.history_ready)
    effects.follow(Scroll::Always);
  chat.starting = false;
  chat.history_ready = true;
}

void reply(Record& chat, const agent::chat_event::Reply& message, const Context& context,
           Effects& effects) {
  auto entry = chat.connection.pending.find(message.id);
  if (entry == chat.connection.pending.end())
    return;
  // The entry leaves the table before its handler runs, because a handler can add a new entry, as
  // the next model page does, and that could invalidate the iterator.
  const PendingKind kind = std::move(entry->second);
  chat.connection.pending.erase(entry);
  if (message.error) {
    error_reply(chat, kind, *message.error, effects);
    return;
  }
  const Dynamic* result = message.result ? &*message.result : nullptr;
  std::visit(
      [&]<typename Kind>(const Kind& sent) {
        if constexpr (std::is_same_v<Kind, pending::ModelList>) {
          model_list_reply(chat, result, context, effects);
        } else if constexpr (std::is_same_v<Kind, pending::ThreadStart>) {
          thread_reply(chat, true, result, context, effects);
        } else if constexpr (std::is_same_v<Kind, pending::Resume>) {
          thread_reply(chat, false, result, context, effects);
        } else if constexpr (std::is_same_v<Kind, pending::TurnStart>) {
          chat.turn_id = text(member(member(result, "turn"), "id"));
          if (const auto& pending = chat.saved.session.pending_user_id) {
            if (agent::Item* item = find_item(chat, *pending))
              item->status.clear();
          }
          // A stop asked for before the turn had an ID can be carried out now.
          effects.stop_agent = chat.stop_requested;
        } else if constexpr (std::is_same_v<Kind, pending::Steer>) {
          if (agent::Item* item = find_item(chat, sent.client_id))
            item->status = "queued";
        } else if constexpr (std::is_same_v<Kind, pending::TurnsList>) {
          history_page(chat, result, effects);
        } else if constexpr (std::is_same_v<Kind, pending::Answer>) {
          // The transcript item is built from the queued request, so this must come before the
          // request is erased. If the request is already gone, no item is added.
          if (Request* request = request_with(chat, sent.request)) {
            const Dynamic* submitted = member(&request->params, "submittedAnswers");
            if (auto item =
                    answer_item(*request, submitted ? *submitted : Dynamic::object(), context.now))
              chat.items.push_back(std::move(*item));
          }
          std::erase_if(chat.requests,
                        [&](const Request& request) { return request.id == sent.request; });
          chat.clear_notice(NoticeFrom::Answer);
        }
      },
      kind);
}

}  // namespace

Effects apply_event(Record& chat, const agent::ChatEvent& event, const Context& context) {
  namespace ce = agent::chat_event;
  Effects effects;
  std::visit(
      [&]<typename Kind>(const Kind& e) {
        if constexpr (std::is_same_v<Kind, agent::event::Connected>) {
          connected(chat, context);
        } else if constexpr (std::is_same_v<Kind, agent::event::Failed>) {
          failed(chat, e.text, effects);
        } else if constexpr (std::is_same_v<Kind, ce::ItemStarted> ||
                             std::is_same_v<Kind, ce::ItemCompleted>) {
          upsert_remote(chat, e.item, context, effects);
        } else if constexpr (std::is_same_v<Kind, ce::Delta>) {
          delta(chat, e, effects);
        } else if constexpr (std::is_same_v<Kind, ce::TurnStarted>) {
          chat.running = true;
          chat.turn_id = e.turn;
          effects.stop_agent = chat.stop_requested;
        } else if constexpr (std::is_same_v<Kind, ce::TurnCompleted>) {
          turn_completed(chat, e, context, effects);
        } else if constexpr (std::is_same_v<Kind, ce::RequestResolved>) {
          std::erase_if(chat.requests, [&](const Request& request) {
            return e.request && request.id == *e.request;
          });
        } else if constexpr (std::is_same_v<Kind, ce::Error>) {
          chat.notice = agent::shown(e.text.value_or("The agent reported an error"));
        } else if constexpr (std::is_same_v<Kind, ce::ServerRequest>) {
          server_request(chat, e, context, effects);
        } else if constexpr (std::is_same_v<Kind, ce::Reply>) {
          reply(chat, e, context, effects);
        }
        // The driver's own state is the hub's to apply; the rest is not followed.
      },
      event);
  return effects;
}

// Matches the echo by client ID or item ID, the pending user message first and the steers after
// it. The local item, if there is one, is replaced; without one, the message is taken to be back
// in the draft, which is emptied if it still holds the same text.
bool confirm_user_message(Record& chat, const Dynamic& remote) {
  auto& session = chat.saved.session;
  const auto client_id = text(member(&remote, "clientId"));
  const auto own_id = text(member(&remote, "id"));
  auto matches = [&](const std::string& id) { return client_id == id || own_id == id; };
  std::optional<std::string> confirmed;
  if (session.pending_user_id && matches(*session.pending_user_id)) {
    confirmed = session.pending_user_id;
  } else {
    auto steer =
        std::find_if(session.pending_steers.begin(), session.pending_steers.end(), matches);
    if (steer != session.pending_steers.end())
      confirmed = *steer;
  }
  if (!confirmed)
    return false;
  bool clear = false;
  if (agent::Item* local = find_item(chat, *confirmed)) {
    auto echoed = agent::Item::from_remote(remote);
    // Leaving here keeps the pending ID, so a later readable echo can still confirm the message.
    if (!echoed)
      return false;
    // The local text wins over the echo's; time and images are carried over only where the echo
    // has none.
    echoed->text = std::move(local->text);
    if (!echoed->timestamp)
      echoed->timestamp = local->timestamp;
    if (echoed->images.empty())
      echoed->images = std::move(local->images);
    *local = std::move(*echoed);
  } else {
    const auto echoed = agent::Item::from_remote(remote);
    // Blanks at the ends do not count: a draft of "fix it" plus a line break matches an echo of
    // "fix it". A draft edited since then stays.
    if (echoed && trimmed(session.draft) == trimmed(echoed->text)) {
      session.draft.clear();
      clear = true;
    }
  }
  // `confirmed` is a copy, so it stays valid while the originals are erased.
  if (session.pending_user_id == confirmed)
    session.pending_user_id.reset();
  std::erase(session.pending_steers, *confirmed);
  chat.carried_outputs.erase(*confirmed);
  return clear;
}

}  // namespace quorvel::chat
