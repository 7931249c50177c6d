/*
 * Applies the in-terminal driver's notifications to a chat record. apply_driver_state takes the
 * fields shared by the notifications first, then branches on the method; settings and session
 * return early, and a snapshot goes on to the transcript, the state word and the question on
 * screen. For the transcript, confirmations first settle which typed messages are still pending,
 * and merge_items then combines the received items with the local ones. Several steps compare
 * against the chat's old values, so they must run before those are overwritten.
 */
#include "chat/snapshot.h"

#include <algorithm>

#include "agent/protocol.h"
#include "base/utf8.h"
#include "chat/answers.h"
#include "json/read.h"

namespace quorvel::chat {

using json::Dynamic;
using json::member;
using json::text;

namespace {
// All or nothing: one item that does not read discards the whole list, and the caller then leaves
// the chat's items and pending ids as they were.
std::optional<std::vector<agent::Item>> read_items(const Dynamic& value) {
  std::vector<agent::Item> items;
  for (const auto& element : value) {
    const auto document = json::Document::from(element);
    agent::Item item;
    if (!read(document.root(), item))
      return std::nullopt;
    items.push_back(std::move(item));
  }
  return items;
}

// The first entry wins when a local id occurs twice. The pointer leads into the vector and holds
// only while that is not changed.
const Confirmation* first_for(const std::vector<Confirmation>& confirmations,
                              std::string_view local) {
  const auto found = std::find_if(confirmations.begin(), confirmations.end(),
                                  [&](const Confirmation& c) { return c.local == local; });
  return found == confirmations.end() ? nullptr : &*found;
}

bool contains_id(const std::vector<agent::Item>& items, std::string_view id) {
  return std::any_of(items.begin(), items.end(), [&](const agent::Item& i) { return i.id == id; });
}

}  // namespace

std::optional<agent::ContextUsage> read_context_usage(const Dynamic& value) {
  if (!value.is_object() && !value.is_array())
    return std::nullopt;
  const auto document = json::Document::from(value);
  agent::ContextUsage usage;
  if (!read(document.root(), usage))
    return std::nullopt;
  return usage;
}

std::vector<agent::Item> merge_items(std::vector<agent::Item> received,
                                     const std::vector<agent::Item>& local,
                                     const std::vector<Confirmation>& confirmations,
                                     const std::optional<std::string>& pending_user_id,
                                     const std::vector<std::string>& pending_steers) {
  for (const auto& item : local) {
    if ((item.kind == "userCommand" || item.kind == "questionAnswer") &&
        !contains_id(received, item.id)) {
      // The item goes before the first received one with a later time, or at the end if there is
      // none. With received times 10, 20 and 30, a local 20 lands between 20 and 30. A local item
      // without a time goes before the first received item that has one.
      auto at = std::find_if(received.begin(), received.end(), [&](const agent::Item& r) {
        return r.timestamp && (!item.timestamp || *r.timestamp > *item.timestamp);
      });
      received.insert(at, item);
      continue;
    }
    if (item.kind == "userMessage") {
      // A confirmed message is looked up under its remote id, any other under its own. The
      // received item keeps its id and place and takes only the local text and images.
      std::string id = item.id;
      if (const auto* confirmation = first_for(confirmations, item.id);
          confirmation && confirmation->remote)
        id = *confirmation->remote;
      for (auto& r : received) {
        if (r.id == id) {
          r.text = item.text;
          r.images = item.images;
          break;
        }
      }
    }
    // These are appended under their local id. Confirmed messages must have left the pending ids
    // by now, or they would appear a second time beside their received copy.
    const bool awaiting =
        (pending_user_id && item.id == *pending_user_id) ||
        std::find(pending_steers.begin(), pending_steers.end(), item.id) != pending_steers.end();
    if ((awaiting || item.status == "failed") && !contains_id(received, item.id))
      received.push_back(item);
  }
  return received;
}

void apply_driver_state(Record& chat, const Dynamic& message, const Context& context,
                        Effects& effects) {
  const Dynamic* p = member(&message, "params");
  const auto method = text(member(&message, "method")).value_or("");
  auto& session = chat.saved.session;
  if (auto terminal = text(member(p, "terminal")))
    session.terminal = std::move(*terminal);
  if (auto thread = text(member(p, "threadId")))
    session.thread_id = std::move(*thread);
  // Reached by every method, including those that return below.
  chat.history_ready = true;
  chat.history_cursor.reset();

  if (method == agent::method::settings) {
    // The previous values say what the change started from. If one is given and differs from the
    // stored value, the notification is out of step and neither model nor effort is taken; a
    // missing one counts as a match. With model "b" stored, a change from "a" is ignored.
    const auto previous_model = text(member(p, "previousModel"));
    const auto previous_effort = text(member(p, "previousEffort"));
    if ((!previous_model || *previous_model == session.model) &&
        (!previous_effort || *previous_effort == session.effort)) {
      if (auto model = text(member(p, "model")))
        session.model = std::move(*model);
      if (auto effort = text(member(p, "effort")))
        session.effort = std::move(*effort);
    }
    return;
  }
  if (method == agent::method::session) {
    chat.starting = true;
    chat.native_state = "starting";
    return;
  }
  if (method != agent::method::snapshot)
    return;

  const auto log = text(member(p, "log"));
  if (log)
    session.log = *log;
  // An absent field keeps the stored usage, while one that is present but does not read clears it.
  if (const Dynamic* usage = member(p, "contextUsage"))
    session.context_usage = read_context_usage(*usage);

  if (const Dynamic* items = member(p, "items"); items && items->is_array()) {
    if (auto received = read_items(*items)) {
      std::vector<Confirmation> confirmations;
      auto add = [&](const Dynamic& value) {
        if (auto local = text(member(&value, "local")))
          confirmations.push_back({std::move(*local), text(member(&value, "remote"))});
      };
      if (const Dynamic* confirmed = member(p, "confirmed"); confirmed && confirmed->is_object())
        add(*confirmed);
      if (const Dynamic* more = member(p, "confirmations"); more && more->is_array()) {
        for (const auto& value : *more)
          add(value);
      }
      // Only a confirmation with a remote id settles a message; one without leaves it pending.
      // This must come before the merge, which appends whatever is still pending.
      if (session.pending_user_id) {
        if (const auto* c = first_for(confirmations, *session.pending_user_id); c && c->remote)
          session.pending_user_id.reset();
      }
      std::erase_if(session.pending_steers, [&](const std::string& id) {
        const auto* c = first_for(confirmations, id);
        return c && c->remote;
      });
      auto merged = merge_items(std::move(*received), chat.items, confirmations,
                                session.pending_user_id, session.pending_steers);
      // The items are replaced only by a snapshot that names its log; the pending ids above are
      // settled either way.
      if (log) {
        chat.items = std::move(merged);
        effects.follow(Scroll::AtEnd);
      }
    }
  }

  const std::string s = text(member(p, "state")).value_or("starting");
  // Set on entering "blocked", kept while it lasts and cleared by any other state. It reads the
  // previous native_state, so it has to stand before that is assigned below.
  chat.blocked_new = s == "blocked" && (chat.blocked_new || chat.native_state != "blocked");
  chat.blocked_message.reset();
  if (const auto shown = text(member(p, "message"));
      s == "blocked" && shown && !utf8::trim(*shown).empty())
    chat.blocked_message = *shown;
  chat.native_state = s;
  chat.starting = s == "starting" || s == "updating";
  if (s == "working") {
    chat.running = true;
    const Dynamic* turn = member(p, "turn");
    // Anything but a non-negative integer counts as 0: turn 3 gives "core-3", a missing or
    // negative one "core-0".
    std::uint64_t number = 0;
    if (turn && (turn->is_number_unsigned() ||
                 (turn->is_number_integer() && turn->get<std::int64_t>() >= 0)))
      number = turn->get<std::uint64_t>();
    chat.turn_id = "core-" + std::to_string(number);
  } else {
    chat.running = false;
    chat.stop_requested = false;
  }
  // A notice lasts only as long as the error state: the next snapshot in another state clears it.
  if (s == "error")
    chat.notice = text(member(p, "message"))
                      .value_or("The agent reported an error. Check its controls below.");
  else
    chat.notice.reset();
  if (s == "exited")
    chat.connection.connected = false;

  const Dynamic* q = member(p, "question");
  if (const Dynamic* questions = member(q, "questions"); questions && questions->is_array()) {
    chat.notice.reset();
    const Dynamic id = member(q, "id") ? *member(q, "id") : Dynamic();
    // A repeated snapshot of the question already in front keeps the existing request, because
    // building it anew would replace its question and answer fields.
    if (!chat.requests.empty() && chat.requests.front().method == "quorvel/nativeQuestion" &&
        chat.requests.front().id == id)
      return;
    // A new question displaces all pending requests, whatever their method.
    chat.requests.clear();
    chat.requests.push_back(Request{.id = id,
                                    .method = "quorvel/nativeQuestion",
                                    .params = *q,
                                    .note = std::nullopt,
                                    .received_at = context.now,
                                    .answering = false});
    // The question card draws and answers it like any question of the agent.
    chat.requests.back().questions = new_questions(questions);
    effects.follow(Scroll::Always);
  } else {
    // Without a question on screen only the driver's own requests go; those of other methods stay.
    std::erase_if(chat.requests,
                  [](const Request& r) { return r.method == "quorvel/nativeQuestion"; });
  }
}

}  // namespace quorvel::chat
