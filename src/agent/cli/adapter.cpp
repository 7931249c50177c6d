/*
 * Runs the conversation between one chat and one agent program, taking messages from either side
 * and answering, translating or forwarding them. Chat requests start or interrupt a turn; program
 * requests are declined on the spot or kept in `pending` until the chat answers. The state lives
 * in the caller's Adapter, which the provider's event mapping changes too, and a single coroutine
 * handles one message to its end before it takes the next. A turn becomes current only after its
 * prompt was written and the chat was told, and it ends through `end_turn` or the interrupt
 * deadline.
 */
#include "agent/cli/adapter.h"

#include <algorithm>
#include <array>
#include <random>

#include <fmt/format.h>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "agent/cli/command_line.h"
#include "agent/cli/fields.h"
#include "agent/cli/grok_session.h"
#include "agent/cli/requests.h"
#include "agent/protocol.h"
#include "agent_records/permissions.h"

namespace quorvel::agent::cli {

namespace asio = boost::asio;

namespace {

using Sent = asio::awaitable<Result<>>;

constexpr std::string_view kUnsupported = "This operation is not supported by this provider.";
constexpr std::string_view kBusy = "This agent is already working.";
constexpr std::string_view kStopped =
    "The agent was stopped. Reconnect to continue the saved conversation.";
constexpr std::string_view kDeclined =
    "The agent requested an unsupported operation; it was declined.";
constexpr std::string_view kSkipped =
    "Grok Build requires one of the offered options. The question was skipped because the answer "
    "did not match an option.";
constexpr std::string_view kUnsupportedRequest = "Unsupported Quorvel request";

json::Dynamic thread_params(std::string_view thread_id) {
  json::Dynamic params = json::Dynamic::object();
  params["threadId"] = thread_id;
  return params;
}

// The modes in which the program's requests are declined without asking the chat.
bool declines_by_itself(Permissions mode) {
  return mode == Permissions::ReadOnly || mode == Permissions::Plan || mode == Permissions::DontAsk;
}

std::string unavailable(Permissions mode, Provider provider) {
  return fmt::format("{} is unavailable for this {} connection.", name(mode, provider),
                     display_name(provider));
}

// The adapter's loop over the chat's queue, the program and the tick.
class Loop final {
 public:
  explicit Loop(Adapter& adapter)
      : a_(adapter), events_(adapter.connection.events), timing_(adapter.connection.timing) {}

  Sent run();

 private:
  bool claude() const { return a_.provider == Provider::Claude; }
  Sent write(const json::Dynamic& line) { co_return co_await a_.program->send(line); }
  Sent error_notice(std::string text);
  Sent refuse(json::Dynamic id, std::string text);

  Sent on_chat(json::Dynamic message);
  Sent start_turn(json::Dynamic id, json::Dynamic params);
  // Brings the program to the turn's settings; the error is the turn's answer.
  Sent apply_settings(const json::Dynamic& params);
  Sent interrupt(json::Dynamic id);
  Sent answer(const json::Dynamic& message);
  Sent on_program(json::Dynamic message);
  Sent on_request(const json::Dynamic& request);
  // The labels share one counter, so a first turn that also changes the mode sends "mode-1" and
  // then "model-2".
  std::string next_call(std::string_view label) { return fmt::format("{}-{}", label, ++a_.calls); }

