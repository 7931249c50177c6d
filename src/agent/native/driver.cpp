/*
 * Ties one chat connection to one agent that runs in a runtime terminal. Setting up adopts the
 * session's live terminal or starts a new one and announces it. The run loop then takes turns
 * between polling the terminal record, log and screen for events to push, and answering the chat's
 * requests. Both run in one coroutine and share the record, the log, the session and the list of
 * sent but unconfirmed messages, so a poll never overlaps an answer. Setting up has to succeed
 * before the loop starts, because it fills that state and clears what the polls compare against.
 */
#include "agent/native/driver.h"

// GCC 12 takes the frames of inlined asio coroutines for mismatched allocations.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/antigravity/integration.h"
#include "agent/native/questions.h"
#include "agent/native/screens.h"
#include "agent/native/state.h"
#include "agent/protocol.h"
#include "base/utf8.h"
#include "json/read.h"
#include "json/writer.h"

namespace quorvel::agent::native {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::Dynamic;

namespace {

// Returns a reference into `value`, so the result lives only as long as `value` is unchanged. A
// missing key or a non-object gives the shared null, which lets lookups be nested: with no
// "labels" in the record, the inner lookup yields null and so does the outer one.
const Dynamic& member(const Dynamic& value, std::string_view key) {
  // Never destroyed: connection threads read it, also while the process exits.
  static const auto& null = *new const Dynamic();
  if (!value.is_object())
    return null;
  const auto found = value.find(key);
  return found == value.end() ? null : *found;
}

// An empty record, as settle leaves for a terminal the runtime rejected, counts as not live.
bool is_live(const Dynamic& record) {
  return member(record, "state") == "live";
}

// Unset text becomes JSON null, so the key stays present in the message.
Dynamic optional_text(const std::optional<std::string>& text) {
  return text ? Dynamic(*text) : Dynamic();
}

// A value the writer cannot build comes out as null rather than as an error.
template <typename T>
Dynamic to_dynamic(const T& value) {
  auto out = json::Writer::for_dynamic();
  write(out, value);
  auto built = std::move(out).value();
  return built ? std::move(*built) : Dynamic();
}

// Reports failure without saying what state `out` is left in, so callers read into a local and
// copy it to the session on success.
template <typename T>
bool read_dynamic(const Dynamic& value, T& out) {
  const auto document = json::Document::from(value);
  return read(document.root(), out).has_value();
}

// as_tuple hands over the timer's error as a value, which is dropped here: an aborted wait just
// ends the pause early.
asio::awaitable<void> sleep(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// The agent's terminal as the question reader and the answer path see it.
class TerminalScreen final : public questions::Screen {
 public:
  TerminalScreen(Runtime& runtime, Dynamic terminal, log::Log& log, Provider provider,
                 const Timing& timing)
      : runtime_(runtime),
        terminal_(std::move(terminal)),
        log_(log),
        provider_(provider),
        timing_(timing) {}

  // Reads into the driver's own log, so items pulled while a question is being answered also show
  // up in the driver's transcript.
  asio::awaitable<Result<>> pull() override {
    if (auto pulled = log_.read_to_end(provider_); !pulled)
      co_return std::unexpected(pulled.error());
    co_return Result<>{};
  }

  // A reply without string text is parsed as an empty screen; a failed request is returned as an
  // error.
  asio::awaitable<Result<std::optional<questions::Menu>>> read() override {
    Dynamic params = Dynamic::object();
    params["terminal"] = terminal_;
    auto screen = co_await runtime_.request("terminal.read", params);
    if (!screen)
      co_return std::unexpected(screen.error().error());
    const Dynamic& text = member(*screen, "text");
    co_return questions::parse(provider_, text.is_string() ? text.get<std::string>() : "",
                               log_.pending_question);
  }

  // All names go out in one request, in the order given.
  asio::awaitable<Result<>> keys(std::vector<std::string> names) override {
    Dynamic params = Dynamic::object();
    params["terminal"] = terminal_;
    params["keys"] = Dynamic::array();
    for (auto& name : names)
      params["keys"].push_back(std::move(name));
    auto pressed = co_await runtime_.request("terminal.keys", params);
    if (!pressed)
      co_return std::unexpected(pressed.error().error());
    // The interface redraws after it has read the keys; a read at once would still show the
    // old cursor and be taken for a changed question.
    co_await sleep(kRedraw);
    co_return Result<>{};
  }

  asio::awaitable<Result<>> send(std::string text) override {
    Dynamic params = Dynamic::object();
    params["terminal"] = terminal_;
    params["text"] = std::move(text);
    params["force"] = true;
    auto sent = co_await runtime_.request("terminal.send", params);
    if (!sent)
      co_return std::unexpected(sent.error().error());
    co_await sleep(kRedraw);
    co_return Result<>{};
  }

  // Inside the class this hides the free function of the same name, so keys and send wait through
  // this one.
  asio::awaitable<void> sleep(std::chrono::milliseconds duration) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }

  // The same clock as the driver's ticks and deadlines.
  std::chrono::steady_clock::time_point now() override { return timing_.now(); }

 private:
  // Paid after each successful batch of keys and each text, so two in a row take at least 300 ms.
  static constexpr std::chrono::milliseconds kRedraw{150};

  // The runtime, log and timing are borrowed and must outlive the screen. The terminal address is
  // a copy, so it survives a replacement of the driver's record.
  Runtime& runtime_;
  Dynamic terminal_;
  log::Log& log_;
  Provider provider_;
  const Timing& timing_;
};

}  // namespace

// Builds a new screen on each call, from the address in the current record, so the record must be
// up to date after a restart. Callers take an object as an open question and anything else as
// none.
asio::awaitable<Result<Dynamic>> Driver::current_question() {
  TerminalScreen screen(runtime_, member(record_, "address"), log_, in_.provider,
                        in_.launch.timing);
  co_return co_await questions::current(screen, log_.items);
}

// Sends a message without an id, which sets it apart from the replies built in answer. A refused
// push means the channel is closed and comes back as a failure, which the callers pass up to end
// the connection.
asio::awaitable<Result<>> notify(Sender<Event>& events, std::string_view method, Dynamic params) {
  Dynamic message = Dynamic::object();
  message["method"] = method;
  message["params"] = std::move(params);
  Event event = event::Message{std::move(message)};
  if (!co_await events.push(std::move(event)))
    co_return fail(std::string(kChannelClosed));
  co_return Result<>{};
}

// session_ and last_search_ are initialised from in_, so in_ has to be declared before them in the
// class. The last search is set one full interval back, which makes the first search due at once.
Driver::Driver(Runtime& runtime, Inputs inputs, Connection& connection)
    : runtime_(runtime),
      in_(std::move(inputs)),
      session_(in_.session),
      connection_(connection),
      last_search_(in_.launch.timing.now() - in_.limits.log_search) {
  // locate dereferences this pointer, so a null one is replaced here.
  if (!in_.processes)
    in_.processes = log::system_processes();
}

// The copy lives in the coroutine frame, so the reference given to the runtime stays valid while
// this is suspended, even if the caller's object is gone.
asio::awaitable<core::RequestResult<Dynamic>> Driver::request(std::string_view method,
                                                              const Dynamic& given) {
  const Dynamic params = given;
  co_return co_await runtime_.request(method, params);
}

// Names the session's current terminal, so after start_new the same call reaches the new one.
asio::awaitable<core::RequestResult<Dynamic>> Driver::call(std::string_view method) {
  const Dynamic params = terminal_params();
  co_return co_await runtime_.request(method, params);
}

Dynamic Driver::terminal_params() const {
  Dynamic params = Dynamic::object();
  params["terminal"] = optional_text(session_.terminal);
  return params;
}

// The record is replaced only once the reply passes verify; on failure the previous one stays in
// place.
asio::awaitable<Result<>> Driver::get_record() {
  auto record = co_await call("terminal.get");
  if (!record)
    co_return std::unexpected(record.error().error());
  if (auto checked = verify(*record, in_.provider); !checked)
    co_return checked;
  record_ = std::move(*record);
  co_return Result<>{};
}

// Finding nothing is a success that leaves the path as it was. The search time is noted in that
// case too, so poll waits a full interval before it looks again; a failed search does not note it.
Result<> Driver::locate(log::Log& log) {
  auto found = log::locate(log.thread_id, in_.provider, record_, in_.places, *in_.processes);
  if (!found)
    return std::unexpected(found.error());
  if (*found)
    log.path = **found;
  last_search_ = in_.launch.timing.now();
  return {};
}

// A record without a status is passed on as null.
void Driver::sync_antigravity(log::Log& log) const {
  const auto status = antigravity::status(record_);
  log.sync_antigravity(status ? *status : Dynamic(), in_.catalogue, in_.places);
}

// Drops the path of a log that has disappeared and searches again at once, without waiting for the
// search interval.
Result<> Driver::relocate(log::Log& log) {
  std::error_code ec;
  // A file that is simply absent leaves ec clear, so only a certain absence drops the path. A
  // lookup that fails for another reason keeps it.
  if (!log.path || fs::exists(*log.path, ec) || ec)
    return {};
  log.path.reset();
  return locate(log);
}

// Brings the log up to date and copies its thread id and path into the session, which is what a
// following start_new is given. Run it before the terminal is killed. An unknown thread id leaves
// the saved one alone, while the path is copied even when empty.
asio::awaitable<Result<>> Driver::catch_up(log::Log& log) {
  if (auto found = relocate(log); !found)
    co_return found;
  if (!log.path) {
    if (auto located = locate(log); !located)
      co_return located;
  }
  if (auto pulled = log.read_to_end(in_.provider); !pulled)
    co_return std::unexpected(pulled.error());
  if (log.thread_id)
    session_.thread_id = log.thread_id;
  session_.log = log.path;
  co_return Result<>{};
}

// start receives the session and leaves the new terminal's id in it, which is why the id is read
// afterwards. It is held as unannounced until the chat has been told, so that let_go can end it.
// The options are noted as launched, for type_message to compare with later ones.
asio::awaitable<Result<>> Driver::start_new() {
  auto record = co_await start(runtime_, session_, in_.provider, in_.launch);
  if (!record)
    co_return std::unexpected(record.error());
  record_ = std::move(*record);
  unannounced_ = session_.terminal;
  running_options_ = options(in_.provider, session_, in_.launch.guidance);
  started_ = true;
  co_return Result<>{};
}

// Ends with a terminal that was adopted, replaced or newly started. A live agent is kept unless a
// hand-off note it was not started with is due and it can be interrupted; one that is not live is
// started again.
asio::awaitable<Result<>> Driver::settle() {
  if (session_.terminal) {
    auto record = co_await call("terminal.get");
    if (!record) {
      // A terminal the runtime no longer knows (it restarted, say) is started again below,
      // resuming the conversation; any other failure ends the connection.
      if (!record.error().rejected())
        co_return std::unexpected(record.error().error());
      // An empty record has no state, so the code below treats the terminal as not live and sends
      // it a kill before starting another.
      record_ = Dynamic::object();
    } else {
      if (auto checked = verify(*record, in_.provider); !checked)
        co_return checked;
      record_ = std::move(*record);
    }
  } else {
    if (auto begun = co_await start_new(); !begun)
      co_return begun;
  }

  // An adopted terminal carries the options it was launched with in a label, the only trace of
  // them on a new connection. The reference points into record_ and must be used before record_ is
  // replaced. Parsing is told not to throw and yields a discarded value for bad text.
  const Dynamic& label = member(member(record_, "labels"), "quorvel.options");
  bool read_label = false;
  if (label.is_string()) {
    const auto parsed = Dynamic::parse(label.get<std::string>(), nullptr, false);
    if (!parsed.is_discarded()) {
      running_options_ = parsed;
      read_label = true;
    }
  }
  // Without a readable label the agent is taken to run with the wanted options, so the missing
  // label alone causes no restart.
  if (!read_label)
    running_options_ = options(in_.provider, session_, in_.launch.guidance);

  if (!is_live(record_) && started_ && session_.terminal) {
    // A start whose reply does not say "live" is asked again before anything else is started,
    // so that a second agent never runs beside the first.
    auto again = co_await call("terminal.get");
    if (again && verify(*again, in_.provider))
      record_ = std::move(*again);
  }

  if (is_live(record_)) {
    const Dynamic desired = options(in_.provider, session_, in_.launch.guidance);
    const Dynamic& handoff = member(desired, "handoff");
    // An absent note asks for nothing: only a wanted note that differs from the running one leads
    // to a restart.
    if (!handoff.is_null() && member(running_options_, "handoff") != handoff) {
      // log_ is built from the session only after settle returns, so this check reads through a
      // log of its own. catch_up still stores the thread id in the session, ready for the restart.
      log::Log check(session_);
      if (in_.provider == Provider::Antigravity)
        sync_antigravity(check);
      if (auto caught = co_await catch_up(check); !caught)
        co_return caught;
      pending_ = pending_from(session_);
      // If something blocks the restart or the agent is busy, it keeps running. running_options_
      // then still holds the old note, so the next ordinary message finds the difference and
      // restarts.
      if (!settings_blocker(session_, check, pending_)) {
        auto word = co_await state(runtime_, record_, check, in_.provider);
        if (!word)
          co_return std::unexpected(word.error());
        if (accepts_message(*word, false)) {
          auto killed = co_await call("terminal.kill");
          if (!killed)
            co_return std::unexpected(killed.error().error());
          if (auto begun = co_await start_new(); !begun)
            co_return begun;
        }
      }
    }
  } else {
    // Any of these traces shows that a conversation existed, and without its thread id it cannot
    // be resumed; starting anyway would open an empty one in its place. A session with none of
    // them is new and goes on to start.
    if (!session_.thread_id && (session_.log || !session_.transcript.empty() ||
                                session_.pending_user_id || !session_.pending_steers.empty()))
      co_return fail(
          "The previous conversation could not be identified. Keep this chat and start a new "
          "agent instead.");
    if (session_.terminal && !member(record_, "state").is_string()) {
      // The runtime gave no word on the old terminal: it is ended before another one starts.
      auto killed = co_await call("terminal.kill");
      // A rejection means there is no such terminal to end. Any other failure stops here, since
      // the old agent might still be running.
      if (!killed && !killed.error().rejected())
        co_return std::unexpected(killed.error().error());
    }
    if (auto begun = co_await start_new(); !begun)
      co_return begun;
  }
  co_return Result<>{};
}

// Ends a started terminal the chat was not told about. The id is cleared before the wait, so a
// second call does nothing.
asio::awaitable<void> Driver::let_go() {
  if (!unannounced_)
    co_return;
  Dynamic params = Dynamic::object();
  params["terminal"] = *unannounced_;
  unannounced_.reset();
  // Whatever the runtime answers, nothing more can be done for this terminal here.
  co_await runtime_.request("terminal.kill", params);
}

// Either direction being closed is enough: no more events are taken, or no more requests will
// come.
bool Driver::chat_left() const {
  return connection_.events.closed() || connection_.requests.ended();
}

asio::awaitable<Result<>> Driver::set_up() {
  auto ready = co_await announce();
  // A chat that let go while its agent was being started never learns of the new terminal, and
  // its next connection would start another agent beside it.
  if (!ready || chat_left())
    co_await let_go();
  // From here on the chat knows the terminal, so it outlives this connection.
  unannounced_.reset();
  co_return ready;
}

// Sends the session first, then the settings of an agent started here, then the connected event.
// State that the polls compare against is reset last.
asio::awaitable<Result<>> Driver::announce() {
  // Taken before select_model can change them, so the chat learns both the old and the new values.
  previous_settings_ = {session_.model, session_.effort};
  session_.select_model(in_.catalogue);
  if (auto settled = co_await settle(); !settled)
    co_return settled;
  // A Codex thread resumed by a new start gets its guidance with the next ordinary message; see
  // type_message.
  resume_prompt_due_ = started_ && in_.provider == Provider::Codex && session_.thread_id;
  // Has to follow settle, which may change the session's thread id and log path.
  log_ = log::Log(session_);
  last_settings_.reset();

  Dynamic session = Dynamic::object();
  session["terminal"] = optional_text(session_.terminal);
  session["threadId"] = optional_text(session_.thread_id);
  if (auto sent = co_await notify(connection_.events, method::session, session); !sent)
    co_return sent;
  // An adopted agent may run with other settings than the session names; those are reported by
  // poll instead.
  if (started_) {
    Dynamic settings = Dynamic::object();
    settings["model"] = session_.model;
    settings["effort"] = session_.effort;
    settings["previousModel"] = previous_settings_.first;
    settings["previousEffort"] = previous_settings_.second;
    if (auto sent = co_await notify(connection_.events, method::settings, settings); !sent)
      co_return sent;
  }
  Event connected = event::Connected{};
  if (!co_await connection_.events.push(std::move(connected)))
    co_return fail(std::string(kChannelClosed));
  // Puts the log search back by one interval and forgets the last snapshot, so the first poll
  // searches if the path is unknown and sends a complete snapshot.
  last_search_ = in_.launch.timing.now() - in_.limits.log_search;
  last_snapshot_.reset();
  last_items_.clear();
  busy_since_.reset();
  pending_ = pending_from(session_);
  co_return Result<>{};
}

// Everything the chat is shown except the items, in a form poll can compare cheaply with the last
// one sent.
Dynamic Driver::snapshot() const {
  Dynamic out = Dynamic::object();
  out["terminal"] = optional_text(session_.terminal);
  out["threadId"] = optional_text(log_.thread_id);
  // A path may hold bytes that are not UTF-8, which a JSON string cannot carry.
  out["log"] = log_.path ? Dynamic(utf8::lossy(log_.path->string())) : Dynamic();
  // Filled in only when sent: building a long transcript's items costs more than a whole poll.
  out["items"] = Dynamic();
  out["state"] = state_;
  out["turn"] = member(record_, "turn");
  out["message"] = member(member(record_, "status"), "msg");
  // The first entry of the confirmations, or null when there are none.
  out["confirmed"] = confirmations_.empty() ? Dynamic() : confirmations_.front();
  out["confirmations"] = confirmations_;
  out["question"] = question_;
  out["contextUsage"] = log_.context_usage ? to_dynamic(*log_.context_usage) : Dynamic();
  return out;
}

// One pass from the record through the log, state and question to the events. A failure at any
// step is returned and ends the run loop.
asio::awaitable<Result<>> Driver::poll() {
  ++polls_;
  if (auto got = co_await get_record(); !got)
    co_return got;
  if (in_.provider == Provider::Antigravity)
    sync_antigravity(log_);
  const auto now = in_.launch.timing.now();
  if (auto found = relocate(log_); !found)
    co_return found;
  // If relocate has just searched, last_search_ is not earlier than now, the difference is zero or
  // negative, and the search is not repeated.
  if (!log_.path && now - last_search_ >= in_.limits.log_search) {
    if (auto located = locate(log_); !located)
      co_return located;
  }
  if (auto pulled = log_.read_to_end(in_.provider); !pulled)
    co_return std::unexpected(pulled.error());
  // Taken now but sent last, after the snapshot.
  std::vector<std::string> notices = log_.take_notices();
  if (log_.thread_id)
    session_.thread_id = log_.thread_id;
  std::optional<std::string> current_model;
  if (log_.model) {
    // A model the catalogue does not list leaves the session's model alone and is reported to the
    // chat as null. A listed one is also written to running_options_, so a switch made inside the
    // terminal is not mistaken for a setting that needs a restart.
    const auto known = std::find_if(in_.catalogue.begin(), in_.catalogue.end(),
                                    [&](const Model& m) { return m.model == *log_.model; });
    if (known != in_.catalogue.end()) {
      current_model = *log_.model;
      session_.model = *log_.model;
      running_options_["model"] = *log_.model;
    }
  }
  if (log_.effort) {
    session_.effort = *log_.effort;
    running_options_["effort"] = *log_.effort;
  }
  auto word = co_await state(runtime_, record_, log_, in_.provider);
  if (!word)
    co_return std::unexpected(word.error());
  state_ = std::move(*word);
  // Cleared first, so a state or provider that skips the screen read below shows no old question.
  question_ = Dynamic();
  if (in_.provider != Provider::Cursor && state_ != "exited" && state_ != "starting") {
    auto shown = co_await current_question();
    if (!shown)
      co_return std::unexpected(shown.error());
    question_ = std::move(*shown);
    // A question on the screen overrides the state found above.
    if (question_.is_object())
      state_ = "blocked";
  }
  if (in_.provider == Provider::Cursor) {
    const auto since = busy_since_ ? now - *busy_since_ : Clock::duration::max();
    if (state_ == "idle" && busy_since_ && since < in_.limits.grok_busy) {
      state_ = "working";
    } else if (state_ == "idle" && log_.working) {
      log_.working = false;
      // Walks back from the newest item and stops at a user message, so only the current turn is
      // touched. With user, A, user, B the reply B is completed at its own timestamp; with user,
      // A, user nothing changes and A is left alone.
      for (auto it = log_.items.rbegin(); it != log_.items.rend(); ++it) {
        if (it->kind == "userMessage")
          break;
        if (it->kind == "agentMessage") {
          it->completed_at = it->timestamp;
          break;
        }
      }
    }
    if (state_ == "working")
      busy_since_.reset();
  }
  confirmations_ = confirm_messages(in_.provider, pending_, log_.items);

  const std::pair settings{current_model, log_.effort};
  // Settings are sent when they differ from the last ones sent, and remembered only after the push
  // succeeded.
  if (!last_settings_ || *last_settings_ != settings) {
    Dynamic params = Dynamic::object();
    params["model"] = optional_text(settings.first);
    params["effort"] = optional_text(settings.second);
    if (auto sent = co_await notify(connection_.events, method::settings, params); !sent)
      co_return sent;
    last_settings_ = settings;
  }
  Dynamic shot = snapshot();
  // The items are compared on their own because the snapshot holds null for them. They are turned
  // into JSON only when something has changed.
  if (!last_snapshot_ || *last_snapshot_ != shot || last_items_ != log_.items) {
    // The items go into a copy, so the snapshot kept for the next comparison stays without them.
    Dynamic message = shot;
    Dynamic& items = message["items"] = Dynamic::array();
    for (const auto& item : log_.items)
      items.push_back(to_dynamic(item));
    if (auto sent = co_await notify(connection_.events, method::snapshot, std::move(message));
        !sent)
      co_return sent;
    last_snapshot_ = std::move(shot);
    last_items_ = log_.items;
  }
  // After the snapshot, which would clear the chat's notice again.
  for (auto& notice : notices) {
    Dynamic error = Dynamic::object();
    error["message"] = std::move(notice);
    Dynamic params = Dynamic::object();
    params["error"] = std::move(error);
    if (auto sent = co_await notify(connection_.events, method::error, params); !sent)
      co_return sent;
  }
  co_return Result<>{};
}

// Takes over the settings sent with a message. A missing key or a value of the wrong type leaves
// the session as it was, except for the code index.
void Driver::apply_turn_settings(const Dynamic& params) {
  auto text = [&](std::string_view key, std::string& out) {
    if (const Dynamic& value = member(params, key); value.is_string())
      out = value.get<std::string>();
  };
  auto flag = [&](std::string_view key, bool& out) {
    if (const Dynamic& value = member(params, key); value.is_boolean())
      out = value.get<bool>();
  };
  text("model", session_.model);
  text("effort", session_.effort);
  flag("quorvelFast", session_.fast);
  text("quorvelContext", session_.context);
  flag("quorvelFenReadOnly", session_.fennow_read_only);
  // Three cases: an absent key keeps the index, a readable value replaces it, and null or an
  // unreadable value clears it.
  if (params.is_object() && params.contains("quorvelCodeIndex")) {
    CodeIndex index;
    const Dynamic& value = params["quorvelCodeIndex"];
    if (!value.is_null() && read_dynamic(value, index))
      session_.code_index = std::move(index);
    else
      session_.code_index.reset();
  }
  // New text replaces that of existing guidance; a launch without guidance does not gain any.
  if (const Dynamic& value = member(params, "quorvelGuidance");
      value.is_string() && in_.launch.guidance)
    in_.launch.guidance->text = value.get<std::string>();
  if (params.is_object() && params.contains("quorvelPermissions")) {
    Permissions mode = session_.permissions;
    if (read_dynamic(params["quorvelPermissions"], mode))
      session_.permissions = mode;
  }
}

// Swaps the running agent for one with the new settings in the same conversation. The log is
// caught up and the blockers are checked before the kill, so a refusal leaves the old agent
// running.
asio::awaitable<Result<>> Driver::restart_for_settings() {
  if (in_.provider == Provider::Antigravity)
    sync_antigravity(log_);
  if (auto caught = co_await catch_up(log_); !caught)
    co_return caught;
  if (auto reason = settings_blocker(session_, log_, pending_))
    co_return fail(*reason);
  auto killed = co_await call("terminal.kill");
  if (!killed)
    co_return std::unexpected(killed.error().error());
  if (auto begun = co_await start_new(); !begun)
    co_return begun;
  resume_prompt_due_ = in_.provider == Provider::Codex && session_.thread_id;
  // Values read from the old agent's log would otherwise be copied over the newly chosen ones by
  // the next poll.
  log_.model.reset();
  log_.effort.reset();
  log_.thread_id = session_.thread_id;
  last_search_ = in_.launch.timing.now() - in_.limits.log_search;
  Dynamic announced = Dynamic::object();
  announced["terminal"] = optional_text(session_.terminal);
  announced["threadId"] = optional_text(session_.thread_id);
  auto sent = co_await notify(connection_.events, method::session, announced);
  // A push can succeed although the chat has already stopped sending requests, so both ends are
  // checked before the terminal counts as announced.
  if (sent && chat_left())
    sent = fail(std::string(kChannelClosed));
  if (!sent) {
    // The chat reconnected or closed meanwhile: it still names the old terminal.
    co_await let_go();
    co_return sent;
  }
  unannounced_.reset();

  const auto deadline = in_.launch.timing.now() + in_.limits.restart_wait;
  for (;;) {
    // A chat that let go meanwhile types nothing more; its next connection is waiting.
    if (chat_left())
      co_return fail(std::string(kChannelClosed));
    auto got = co_await call("terminal.get");
    if (!got)
      co_return std::unexpected(got.error().error());
    record_ = std::move(*got);
    if (!is_live(record_))
      co_return fail("The agent could not resume. Open Terminal for details.");
    auto screen = co_await call("terminal.read");
    if (!screen)
      co_return std::unexpected(screen.error().error());
    const Dynamic& text = member(*screen, "text");
    // Readiness is tested before the blocked state and the deadline, so an agent that is ready at
    // the last check still passes.
    if (resume_ready(in_.provider, text.is_string() ? text.get<std::string>() : std::string()))
      co_return Result<>{};
    if (member(member(record_, "status"), "state") == "blocked")
      co_return fail("Open Terminal to answer the agent before sending.");
    if (in_.launch.timing.now() >= deadline)
      co_return std::unexpected(Error("deadline has elapsed")
                                    .context("Open Terminal to finish resuming this conversation"));
    co_await sleep(in_.limits.restart_check);
  }
}

// Checks the agent, applies settings, builds the prompt, queues it as pending and types it. A
// failure before the send leaves delivery_uncertain_ false, so the chat is told that nothing was
// delivered.
asio::awaitable<Result<Dynamic>> Driver::type_message(const Dynamic& params, bool steer) {
  if (auto got = co_await get_record(); !got)
    co_return std::unexpected(got.error());
  if (!is_live(record_))
    co_return fail("This agent has exited. Open its Terminal to inspect the exit.");
  if (auto found = relocate(log_); !found)
    co_return std::unexpected(found.error());
  if (auto pulled = log_.read_to_end(in_.provider); !pulled)
    co_return std::unexpected(pulled.error());
  // Asked anew, because state_ dates from the last poll.
  auto word = co_await state(runtime_, record_, log_, in_.provider);
  if (!word)
    co_return std::unexpected(word.error());
  if (!accepts_message(*word, steer))
    co_return fail(
        "The agent is not ready for a message. Finish setup or answer its question in Chat "
        "first.");
  if (steer && in_.provider != Provider::Cursor) {
    auto shown = co_await current_question();
    if (!shown)
      co_return std::unexpected(shown.error());
    if (shown->is_object())
      co_return fail("Answer the agent's question in Chat before sending another message.");
  }
  // A steering message joins the turn already running, so it neither changes settings nor restarts
  // the agent.
  if (!steer) {
    apply_turn_settings(params);
    if (in_.provider == Provider::Cursor)
      session_.select_model(in_.catalogue);
    // Compares the complete options with those of the running agent, so a message that changes
    // nothing is typed without a restart.
    if (options(in_.provider, session_, in_.launch.guidance) != running_options_) {
      if (auto restarted = co_await restart_for_settings(); !restarted)
        co_return std::unexpected(restarted.error());
    }
  }

  std::string text;
  std::vector<fs::path> images;
  // Text parts are joined by line breaks, "a" and "b" giving two lines, and image paths are
  // collected apart. An item that fits neither is skipped.
  if (const Dynamic& input = member(params, "input"); input.is_array()) {
    bool first = true;
    for (const auto& item : input) {
      if (const Dynamic& part = member(item, "text"); part.is_string()) {
        if (!first)
          text += '\n';
        text += part.get<std::string>();
        first = false;
      }
      if (member(item, "type") == "localImage" && member(item, "path").is_string())
        images.emplace_back(member(item, "path").get<std::string>());
    }
  }
  // Steering does not use up the due resume prompt; it stays due until an ordinary message has
  // been sent.
  text = resume_prompt(text, in_.launch.guidance, resume_prompt_due_ && !steer);
  for (const auto& image : images) {
    std::error_code ec;
    // Checked before the message is queued, so a missing file leaves no pending entry behind.
    if (!fs::is_regular_file(image, ec))
      co_return fail("An attached image is missing. Paste it again.");
  }
  const std::string prompt = attachment_prompt(text, images);

  PendingMessage message;
  if (const Dynamic& id = member(params, "clientUserMessageId"); id.is_string())
    message.message_id = id.get<std::string>();
  message.prompt = prompt;
  // Notes the user messages already in the log. None of them can be this one, which has not been
  // sent yet.
  for (const auto& item : log_.items) {
    if (item.kind == "userMessage")
      message.known_ids.insert(item.id);
  }
  // Queued before the send and kept if the outcome is unknown, so a later poll can still confirm
  // it from the log.
  pending_.push_back(std::move(message));

  // Stays true if the request fails without a clear refusal, since the text may have reached the
  // terminal. answer passes it on with the error.
  delivery_uncertain_ = true;
  Dynamic send = terminal_params();
  send["text"] = prompt;
  auto sent = co_await request("terminal.send", send);
  if (!sent) {
    // The runtime refused the text, so the entry just queued is taken back; nothing else has been
    // added since.
    if (sent.error().rejected()) {
      delivery_uncertain_ = false;
      pending_.pop_back();
    }
    co_return std::unexpected(sent.error().error());
  }
  delivery_uncertain_ = false;
  if (!steer)
    resume_prompt_due_ = false;
  log_.working = true;
  busy_since_ = in_.launch.timing.now();
  // An agent writes its log once it has a message, so an unknown log is looked for at once.
  if (!log_.path)
    last_search_ = busy_since_.value() - in_.limits.log_search;
  const Dynamic& turn = member(record_, "turn");
  // The reply names the turn after the recorded one: 4 gives core-5, while a missing or negative
  // turn gives core-1.
  std::uint64_t number = 1;
  if (turn.is_number_unsigned() || (turn.is_number_integer() && turn.get<std::int64_t>() >= 0))
    number = turn.get<std::uint64_t>() + 1;
  Dynamic result = Dynamic::object();
  result["turn"] = Dynamic{{"id", fmt::format("core-{}", number)}};
  co_return result;
}

// Picks the handler by method name. A failure here becomes an error reply in answer and does not
// end the connection.
asio::awaitable<Result<Dynamic>> Driver::handle(std::string_view method, const Dynamic& params,
                                                bool steer) {
  if (method == "model/list") {
    Dynamic data = Dynamic::array();
    for (const auto& model : in_.catalogue)
      data.push_back(to_dynamic(model));
    Dynamic result = Dynamic::object();
    result["data"] = std::move(data);
    result["nextCursor"] = nullptr;
    co_return result;
  }
  // The agent is already running by now, so both only report its thread id, or null while it is
  // unknown.
  if (method == "thread/start" || method == "thread/resume") {
    Dynamic result = Dynamic::object();
    result["thread"] = Dynamic{{"id", optional_text(session_.thread_id)}};
    co_return result;
  }
  // The list is empty because the transcript reaches the chat through the snapshots.
  if (method == "thread/turns/list") {
    Dynamic result = Dynamic::object();
    result["data"] = Dynamic::array();
    result["nextCursor"] = nullptr;
    co_return result;
  }
  if (method == "turn/start" || method == "turn/steer")
    co_return co_await type_message(params, steer);
  // Antigravity is sent an escape key; the others use the runtime's own interrupt request.
  if (method == "turn/interrupt") {
    Dynamic keys = terminal_params();
    keys["keys"] = Dynamic::array({"esc"});
    // Two awaits in one conditional expression are miscompiled by GCC 12.
    core::RequestResult<Dynamic> done;
    if (in_.provider == Provider::Antigravity)
      done = co_await request("terminal.keys", keys);
    else
      done = co_await call("terminal.interrupt");
    if (!done)
      co_return std::unexpected(done.error().error());
    co_return Dynamic::object();
  }
  if (method == "quorvel/answerQuestion") {
    // Refreshes the record first, since the screen takes its address from it.
    if (auto got = co_await get_record(); !got)
      co_return std::unexpected(got.error());
    if (!is_live(record_))
      co_return fail("The agent has exited.");
    TerminalScreen screen(runtime_, member(record_, "address"), log_, in_.provider,
                          in_.launch.timing);
    // A copy: pulling the log while answering may grow the transcript.
    const std::vector<Item> items = log_.items;
    co_return co_await questions::answer(params, screen, in_.provider, items);
  }
  co_return fail("Use Terminal for this agent interaction");
}

// Works on copies of the request, its id and its parameters, which stay valid across the waits.
// Both success and failure of the handler are sent as a reply with the same id; only a closed
// channel makes this return an error.
asio::awaitable<Result<>> Driver::answer(const Dynamic& given) {
  const Dynamic request = given;
  const Dynamic id = member(request, "id");
  const Dynamic& method = member(request, "method");
  const std::string name = method.is_string() ? method.get<std::string>() : std::string();
  const bool steer = name == "turn/steer";
  // Cleared for each request, so an earlier uncertain send does not mark this one.
  delivery_uncertain_ = false;
  const Dynamic params = member(request, "params");
  auto result = co_await handle(name, params, steer);
  Dynamic reply = Dynamic::object();
  reply["id"] = id;
  if (result) {
    reply["result"] = std::move(*result);
  } else {
    Dynamic error = Dynamic::object();
    error["message"] = result.error().text();
    error["deliveryUncertain"] = delivery_uncertain_;
    reply["error"] = std::move(error);
  }
  Event event = event::Message{std::move(reply)};
  if (!co_await connection_.events.push(std::move(event)))
    co_return fail(std::string(kChannelClosed));
  co_return Result<>{};
}

// Serves until the chat ends its requests, which is a success, or until a poll or a reply fails.
asio::awaitable<Result<>> Driver::run() {
  const Timing& timing = in_.launch.timing;
  auto& requests = connection_.requests;
  // Attached before the first wait, so that a new request can wake it.
  requests.attach(Wakeup::of(co_await asio::this_coro::executor));
  auto next_tick = timing.now();
  std::optional<Dynamic> held;
  std::bernoulli_distribution choice;
  for (;;) {
    // A request already taken stays in held while a poll runs first, and no second one is popped
    // meanwhile. The end of the requests is looked at only when none was popped.
    if (!held) {
      held = requests.try_pop();
      if (!held && requests.ended())
        co_return Result<>{};
    }
    const auto now = timing.now();
    // When a poll and a request are both due, an even coin toss picks one, so neither a stream of
    // requests nor slow polls can shut the other out for long.
    if (now >= next_tick && (!held || choice(coin_))) {
      if (auto polled = co_await poll(); !polled)
        co_return polled;
      // Ticks missed while a request or a slow poll ran are one poll, not a burst of them.
      next_tick += in_.limits.poll;
      // With a 100 ms interval, a poll due at 1000 that ends at 1350 would be due again at 1100;
      // that has passed, so the next one is set to 1450.
      if (const auto after = timing.now(); next_tick <= after)
        next_tick = after + in_.limits.poll;
      continue;
    }
    if (held) {
      Dynamic request = std::move(*held);
      held.reset();
      if (auto answered = co_await answer(request); !answered)
        co_return answered;
      continue;
    }
    // The check itself moves the request into held, so the one that ended the wait is not lost and
    // the loop goes straight to it.
    co_await wait_until(timing, next_tick, [&] {
      held = requests.try_pop();
      return held.has_value() || requests.ended();
    });
  }
}

// Moves from the caller's inputs, which are used up afterwards even if setting up fails.
asio::awaitable<Result<>> serve_connected(Runtime& runtime, Inputs& inputs,
                                          Connection& connection) {
  Driver driver(runtime, std::move(inputs), connection);
  if (auto ready = co_await driver.set_up(); !ready)
    co_return ready;
  co_return co_await driver.run();
}

}  // namespace quorvel::agent::native