  // References into the caller's adapter, which must outlive the loop.
  Adapter& a_;
  Sender<Event>& events_;
  const Timing& timing_;
};

Sent Loop::error_notice(std::string text) {
  json::Dynamic error = json::Dynamic::object();
  error["message"] = std::move(text);
  json::Dynamic params = thread_params(a_.session_id);
  params["error"] = std::move(error);
  co_return co_await notification(events_, method::error, std::move(params));
}

Sent Loop::refuse(json::Dynamic id, std::string text) {
  json::Dynamic error = json::Dynamic::object();
  error["message"] = std::move(text);
  json::Dynamic out = json::Dynamic::object();
  out["id"] = std::move(id);
  out["error"] = std::move(error);
  co_return co_await emit(events_, std::move(out));
}

Sent Loop::on_chat(json::Dynamic message) {
  const auto& method = field(message, "method");
  // Without a method the message is the chat's answer to a request forwarded earlier.
  if (!method.is_string())
    co_return co_await answer(message);
  json::Dynamic id = field(message, "id");
  json::Dynamic params = field(message, "params");
  const auto& name = method.get_ref<const std::string&>();
  if (name == method::model_list) {
    json::Writer writer = json::Writer::for_dynamic();
    writer.begin_object();
    writer.member("data", a_.models);
    writer.key("nextCursor");
    writer.null();
    writer.end_object();
    auto result = std::move(writer).value();
    if (!result)
      co_return fail(std::move(result.error()));
    co_return co_await reply(events_, std::move(id), std::move(*result));
  }
  // Starting and resuming give the same answer, the id of the conversation already held; nothing
  // is sent to the program.
  if (name == method::thread_start || name == method::thread_resume) {
    json::Dynamic thread = json::Dynamic::object();
    thread["id"] = a_.session_id;
    json::Dynamic result = json::Dynamic::object();
    result["thread"] = std::move(thread);
    co_return co_await reply(events_, std::move(id), std::move(result));
  }
  if (name == method::turn_start)
    co_return co_await start_turn(std::move(id), std::move(params));
  if (name == method::turn_interrupt)
    co_return co_await interrupt(std::move(id));
  co_return co_await refuse(std::move(id), std::string(kUnsupported));
}

// Grok Build takes the settings through calls: the mode only when it differs, the model on each
// turn. Claude Code gets them as start arguments, so a change there means a new process.
Sent Loop::apply_settings(const json::Dynamic& params) {
  const std::string model = text_or(field(params, "model"));
  const std::string effort = text_or(field(params, "effort"));
  const bool fast = is_true(field(params, "fast"));
  // The mode the chat shows is the one in force: a turn that names another one applies it.
  std::optional<Permissions> mode;
  // A value that does not convert to a mode is ignored, like one that equals the mode in force.
  if (auto named = json::from_dynamic<Permissions>(field(params, "quorvelPermissions"));
      named && *named != a_.session.permissions) {
    if (!supported(*named, a_.provider))
      co_return fail(unavailable(*named, a_.provider));
    mode = *named;
  }

  if (!claude()) {
    if (mode) {
      // The mode id is worked out on a copy, so that a refused call leaves the session's own mode
      // as it was.
      SavedSession changed = a_.session;
      changed.permissions = *mode;
      json::Dynamic set_mode = json::Dynamic::object();
      set_mode["sessionId"] = a_.session_id;
      set_mode["modeId"] = grok_mode(changed);
      auto done =
          co_await a_.program->rpc(next_call("mode"), "session/set_mode", std::move(set_mode));
      if (!done)
        co_return fail(std::move(done.error()));
      a_.session.permissions = *mode;
    }
    // The model id sent below is taken from the session, so these fields must be in place before
    // `select_model` and `grok_model` run.
    a_.session.model = model;
    a_.session.effort = effort;
    a_.session.fast = fast;
    a_.session.context = text_or(field(params, "quorvelContext"));
    a_.session.select_model(a_.models);
    json::Dynamic set_model = json::Dynamic::object();
    set_model["sessionId"] = a_.session_id;
    set_model["modelId"] = a_.session.grok_model();
    auto done =
        co_await a_.program->rpc(next_call("model"), "session/set_model", std::move(set_model));
    if (!done)
      co_return fail(std::move(done.error()));
    co_return Result<>{};
  }

  // Nothing differs, so the running process is kept and the prompt can follow at once.
  if (model == a_.session.model && effort == a_.session.effort && fast == a_.session.fast && !mode)
    co_return Result<>{};
  // Stopped first, so that the old and the new process do not work on the same conversation at the
  // same time.
  co_await a_.program->stop();
  a_.session.model = model;
  a_.session.effort = effort;
  a_.session.fast = fast;
  if (mode)
    a_.session.permissions = *mode;
  // `resumed` is passed along because, once a prompt was written, the same id names a conversation
  // that already exists.
  auto args = claude_args(a_.session, a_.session_id, a_.resumed);
  auto started = co_await Process::spawn(kClaudeProgram, std::move(args), a_.cwd, timing_);
  // Without a new program the stopped one stays; its output has ended, which ends the loop.
  if (!started)
    co_return fail(std::move(started.error()));
  a_.program.reset();
  a_.program.emplace(std::move(*started));
  // The new process has to be initialized before `start_turn` writes the prompt to it.
  auto initialized = co_await a_.program->claude_initialize();
  if (!initialized)
    co_return fail(std::move(initialized.error()));
  co_return Result<>{};
}

Sent Loop::start_turn(json::Dynamic id, json::Dynamic params) {
  // An interrupted turn counts as running until it has ended, so a prompt sent in the meantime is
  // refused as well.
  if (a_.turn)
    co_return co_await refuse(std::move(id), std::string(kBusy));
  // A settings error only answers this request: no turn begins and the loop goes on. Failed writes
  // further down end the loop instead.
  if (auto applied = co_await apply_settings(params); !applied)
    co_return co_await refuse(std::move(id), applied.error().text());

  Turn turn = Turn::make();
  // Only the text of the first input entry becomes the prompt. An empty input, or one that is not
  // an array, gives an empty prompt.
  const auto& input = field(params, "input");
  const std::string prompt =
      input.is_array() && !input.empty() ? text_or(field(input.front(), "text")) : std::string();
  // Claude Code's line and the chat's item carry the same id for the user message.
  const std::string user_id = random_uuid();

  json::Dynamic line = json::Dynamic::object();
  if (claude()) {
    json::Dynamic message = json::Dynamic::object();
    message["role"] = "user";
    message["content"] = prompt;
    line["type"] = "user";
    line["message"] = std::move(message);
    line["session_id"] = a_.session_id;
    line["parent_tool_use_id"] = nullptr;
    line["uuid"] = user_id;
  } else {
    json::Dynamic text = json::Dynamic::object();
    text["type"] = "text";
    text["text"] = prompt;
    json::Dynamic prompt_params = json::Dynamic::object();
    prompt_params["sessionId"] = a_.session_id;
    prompt_params["prompt"] = json::Dynamic::array({std::move(text)});
    line["jsonrpc"] = "2.0";
    line["id"] = turn.id;
    line["method"] = "session/prompt";
    line["params"] = std::move(prompt_params);
  }
  if (auto sent = co_await write(line); !sent)
    co_return sent;
  // A restart in a later turn reads this through `claude_args`.
  a_.resumed = true;

  // The chat gets the answer to its request first, then the start of the turn, then its own prompt
  // as an item. The answer and the start name the same turn id.
  json::Dynamic turn_id = json::Dynamic::object();
  turn_id["id"] = turn.id;
  json::Dynamic result = json::Dynamic::object();
  result["turn"] = turn_id;
  if (auto sent = co_await reply(events_, std::move(id), std::move(result)); !sent)
    co_return sent;
  json::Dynamic started = thread_params(a_.session_id);
  started["turn"] = std::move(turn_id);
  if (auto sent = co_await notification(events_, method::turn_started, std::move(started)); !sent)
    co_return sent;

  json::Dynamic text = json::Dynamic::object();
  text["type"] = "text";
  text["text"] = prompt;
  json::Dynamic user = json::Dynamic::object();
  user["id"] = user_id;
  user["type"] = "userMessage";
  user["clientId"] = field(params, "clientUserMessageId");
  user["content"] = json::Dynamic::array({std::move(text)});
  if (auto sent = co_await item(events_, a_.session_id, std::move(user)); !sent)
    co_return sent;
  // Set last. Program output that arrives meanwhile stays queued, because the loop is still busy
  // with this step, so no event reaches the chat ahead of the turn's start.
  a_.turn = std::move(turn);
  co_return Result<>{};
}

Sent Loop::interrupt(json::Dynamic id) {
  if (a_.turn) {
    a_.turn->interrupted = true;
    // A repeated interrupt moves the deadline: with one at 0 s and another at 4 s, the program is
    // not stopped before 14 s.
    a_.deadline = timing_.now() + kInterruptGrace;
    json::Dynamic line = json::Dynamic::object();
    if (claude()) {
      line["type"] = "control_request";
      line["request_id"] = "interrupt";
      line["request"] = json::Dynamic::object({{"subtype", "interrupt"}});
    } else {
      json::Dynamic params = json::Dynamic::object();
      params["sessionId"] = a_.session_id;
      line["jsonrpc"] = "2.0";
      // Without an id this is a JSON-RPC notification, which gets no answer. The turn ends later,
      // through the program's events or at the deadline.
      line["method"] = "session/cancel";
      line["params"] = std::move(params);
    }
    if (auto sent = co_await write(line); !sent)
      co_return sent;
  }
  // Also answered when no turn is running, so an interrupt that arrives just after the turn ended
  // still succeeds. The answer does not mean that the turn is over.
  co_return co_await reply(events_, std::move(id), json::Dynamic::object());
}

Sent Loop::answer(const json::Dynamic& message) {
  // The request may be gone because its turn ended, the program withdrew it or it was already
  // answered. The answer is then dropped without an error.
  const auto found = a_.pending.find(compact(field(message, "id")));
  if (found == a_.pending.end())
    co_return Result<>{};
  // Taken out of the map before the answer is written, so a second answer to the same request
  // finds nothing and is not sent.
  const json::Dynamic request = std::move(found->second);
  a_.pending.erase(found);
  const json::Dynamic line = permission_response(a_.provider, request, message);
  // The notice only informs the chat. The line with the skipped outcome still goes to the program,
  // which would otherwise keep waiting.
  if (field(field(field(line, "result"), "outcome"), "outcome") == "skipped") {
    if (auto sent = co_await error_notice(std::string(kSkipped)); !sent)
      co_return sent;
  }
  co_return co_await write(line);
}

Sent Loop::on_program(json::Dynamic message) {
  // For Grok Build, a method together with an id marks a JSON-RPC request; a method alone is a
  // notification and an id alone an answer.
  const bool request =
      claude() ? field(message, "type") == "control_request"
               : message.is_object() && message.contains("method") && message.contains("id");
  // Requests are handled between turns too, since the program waits for an answer.
  if (request)
    co_return co_await on_request(message);
  // `claude_event` reads `a_.turn` without checking it, so this guard must stay ahead of the event
  // mapping.
  if (!a_.turn)
    co_return Result<>{};
  if (claude())
    co_return co_await claude_event(a_, message);
  co_return co_await grok_event(a_, message);
}

Sent Loop::on_request(const json::Dynamic& request) {
  const auto& method = field(request, "method");
  const auto& body = field(request, "request");
  const bool permission = claude() ? field(body, "subtype") == "can_use_tool"
                                   : method == "session/request_permission" ||
                                         method == "cursor/ask_question" ||
                                         method == "cursor/create_plan";
  // An unknown kind of request is answered with an error, because a program left without an answer
  // could wait for good.
  if (!permission) {
    json::Dynamic line = json::Dynamic::object();
    if (claude()) {
      json::Dynamic response = json::Dynamic::object();
      response["subtype"] = "error";
      response["request_id"] = field(request, "request_id");
      response["error"] = kUnsupportedRequest;
      line["type"] = "control_response";
      line["response"] = std::move(response);
    } else {
      json::Dynamic error = json::Dynamic::object();
      // JSON-RPC's code for "method not found".
      error["code"] = -32601;
      error["message"] = kUnsupportedRequest;
      line["jsonrpc"] = "2.0";
      line["id"] = field(request, "id");
      line["error"] = std::move(error);
    }
    if (auto sent = co_await write(line); !sent)
      co_return sent;
    co_return co_await error_notice(std::string(kDeclined));
  }

  // In these modes Claude Code's tools and Grok Build's plans are declined here, while questions
  // still reach the chat. In Plan mode, for example, `AskUserQuestion` is forwarded but a request
  // for another tool is not. Grok Build's `session/request_permission` is forwarded in these modes
  // as well.
  const bool by_itself = declines_by_itself(a_.session.permissions) &&
                         ((claude() && field(body, "tool_name") != "AskUserQuestion") ||
                          method == "cursor/create_plan");
  if (by_itself) {
    // Shaped like an answer from the chat, so that `permission_response` can turn it into the
    // provider's own form.
    json::Dynamic decline = json::Dynamic::object();
    decline["result"] = json::Dynamic::object({{"decision", "decline"}});
    const json::Dynamic line = permission_response(a_.provider, request, decline);
    if (auto sent = co_await write(line); !sent)
      co_return sent;
    co_return co_await error_notice(fmt::format(
        "This operation was declined in {} mode. Change permissions in the footer to allow it.",
        name(a_.session.permissions, a_.provider)));
  }

  json::Dynamic forwarded = request_for_ui(a_.provider, a_.session_id, request);
  // The original request is kept, not the forwarded one, because `permission_response` builds the
  // answer from it. The key is JSON text, so the number 7 and the string "7" stay apart.
  a_.pending.insert_or_assign(compact(forwarded["id"]), request);
  co_return co_await emit(events_, std::move(forwarded));
}

Sent Loop::run() {
  auto& wakeup = Wakeup::of(co_await asio::this_coro::executor);
  auto& requests = a_.connection.requests;
  // Attached before the first wait, so that a message from the chat can end the wait before the
  // next tick is due.
  requests.attach(wakeup);
  std::minstd_rand random(std::random_device{}());
  enum Source { Tick, Chat, Program };
  std::array<Source, 3> order{Tick, Chat, Program};
  auto next_tick = Timing::Clock::now() + timing_.tick;
  for (;;) {
    // Read before the sources are checked. Something that arrives after its source was found empty
    // then changes the epoch, and the wait below does not sleep through it.
    const auto seen = wakeup.epoch();
    // A fresh order on every pass, so that no source starves the others.
    std::shuffle(order.begin(), order.end(), random);
    bool handled = false;
    for (const Source source : order) {
      if (source == Tick) {
        if (Timing::Clock::now() < next_tick)
          continue;
        // Counted from now and not from the time that was missed, so a long step is followed by
        // one tick and not by a burst.
        next_tick = Timing::Clock::now() + timing_.tick;
        // The deadline was set from `timing_.now()`, so it is compared with that and not with the
        // clock that paces the ticks.
        if (!a_.deadline || timing_.now() < *a_.deadline)
          continue;
        co_await a_.program->stop();
        if (a_.turn) {
          // The chat still gets its "turn/completed" before the failure ends the loop. No error is
          // passed, as the turn is already marked interrupted.
          if (auto sent = co_await finish(events_, a_.session_id, *a_.turn, std::nullopt); !sent)
            co_return sent;
        }
        co_return fail(std::string(kStopped));
      }
      Result<> outcome;
      if (source == Chat) {
        auto message = requests.try_pop();
        if (!message) {
          // Checked only when nothing could be taken, so messages queued before the chat closed
          // its side are still handled.
          if (requests.ended())
            co_return Result<>{};
          continue;
        }
        outcome = co_await on_chat(std::move(*message));
      } else {
        // The reader task queues what the program writes, so nothing read is lost while the
        // loop attends to another source.
        auto entry = a_.program->poll();
        // No entry means that nothing is queued yet, whereas an entry that holds an error ends the
        // loop.
        if (!entry)
          continue;
        if (!*entry)
          co_return fail(std::move(entry->error()));
        outcome = co_await on_program(std::move(**entry));
      }
      if (!outcome)
        co_return outcome;
      handled = true;
      // One message per pass; the order is then drawn again.
      break;
    }
    // Reached when no source had a message, also after a tick with no deadline due. The wait lasts
    // until the next tick at the latest.
    if (!handled)
      co_await wakeup.wait(seen, next_tick - Timing::Clock::now());
  }
}

}  // namespace

std::string random_uuid() {
  return boost::uuids::to_string(boost::uuids::random_generator()());
}

Turn Turn::make() {
  Turn turn;
  turn.id = random_uuid();
  return turn;
}

const std::string& Turn::message_id() {
  // The first made-up id of a turn "T" is "T-0". It is stored, so the deltas that follow share it
  // until `message` is set anew.
  if (message.empty())
    message = fmt::format("{}-{}", id, counter++);
  return message;
}

asio::awaitable<Result<>> emit(Sender<Event>& events, json::Dynamic value) {
  Event event = event::Message{std::move(value)};
  // The push fails once the chat is gone; the error passes up through the callers and ends `run`.
  if (!co_await events.push(std::move(event)))
    co_return fail(std::string(kChannelClosed));
  co_return Result<>{};
}

asio::awaitable<Result<>> notification(Sender<Event>& events, std::string_view method,
                                       json::Dynamic params) {
  json::Dynamic message = make_notification(method, std::move(params));
  co_return co_await emit(events, std::move(message));
}

asio::awaitable<Result<>> reply(Sender<Event>& events, json::Dynamic id, json::Dynamic result) {
  json::Dynamic message = make_response(std::move(id), std::move(result));
  co_return co_await emit(events, std::move(message));
}

asio::awaitable<Result<>> item(Sender<Event>& events, std::string_view thread_id,
                               json::Dynamic item) {
  json::Dynamic params = thread_params(thread_id);
  params["item"] = std::move(item);
  co_return co_await notification(events, method::item_completed, std::move(params));
}

asio::awaitable<Result<>> finish(Sender<Event>& events, std::string_view thread_id,
                                 const Turn& turn, std::optional<std::string> error) {
  json::Dynamic body = json::Dynamic::object();
  body["id"] = turn.id;
  // Stays null unless the turn failed, so "error" is present with each status. An error passed for
  // an interrupted turn is dropped.
  json::Dynamic reason;
  if (turn.interrupted) {
    body["status"] = "interrupted";
  } else if (error) {
    body["status"] = "failed";
    reason = json::Dynamic::object({{"message", std::move(*error)}});
  } else {
    body["status"] = "completed";
  }
  // Empty because the turn's items were sent on their own as "item/completed".
  body["items"] = json::Dynamic::array();
  body["error"] = std::move(reason);
  json::Dynamic params = thread_params(thread_id);
  params["turn"] = std::move(body);
  co_return co_await notification(events, method::turn_completed, std::move(params));
}

asio::awaitable<Result<>> end_turn(Adapter& adapter, std::optional<std::string> error) {
  // Needs a current turn, which is read unchecked. The state below is cleared even when this send
  // fails, and the outcome is returned afterwards.
  auto sent = co_await finish(adapter.connection.events, adapter.session_id, *adapter.turn,
                              std::move(error));
  adapter.turn.reset();
  // Answers the chat sends later for this turn's requests are dropped.
  adapter.pending.clear();
  // Left in place, the deadline of an interrupted turn would stop the program later, perhaps in
  // the middle of the next turn.
  adapter.deadline.reset();
  co_return sent;
}

asio::awaitable<Result<>> serve(Adapter& adapter) {
  // The Loop lives in this coroutine's frame, so `run` must be awaited here; handed back to the
  // caller unawaited, it would outlive the object.
  Loop loop(adapter);
  co_return co_await loop.run();
}

}  // namespace quorvel::agent::cli
