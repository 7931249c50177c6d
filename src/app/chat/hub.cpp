/*
 * Keeps the chats of the window and moves everything between their composers, agents and views.
 * Live chats sit in one map and stored records in another; `sync_agents` turns a record into a
 * live chat when its tab needs it. Agent events are queued from the connection thread to `drain`,
 * then go through `handle`, which applies them and runs what follows. User text goes the other
 * way, through `send_agent_message`, as a new thread, a new turn or a steer. Calls on the way can
 * remove a chat, so methods look it up again by id.
 */
#include "app/chat/hub.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>

#include "agent/protocol.h"
#include "app/chat/board_view.h"
#include "app/chat/column.h"
#include "app/chat/command_runs.h"
#include "app/chat/controls.h"
#include "app/chat/draft_handoff.h"
#include "app/dialogs.h"
#include "app/shell.h"
#include "base/folders.h"
#include "base/paths.h"
#include "chat/artifacts.h"
#include "chat/events.h"
#include "chat/requests.h"
#include "chat/skill_menu.h"
#include "chat/snapshot.h"
#include "handoff/handoff.h"
#include "orchestration/skills.h"
#include "preferences/preferences.h"
#include "ui/background/decode.h"
#include "ui/background/job.h"
#include "ui/terminal/terminal_view.h"

namespace quorvel::app::chat {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Why a chat that cannot take a message now refuses the composer's.
std::string send_refusal(const Chat& chat) {
  // The checks go from the most basic obstacle to the least, so a disconnected agent is reported
  // as such whatever state it was last in. The final text covers every other reason.
  if (!chat.connected())
    return "Agent is not connected.";
  if (chat.native_state == "blocked")
    return "Choose an option in the agent\u2019s controls, then send again.";
  if (chat.native_state == "exited" || chat.native_state == "error")
    return "The agent stopped. Restart it in the agent\u2019s controls, then send again.";
  return "The agent is not ready for a message yet. Your draft is kept.";
}

constexpr auto kUndoWindow = 5s;

// A steady clock, so changing the system time neither shortens nor extends the time left to undo a
// send.
std::chrono::milliseconds steady_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

// Fits the Qt importer to the signature of `store_image_`: what it returns on success is dropped
// and only an error is passed on.
Result<> store_with_qt(const fs::path& source, const fs::path& target, int bound) {
  auto stored = background::import(source, target, bound);
  if (!stored)
    return std::unexpected(std::move(stored.error()));
  return {};
}

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

Hub::Hub(Shell& shell, Neighbours& neighbours)
    : shell_(shell),
      near_(neighbours),
      context_(std::make_unique<QObject>()),
      clock_(steady_now),
      capture_helper_([] { return quorvel::meeting::helper(); }),
      store_image_(store_with_qt),
      // The settings' sound player joins here; until then the turns finish quietly.
      play_sound_([](bool) {}),
      columns_(std::make_unique<Columns>(shell, neighbours, *this)),
      command_runs_(std::make_unique<controls_ui::CommandRuns>(shell, neighbours, *this)),
      board_host_(make_page_host()) {}

// The views go before the chats they show.
Hub::~Hub() {
  command_runs_.reset();
  columns_.reset();
}

Chat* Hub::live(std::uint64_t id) {
  const auto found = chats_.find(id);
  return found == chats_.end() ? nullptr : &found->second;
}

const quorvel::chat::Record* Hub::live(std::uint64_t id) const {
  return chat(id);
}

AgentStatus Hub::status(std::uint64_t id) const {
  return agent_status(id);
}

// For a live chat the current items are in `items`; the transcript inside a saved record is used
// only for a chat that is not live. Null means that the id is in neither map.
const std::vector<agent::Item>* Hub::items(std::uint64_t id) const {
  if (const Chat* live = chat(id))
    return &live->items.all();
  if (const auto kept = saved_.find(id); kept != saved_.end())
    return &kept->second.session.transcript;
  return nullptr;
}

const Chat* Hub::chat(std::uint64_t id) const {
  const auto found = chats_.find(id);
  return found == chats_.end() ? nullptr : &found->second;
}

void Hub::restore(std::map<std::uint64_t, agent::SavedChat> saved) {
  saved_ = std::move(saved);
}

void Hub::insert_saved(std::uint64_t id, agent::SavedChat chat) {
  saved_.insert_or_assign(id, std::move(chat));
}

// Replaces whatever was known under this id. The stored record goes too, so the chat does not
// exist in both maps, and the composer is attached last because it starts from the record's draft.
void Hub::insert_live(std::uint64_t id, quorvel::chat::Record record) {
  saved_.erase(id);
  chats_.erase(id);
  Chat& chat = chats_[id];
  static_cast<quorvel::chat::Record&>(chat) = std::move(record);
  attach_composer(id, chat);
}

void Hub::toggle_picker(Picker picker) {
  if (open_picker_ == picker)
    open_picker_.reset();
  else
    open_picker_ = picker;
}

void Hub::close_picker() {
  open_picker_.reset();
}

void Hub::close_workspace_page() {
  workspace_page_.reset();
}

// Marks the archive as stale only while the workspace page is open; otherwise there is nothing on
// show to refresh.
void Hub::refresh_archive_later() {
  if (workspace_page_)
    archive_stale_ = true;
}

void Hub::name_chat(std::uint64_t id, std::string name) {
  refresh_archive_later();
  if (Chat* chat = live(id))
    chat->saved.name = std::move(name);
  else if (auto kept = saved_.find(id); kept != saved_.end())
    kept->second.name = std::move(name);
}

// Opens the activity group and the item inside it before the highlight is set, since a hit in a
// closed group would have no visible text to mark.
void Hub::reveal_hit(const messages::MessageId& hit,
                     std::shared_ptr<const markdown::SearchQuery> query) {
  if (hit.group) {
    if (Chat* chat = live(hit.chat)) {
      chat->expanded.insert("activity-group-" + *hit.group);
      chat->expanded.insert("activity-item-" + hit.item);
    }
  }
  // A hit that replaces a shown one gets the next number, so repeating the same search result
  // still counts as a new highlight: 0, then 1. After a cancel the count starts at 0 again.
  const std::uint64_t generation = highlight_ ? highlight_->generation + 1 : 0;
  highlight_ = Highlight{hit, std::move(query), generation, true};
}

void Hub::hit_scrolled_to(std::uint64_t chat) {
  // The scroll is asked for once. Clearing the flag leaves the highlight in place but lets the
  // user scroll away from it.
  if (highlight_ && highlight_->target.chat == chat)
    highlight_->scroll = false;
}

Persisted Hub::persisted() const {
  Persisted out;
  // Starts from the stored records and lays the live ones over them, so a live chat wins for its
  // id. Its items are handed out separately, because the transcript in its record is not updated
  // with every item.
  out.chats = saved_;
  for (const auto& [id, chat] : chats_) {
    out.chats.insert_or_assign(id, chat.saved);
    out.transcripts.emplace(id, chat.items);
  }
  return out;
}

const agent::SavedChat* Hub::record(std::uint64_t id) const {
  if (auto live = chats_.find(id); live != chats_.end())
    return &live->second.saved;
  if (auto kept = saved_.find(id); kept != saved_.end())
    return &kept->second;
  return nullptr;
}

AgentStatus Hub::agent_status(std::uint64_t id) const {
  return quorvel::chat::agent_status(record(id), chat(id),
                                     [&] { return near_.orchestration_status(id); });
}

AgentDetails Hub::workspace_agent_details(const layout::Tab& tab) const {
  return quorvel::chat::agent_details(tab, record(tab.id), agent_status(tab.id));
}

std::pair<std::string, std::optional<std::string>> Hub::settings_agent_status(
    agent::Provider provider) const {
  // What the settings record tells; the chat sessions add the live connections and checks.
  if (shell_.preferences().connected_providers.contains(provider) ||
      shell_.preferences().connected_provider == provider)
    return {"Connected", std::nullopt};
  return {"Not connected", std::nullopt};
}

// The default permissions are taken over only if this provider supports them; otherwise the record
// keeps the ones it was created with.
agent::SavedChat Hub::new_chat(agent::Provider provider) const {
  agent::SavedChat chat;
  chat.provider = provider;
  if (const auto defaults = shell_.preferences().agent_defaults.find(provider);
      defaults != shell_.preferences().agent_defaults.end()) {
    chat.session.model = defaults->second.model;
    chat.session.effort = defaults->second.effort;
    chat.session.fast = defaults->second.fast;
    if (defaults->second.permissions && agent::supported(*defaults->second.permissions, provider))
      chat.session.permissions = *defaults->second.permissions;
  }
  return chat;
}

std::optional<std::uint64_t> Hub::active_agent() const {
  const layout::Pane* pane = near_.shown_layout().active();
  const layout::Tab* tab = pane ? pane->shown() : nullptr;
  if (tab && tab->kind == layout::ViewKind::Agent)
    return tab->id;
  return std::nullopt;
}

std::optional<std::filesystem::path> Hub::project_of(std::uint64_t chat) const {
  const std::optional<Home> home = near_.home_of(chat);
  return home ? home->project : std::nullopt;
}

// Brings the live chats in line with the open agent tabs: it creates those that are missing,
// connects the ones that need it, then resumes threads and refreshes titles and questions. A tab
// whose chat is already live is left as it is, so this can be called repeatedly.
void Hub::sync_agents() {
  const std::vector<AgentTab> entries = near_.agent_tabs();
  const std::optional<std::uint64_t> front = active_agent();
  auto is_front = [front](std::uint64_t chat) { return front == chat; };

  for (const AgentTab& entry : entries) {
    if (chats_.contains(entry.chat))
      continue;
    auto kept = saved_.find(entry.chat);
    // An archived chat comes back to life only to be looked at.
    if (kept != saved_.end() && kept->second.archived && !is_front(entry.chat))
      continue;
    agent::SavedChat record;
    if (kept != saved_.end()) {
      record = std::move(kept->second);
      saved_.erase(kept);
    } else {
      record = new_chat(shell_.preferences().connected_provider.value_or(agent::Provider::Codex));
    }
    // The tab's name becomes the chat's name only when it differs from the agent's own title;
    // otherwise a generated title would be kept as if the user had chosen it.
    if (record.name.empty() && !entry.name.empty() && entry.name != record.session.title)
      record.name = entry.name;
    // Only a chat without a thread, a terminal or a worker role takes the project folder. The
    // others already belong to the folder they were started in.
    if (!record.session.thread_id && !record.session.terminal && !record.worker)
      record.session.cwd = entry.project;
    record.update_fennow_permissions();
    Chat& chat = chats_[entry.chat];
    // The transcript and the thread id are read before the record is moved into the chat on the
    // lines below.
    chat.items = record.session.transcript;
    // A chat without a thread has no earlier conversation to fetch. With a thread this stays
    // false, which is what makes `resume_agents` ask for it.
    chat.history_ready = !record.session.thread_id;
    chat.saved = std::move(record);
    attach_composer(entry.chat, chat);
    select_default_model(entry.chat);
  }

  if (runtime_) {
    for (auto& [id, chat] : chats_) {
      // A chat that was disconnected is not reconnected here, so an agent that fails does not
      // start over on each sync.
      if (chat.connection.client || chat.connection.disconnected)
        continue;
      // Other chats stay unconnected until they come to the front; one with a runtime terminal is
      // connected at once, since its agent has a session there.
      if (is_front(id) || chat.saved.session.terminal)
        connect_chat(id);
    }
  }
  resume_agents();
  // The ids are copied first, so the calls below do not run while the map itself is being walked.
  std::vector<std::uint64_t> live;
  for (const auto& [id, chat] : chats_)
    live.push_back(id);
  for (const std::uint64_t id : live) {
    sync_agent_title(id);
    sync_message_question(id);
  }
}

// Starts a new connection for the chat, replacing any it has. The state of the old connection is
// cleared before the new client exists, while the draft, the items and the saved session are kept.
// If preparing the session fails, the old connection stays untouched and the chat shows the
// reason.
void Hub::connect_chat(std::uint64_t id) {
  const agent::SavedChat* record = this->record(id);
  if (!record || record->retired())
    return;
  prepare_artifacts(id);
  const auto project = project_of(id);
  auto live = chats_.find(id);
  if (live == chats_.end() || live->second.retired())
    return;
  if (Result<> prepared = prepare_session(id); !prepared) {
    live->second.notice = prepared.error().message();
    shell_.notify();
    return;
  }
  Chat& chat = live->second;

  // The old client's shutdown is collected here and handed to the new client below, together with
  // any still left from before.
  if (chat.connection.client)
    chat.shutdowns.push_back(std::move(*chat.connection.client).shutdown());
  quorvel::chat::Connection fresh;
  // The number goes up with every connection: if the old one was 4, its queued drains still carry
  // 4 and no longer match 5.
  fresh.generation = chat.connection.generation + 1;
  // Dropping the old receiver switches its wake off, so no event of it is applied any more.
  chat.connection = std::move(fresh);
  chat.history_ready = !chat.saved.session.thread_id;
  chat.starting = false;
  chat.running = false;
  chat.stop_requested = false;
  chat.native_state.reset();
  chat.controls_shown = false;
  chat.turn_id.reset();
  chat.first_turn.reset();
  chat.history_cursor.reset();
  chat.notice.reset();
  chat.requests.clear();

  // The client gets a copy of the session that includes the live items, because the saved record's
  // transcript can be behind them.
  agent::SavedSession session = chat.saved.session;
  session.transcript = chat.items;
  // A worker was given its own folder (its worktree) when it was made; the workspace's project
  // folder must not replace it.
  if (!session.thread_id && !session.terminal && !chat.saved.worker) {
    session.cwd = project;
    chat.saved.session.cwd = project;
  }
  auto earlier = std::move(chat.shutdowns);
  chat.shutdowns.clear();
  // With a runtime the agent runs its own interface in a runtime terminal; without one, headless.
  const auto& runtime = near_.runtime();
  auto started = runtime_ && runtime && !headless_
                     ? agent::Client::in_terminal(chat.saved.provider, std::move(session),
                                                  std::move(earlier), *runtime, chat.guidance)
                     : agent::Client::after_shutdown(chat.saved.provider, std::move(session),
                                                     std::move(earlier));
  chat.connection.client.emplace(std::move(started.client));
  chat.connection.events.emplace(std::move(started.events));
  // Copied into the wake callback, which runs on another thread and must not read the chat.
  const std::uint64_t generation = chat.connection.generation;
  // Runs on the connection thread: only posts. The posted call finds the chat again by id and
  // generation, so a late wake of a replaced connection does nothing.
  chat.connection.events->wake_with([this, context = context_.get(), id, generation] {
    QMetaObject::invokeMethod(
        context, [this, id, generation] { drain(id, generation); }, Qt::QueuedConnection);
  });
  shell_.notify();
}

// Applies everything waiting on one connection, then saves and redraws once for the whole batch.
// It ends when the channel is empty, when a failure arrives, or when the chat or its connection
// has been replaced.
void Hub::drain(std::uint64_t id, std::uint64_t generation) {
  // Looked up again for each event, because handling one can close the chat or reconnect it, and a
  // pointer kept from the last round would then be dangling.
  auto current = [&]() -> Chat* {
    auto live = chats_.find(id);
    if (live == chats_.end() || live->second.connection.generation != generation ||
        !live->second.connection.events)
      return nullptr;
    return &live->second;
  };
  bool save = false;
  while (Chat* chat = current()) {
    auto event = chat->connection.events->try_pop();
    if (!event) {
      // An empty channel is normally just a pause. Only one that has also ended turns the chat to
      // disconnected.
      if (chat->connection.events->ended()) {
        // The connection thread ended without a failure: the agent is gone all the same.
        chat->connection.events.reset();
        chat->connection.client.reset();
        chat->connection.connected = false;
        chat->connection.disconnected = true;
      }
      break;
    }
    // Read before the event is moved into `decode`.
    const bool failed = std::holds_alternative<agent::event::Failed>(*event);
    // `handle` stands on the left of the `||` so that it runs for every event, even when an
    // earlier one already asked for a save.
    save = handle(id, agent::decode(std::move(*event))) || save;
    if (failed) {
      if (Chat* after = current())
        after->connection.events.reset();
      break;
    }
  }
  if (save)
    shell_.persist_workspace();
  shell_.notify();
}

quorvel::chat::Record* Hub::plan_record(std::uint64_t id) {
  return live(id);
}

void Hub::agent_event(std::uint64_t chat, const agent::Event& event) {
  const bool save = handle(chat, agent::decode(event));
  near_.chat_updated(chat);
  if (save)
    shell_.persist_workspace();
  shell_.notify();
}

// Applies one event and runs its consequences, in order: follow-up work in the views, a stop,
// titles and questions, a waiting automatic send, reports to the neighbours, and last the
// attention mark and sounds. Returns whether the workspace should be saved, which a finished turn
// always asks for.
bool Hub::handle(std::uint64_t id, const agent::ChatEvent& event) {
  auto live = chats_.find(id);
  if (live == chats_.end())
    return false;
  const Chat& before = live->second;
  // `before` is a reference to the chat that the event is about to change, so the earlier state
  // has to be copied into these flags first. The comparisons at the end depend on them.
  const bool was_needing = agent_status(id) == AgentStatus::NeedsYou || !before.requests.empty();
  const bool was_busy = before.running || before.saved.session.pending_user_id ||
                        !before.saved.session.pending_steers.empty();
  const bool was_running = before.running;
  const bool save = agent::persists(event);
  const bool finished = agent::finishes_turn(event);

  const quorvel::chat::Context context{
      .chat = id,
      .now = shell_.now_ms(),
      .guidance =
          before.guidance ? std::optional<std::string>(before.guidance->text) : std::nullopt};
  auto effects = quorvel::chat::apply_event(live->second, event, context);
  if (const auto* state = std::get_if<agent::chat_event::DriverState>(&event)) {
    quorvel::chat::apply_driver_state(live->second, state->message, context, effects);
    // A snapshot can bring in messages sent from the terminal, so it is the moment to see whether
    // a handed-over draft has gone out.
    if (state->method == agent::method::snapshot)
      confirm_handoff(id, live->second.items);
  }
  follow(id, effects);
  if (effects.catalogue) {
    select_default_model(id);
    resume_agents();
  }
  if (effects.stop_agent)
    stop_agent(id);
  if (effects.interrupt_failed)
    near_.worker_control_failed(id, *effects.interrupt_failed);
  if (effects.refresh_project)
    near_.refresh_project();
  wire_questions(id);
  sync_agent_title(id);
  sync_message_question(id);
  if (!std::holds_alternative<agent::event::Failed>(event))
    finish_closed_chats();

  // Closing chats, like the send and the reports further down, can remove this one, so the
  // iterator is fetched again after each such step.
  live = chats_.find(id);
  if (live == chats_.end())
    return save;
  // A message held back for a new agent goes out at the first event that finds the agent ready. If
  // the user has changed the composer since, the automatic send is given up and the text stays as
  // a normal draft.
  if (Chat& chat = live->second; chat.auto_send) {
    if (chat.composer_text() != *chat.auto_send) {
      chat.auto_send.reset();
    } else if (chat.can_send()) {
      // Cleared before sending, so an event handled during the send cannot send the message a
      // second time.
      chat.auto_send.reset();
      send_agent_message(id, std::nullopt);
    }
  }
  live = chats_.find(id);
  if (live == chats_.end())
    return save;
  if (Chat& chat = live->second; !was_running && chat.running && !near_.worker_send_error(id))
    near_.worker_started(id);
  // A turn counts as over only when nothing is left in flight: a pending message or steer means
  // that the agent still has work. `worked` is handed over and reset in one step, so each turn
  // reports its own value.
  if (Chat& chat = live->second; finished && !chat.running && !chat.starting &&
                                 !chat.saved.session.pending_user_id &&
                                 chat.saved.session.pending_steers.empty())
    near_.turn_finished(id, std::exchange(chat.worked, false));
  live = chats_.find(id);
  if (live == chats_.end())
    return save || finished;
  Chat& chat = live->second;
  if (chat.running)
    chat.worked = true;
  const bool needing = agent_status(id) == AgentStatus::NeedsYou || !chat.requests.empty();
  if (needing) {
    // The time marks when the need began. Further events while it lasts keep the first time, and
    // the sound plays only on the change from not needing to needing.
    if (!was_needing || !chat.saved.attention_since)
      chat.saved.attention_since = shell_.now_ms();
    if (!was_needing)
      play_sound_(false);
  } else {
    chat.saved.attention_since.reset();
    // A finish without earlier activity, such as one reported for an idle chat, makes no sound.
    if (finished && was_busy)
      play_sound_(true);
  }
  return save || finished;
}

void Hub::follow(std::uint64_t id, const quorvel::chat::Effects& effects) {
  auto live = chats_.find(id);
  if (live == chats_.end())
    return;
  columns_->follow_history(id, effects.scroll);
  // A restored draft takes precedence over clearing, so text that came back from a failed send is
  // not wiped by the same event.
  if (effects.draft_restored)
    set_composer(id, live->second.saved.session.draft);
  else if (effects.clear_composer)
    set_composer(id, "");
  if (effects.load_history)
    load_agent_history(id);
}

// The chat is taken from `kind`, the record of what the answer belongs to, so a request and its
// reply always concern the same chat. A chat that has gone gives an error, not a silent drop.
Result<std::uint64_t> Hub::rpc_agent(std::string_view method, json::Dynamic params,
                                     PendingKind kind) {
  auto live = chats_.find(quorvel::chat::chat_of(kind));
  if (live == chats_.end())
    return fail(std::string(quorvel::chat::kChatClosed));
  return quorvel::chat::rpc(live->second.connection, method, std::move(params), std::move(kind));
}

Result<> Hub::start_agent_turn(std::uint64_t id, std::string_view text) {
  // The prompt is built before the session is prepared, so a text that cannot be turned into a
  // prompt fails without changing the session.
  Result<std::string> prompt = fen_prompt(id, text);
  if (!prompt)
    return std::unexpected(std::move(prompt.error()));
  if (Result<> prepared = prepare_session(id); !prepared)
    return prepared;
  auto live = chats_.find(id);
  if (live == chats_.end())
    return fail(std::string(quorvel::chat::kChatClosed));
  const Chat& chat = live->second;
  const std::optional<std::string> guidance =
      chat.guidance ? std::optional<std::string>(chat.guidance->text) : std::nullopt;
  return quorvel::chat::start_turn(live->second, id, *prompt, guidance);
}

// Sends the composer's text, or `given` when a caller supplies the message. Checks that can refuse
// come first and leave the draft alone. After them the message is added locally and the chat
// marked running before the request goes out, and a failure takes these steps back.
void Hub::send_agent_message(std::uint64_t id, std::optional<std::string> given) {
  const bool from_composer = !given;
  prepare_artifacts(id);
  const auto project = project_of(id);
  auto live = chats_.find(id);
  if (live == chats_.end() || live->second.retired())
    return;
  Chat& chat = live->second;
  auto& session = chat.saved.session;
  // Words still being dictated are not part of the message.
  if (from_composer && chat.composer)
    chat.composer->abandon_speech();
  std::string text = from_composer ? chat.composer_text() : std::move(*given);
  // Only the very first message of an ordinary chat can move to another agent. Once there are
  // items, a thread, or a worker or coordinator role, the chat stays with its provider.
  if (from_composer && chat.items.empty() && !session.thread_id && !chat.saved.worker &&
      !chat.saved.orchestrator) {
    if (const auto skill = orchestration::skill_command(text);
        skill && hold_for_skill_agent(id, text, skill->id))
      return;
  }
  if (text.empty() && session.draft_images.empty())
    return;
  if (!chat.can_send()) {
    // Enter in the composer always answers: a draft refused without a word looks like a
    // composer that stopped working.
    if (from_composer) {
      chat.set_notice(send_refusal(chat), quorvel::chat::NoticeFrom::Other);
      shell_.notify();
    }
    return;
  }
  if (from_composer && refuse_send(id))
    return;
  if (const std::optional<std::string> refused = near_.worker_send_error(id)) {
    chat.set_notice(*refused, quorvel::chat::NoticeFrom::Other);
    shell_.notify();
    return;
  }
  for (const auto& image : session.draft_images) {
    std::error_code error;
    if (!fs::exists(image, error)) {
      chat.attachment_notice = "An attached image is missing. Remove it and paste it again.";
      shell_.notify();
      return;
    }
  }
  // With a turn under way or a message still unconfirmed, the text joins that work as a steer.
  // Questions found in messages are dropped, since sending a message settles them.
  if (chat.running || session.pending_user_id || !session.pending_steers.empty()) {
    std::erase_if(chat.requests, [](const Request& request) {
      return request.method == "quorvel/messageQuestion";
    });
    steer(id, std::move(text), from_composer);
    return;
  }
  const auto& models = chat.connection.models;
  const auto model = std::find_if(models.begin(), models.end(), [&](const agent::Model& entry) {
    return entry.model == session.model;
  });
  if (model == models.end()) {
    chat.notice = "Choose an available model in the footer.";
    shell_.notify();
    return;
  }
  const std::string effort = model->effort(session.effort);
  const bool start_thread = !session.thread_id && !session.terminal;
  // A trial run whose result is thrown away: it makes a bad prompt fail here, before any state
  // changes. The prompt that is sent is built again later, from the text with the run outputs
  // attached.
  if (Result<std::string> prompt = fen_prompt(id, text); !prompt) {
    chat.notice = prompt.error().message();
    shell_.notify();
    return;
  }

  // A message to a coordinator whose plan waits for approval asks for another plan.
  if (auto& plan = chat.saved.orchestrator; plan && !plan->approved) {
    plan->tasks.clear();
    plan->error.reset();
  }
  chat.worked = false;
  chat.saved.update_fennow_permissions();
  chat.notice.reset();
  chat.running = true;
  chat.stop_requested = false;
  near_.worker_started(id);
  session.effort = effort;
  const std::string client_id = quorvel::chat::client_message_id(id);
  std::string undo_text;
  // The undo text is copied before the command outputs are attached, so withdrawing the message
  // gives back what the user typed and not the outputs.
  if (from_composer) {
    undo_text = text;
    text = quorvel::chat::attach_run_outputs(chat, std::move(text), client_id);
  }
  // The same id marks the local item, the pending message and the undo entry, which is how later
  // steps find this message again.
  session.pending_user_id = client_id;
  std::vector<fs::path> images;
  // Moved out of the draft, so the images belong to the sent message and are not attached to the
  // next one.
  if (from_composer)
    images = std::exchange(session.draft_images, {});
  chat.items.push_back(quorvel::chat::local_user_item(client_id, text, images, shell_.now_ms()));
  if (from_composer) {
    set_composer(id, "");
    chat.sent_undo =
        quorvel::chat::SentUndo{client_id, std::move(undo_text), clock_() + kUndoWindow};
  }
  std::erase_if(chat.requests,
                [](const Request& request) { return request.method == "quorvel/messageQuestion"; });
  chat.send_block.reset();
  columns_->follow_history(id, quorvel::chat::Scroll::Always);

  Result<> sent;
  if (start_thread) {
    if (chat.saved.provider == agent::Provider::Codex && !chat.saved.worker)
      session.cwd = project;
    // The first turn goes out once the thread has started: the skill's prompt, with the
    // guidance of this preparation.
    Result<std::string> prompt = fen_prompt(id, text);
    if (prompt) {
      if (Result<> prepared = prepare_session(id); !prepared)
        prompt = std::unexpected(std::move(prepared.error()));
    }
    if (!prompt) {
      sent = std::unexpected(std::move(prompt.error()));
    } else {
      // The prompt is parked here while the thread is being created, as a turn needs a thread to
      // belong to. `stop_agent` can still take it back in that time.
      chat.first_turn = std::move(*prompt);
      auto queued = rpc_agent(agent::method::thread_start,
                              quorvel::chat::thread_start_params(session, folders::home()),
                              quorvel::chat::pending::ThreadStart{id});
      if (!queued)
        sent = std::unexpected(std::move(queued.error()));
    }
  } else {
    sent = start_agent_turn(id, text);
  }
  if (live = chats_.find(id); live != chats_.end()) {
    Chat& after = live->second;
    // Undoes the optimistic steps: the chat is no longer running, the undo entry is gone, and the
    // message returns to the composer if it can be restored.
    if (!sent) {
      after.running = false;
      after.first_turn.reset();
      after.sent_undo.reset();
      after.notice = sent.error().message();
      if (quorvel::chat::restore_unsent_message(after))
        set_composer(id, after.saved.session.draft);
    } else if (after.sent_undo) {
      expire_undo(id, after.sent_undo->deadline);
    }
  }
  sync_agent_title(id);
  shell_.persist_workspace();
  shell_.notify();
}

bool Hub::hold_for_skill_agent(std::uint64_t id, const std::string& text, std::string_view skill) {
  // The provider is compared before and after, because the switch may not happen. False then lets
  // the caller go on and send to the current agent.
  const agent::Provider before = chats_.at(id).saved.provider;
  use_skill_agent(id, skill);
  auto live = chats_.find(id);
  if (live == chats_.end() || live->second.saved.provider == before)
    return false;
  // The message waits in the new agent's composer, with the images it was written with, until
  // that agent can take it.
  Chat& chat = live->second;
  // The switch has put the old provider's session under its own entry, so the images are fetched
  // from there and its draft is emptied; otherwise the message would wait in both places.
  agent::SavedSession& earlier = chat.saved.conversations[before];
  chat.saved.session.draft_images = std::exchange(earlier.draft_images, {});
  earlier.draft.clear();
  set_composer(id, text);
  chat.auto_send = text;
  shell_.persist_workspace();
  shell_.notify();
  return true;
}

void Hub::steer_agent_message(std::uint64_t id, std::string text) {
  steer(id, std::move(text), false);
}

// Adds a message to the turn in progress. The parameters are built before the text and images are
// moved into the local item, and the id is listed as pending before the request, so that a failure
// can remove both again.
void Hub::steer(std::uint64_t id, std::string text, bool attach_outputs) {
  auto live = chats_.find(id);
  if (live == chats_.end())
    return;
  Chat& chat = live->second;
  auto& session = chat.saved.session;
  const std::string client_id = quorvel::chat::client_message_id(id);
  if (attach_outputs)
    text = quorvel::chat::attach_run_outputs(chat, std::move(text), client_id);
  auto images = std::exchange(session.draft_images, {});
  auto params = quorvel::chat::turn_steer_params(session, chat.turn_id, text, images, client_id);
  session.pending_steers.push_back(client_id);
  chat.items.push_back(quorvel::chat::local_user_item(client_id, std::move(text), std::move(images),
                                                      shell_.now_ms()));
  set_composer(id, "");
  chat.notice.reset();
  columns_->follow_history(id, quorvel::chat::Scroll::Always);
  auto sent = rpc_agent(agent::method::turn_steer, std::move(params),
                        quorvel::chat::pending::Steer{id, client_id});
  if (!sent) {
    chat.notice = sent.error().message();
    std::erase(session.pending_steers, client_id);
    if (quorvel::chat::restore_message(chat, client_id))
      set_composer(id, session.draft);
  }
  shell_.persist_workspace();
  shell_.notify();
}

// Asks for the earlier conversation of every connected chat that still lacks it. `starting` marks
// a request already sent, so calling this after each model list or sync does not ask twice.
void Hub::resume_agents() {
  for (auto& [id, chat] : chats_) {
    if (!chat.connected() || chat.history_ready || chat.starting)
      continue;
    auto sent = rpc_agent(agent::method::thread_resume,
                          quorvel::chat::thread_resume_params(chat.saved.session),
                          quorvel::chat::pending::Resume{id});
    if (sent)
      chat.starting = true;
    else
      chat.notice = sent.error().text();
  }
  shell_.notify();
}

void Hub::load_agent_history(std::uint64_t id) {
  auto live = chats_.find(id);
  // `starting` also guards this request, so a second page is not asked for while one is on its
  // way.
  if (live == chats_.end() || live->second.starting)
    return;
  Chat& chat = live->second;
  auto sent = rpc_agent(agent::method::thread_turns_list,
                        quorvel::chat::turns_list_params(chat.saved.session, chat.history_cursor),
                        quorvel::chat::pending::TurnsList{id});
  if (sent)
    chat.starting = true;
  else
    chat.notice = sent.error().text();
  shell_.notify();
}

// Withdraws the message just sent if its time has not run out. The draft is put back and saved
// before the agent is stopped. False means that nothing was withdrawn and the key is free for
// other uses.
bool Hub::undo_send_key(std::uint64_t id) {
  auto live = chats_.find(id);
  if (live == chats_.end() || !live->second.sent_undo)
    return false;
  Chat& chat = live->second;
  if (quorvel::chat::undo_send(chat, clock_()) != quorvel::chat::Undo::Withdrawn) {
    shell_.notify();
    return false;
  }
  undo_timers_.erase(id);
  set_composer(id, chat.saved.session.draft);
  columns_->focus_composer(id);
  shell_.persist_workspace();
  stop_agent(id);
  if (auto after = chats_.find(id); after != chats_.end())
    shell_.notify();
  return true;
}

void Hub::expire_undo(std::uint64_t id, std::chrono::milliseconds deadline) {
  // A deadline that has already passed gives zero, never a negative wait. For a send at 10,000 ms
  // the deadline is 15,000; set up at 10,020, the timer waits 4,980.
  const auto left = std::max(deadline - clock_(), std::chrono::milliseconds(0));
  // A newer send replaces the window and its timer; the step checks the deadline all the same.
  undo_timers_[id] = shell_.timers().after(left, [this, id] {
    auto live = chats_.find(id);
    if (live == chats_.end())
      return;
    if (auto& undo = live->second.sent_undo; undo && clock_() >= undo->deadline)
      undo.reset();
    shell_.notify();
  });
}

void Hub::edit_sent(std::uint64_t id, std::string_view item) {
  auto live = chats_.find(id);
  if (live == chats_.end() || !quorvel::chat::edit_sent(live->second, item))
    return;
  set_composer(id, live->second.saved.session.draft);
  columns_->focus_composer(id);
  shell_.persist_workspace();
  shell_.notify();
}

// The draft is set before the subscription is made, so filling the new field does not arrive as a
// change made by the user.
void Hub::attach_composer(std::uint64_t id, Chat& chat) {
  chat.composer = std::make_shared<quorvel::text_field::TextField>(quorvel::text_field::Modes{
      .multiline = true, .accepts_attachments = true, .spell_check = true});
  near_.check_spelling(*chat.composer);
  chat.composer->set_value(chat.saved.session.draft);
  chat.composer->set_placeholder(composer_placeholder(chat.saved.provider));
  chat.composer_subscription = chat.composer->subscribe(
      [this, id](const quorvel::text_field::FieldEvent& event) { composer_event(id, event); });
}

std::string composer_placeholder(agent::Provider provider) {
  return fmt::format("Ask {} to build, fix, or explain…", agent::display_name(provider));
}

// Writes the field and the saved draft together, so the two agree even when the chat has no
// composer. The field is left alone when its text is already right.
void Hub::set_composer(std::uint64_t id, std::string_view text) {
  auto live = chats_.find(id);
  if (live == chats_.end())
    return;
  Chat& chat = live->second;
  // Marks the change events caused here as the hub's own. Only the outermost writer clears the
  // flag: a nested call finds it already true and leaves it set for the caller still at work.
  const bool outer = !std::exchange(writing_composer_, true);
  if (chat.composer && chat.composer->text() != text)
    chat.composer->set_value(text);
  chat.saved.session.draft = std::string(text);
  if (outer)
    writing_composer_ = false;
}

void Hub::composer_event(std::uint64_t id, const quorvel::text_field::FieldEvent& event) {
  using Kind = quorvel::text_field::FieldEvent::Kind;
  auto live = chats_.find(id);
  switch (event.kind) {
    case Kind::Changed: {
      if (live == chats_.end()) {
        shell_.save_draft_later();
        return;
      }
      Chat& chat = live->second;
      const std::string& text = chat.composer_draft();
      // The hub's own write already holds the draft; nothing the user did happened here.
      if (writing_composer_) {
        chat.saved.session.draft = text;
        return;
      }
      // A change into or out of a skill query opens the menu afresh at its first row.
      bool redraw = quorvel::chat::skills_ui::query(text) ||
                    quorvel::chat::skills_ui::query(chat.saved.session.draft);
      if (redraw) {
        chat.skill_selection = 0;
        chat.skill_menu_closed = false;
      }
      // Going between blank and not blank also needs a redraw; other typing only schedules a draft
      // save, which keeps each keystroke cheap.
      redraw = redraw || blank(text) != blank(chat.saved.session.draft);
      chat.saved.session.draft = text;
      shell_.save_draft_later();
      if (redraw)
        shell_.notify();
      return;
    }
    case Kind::Submit:
      // A submit raised while the hub writes the composer is not the user's: sending from here
      // would run the send path inside itself.
      if (writing_composer_)
        return;
      send_agent_message(id, std::nullopt);
      break;
    case Kind::Cancel:
      if (highlight_ && highlight_->target.chat == id)
        highlight_.reset();
      if (live != chats_.end())
        live->second.send_block.reset();
      break;
    case Kind::Paste: {
      std::vector<attachments::ClipboardEntry> images;
      // One paste can mix file paths and image data. Paths are attached at once, while the images
      // are gathered and imported together.
      for (const auto& entry : event.entries) {
        if (entry.kind == quorvel::text_field::PasteEntry::Kind::Paths) {
          attach_chat_files(id, std::vector<fs::path>(entry.paths.begin(), entry.paths.end()));
        } else {
          images.push_back(
              {.kind = attachments::ClipboardEntry::Kind::Image, .text = {}, .bytes = entry.png});
        }
      }
      if (!images.empty())
        paste_chat_images(id, std::move(images));
      break;
    }
    default:
      return;
  }
  shell_.notify();
}

// True only while the deadline lies ahead and the sent message is still among the items; the timer
// may not have removed an expired entry yet.
bool Hub::undo_open(std::uint64_t id) const {
  const auto live = chats_.find(id);
  if (live == chats_.end() || !live->second.sent_undo ||
      clock_() >= live->second.sent_undo->deadline)
    return false;
  return live->second.items.find(live->second.sent_undo->client_id).has_value();
}

bool Hub::chat_suggestion_key(std::uint64_t id, bool tab) {
  auto live = chats_.find(id);
  if (live == chats_.end() || !live->second.composer)
    return false;
  Chat& chat = live->second;
  std::optional<quorvel::chat::Suggestion> offered =
      quorvel::chat::next_step(chat, chat.composer->text());
  if (!offered)
    return false;
  // Used or dismissed, the suggestion of this message is not offered again.
  chat.saved.session.dismissed_suggestion = offered->message;
  chat.composer->set_suggestion(std::nullopt);
  if (tab)
    set_composer(id, offered->prompt);
  shell_.save_draft_later();
  shell_.notify();
  return true;
}

std::vector<std::size_t> Hub::skill_menu(std::uint64_t id) const {
  const auto live = chats_.find(id);
  if (live == chats_.end() || live->second.skill_menu_closed || live->second.retired())
    return {};
  const std::optional<std::string> query =
      quorvel::chat::skills_ui::query(live->second.composer_draft());
  return query ? quorvel::chat::skills_ui::matching(*query) : std::vector<std::size_t>{};
}

// Handles keys only while the menu has matches; otherwise the key is reported as not taken and
// stays with the composer.
bool Hub::skill_menu_key(std::uint64_t id, quorvel::text_field::Key key) {
  using quorvel::text_field::Key;
  const std::vector<std::size_t> matches = skill_menu(id);
  if (matches.empty())
    return false;
  Chat& chat = chats_.at(id);
  const std::size_t n = matches.size();
  switch (key) {
    case Key::Up:
      // Wraps at both ends. Adding `n` first keeps the unsigned value from going below zero: with
      // three matches, Up from 0 gives (0 + 3 - 1) % 3 = 2, and Down from 2 gives 0.
      chat.skill_selection = (chat.skill_selection + n - 1) % n;
      break;
    case Key::Down:
      chat.skill_selection = (chat.skill_selection + 1) % n;
      break;
    case Key::Tab:
    case Key::Enter:
      // The selection is limited to the last match, because it is stored apart from the list and
      // the list may have become shorter.
      choose_chat_skill(id, matches[std::min(chat.skill_selection, n - 1)]);
      break;
    case Key::Escape:
      chat.skill_menu_closed = true;
      break;
    default:
      return false;
  }
  shell_.notify();
  return true;
}

void Hub::choose_chat_skill(std::uint64_t id, std::size_t skill) {
  const auto live = chats_.find(id);
  if (skill >= orchestration::SKILLS.size() || live == chats_.end())
    return;
  set_composer(id, quorvel::chat::skills_ui::choice_text(skill));
  live->second.skill_menu_closed = false;
  columns_->focus_composer(id);
  shell_.save_draft_later();
  shell_.notify();
}

void Hub::close_skill_menu(std::uint64_t id) {
  if (auto live = chats_.find(id); live != chats_.end() && !live->second.skill_menu_closed) {
    live->second.skill_menu_closed = true;
    shell_.notify();
  }
}

// Images become attachments; other files are written into the text as quoted paths, replacing the
// selection, or appended to the saved draft when there is no composer. A path that cannot be
// quoted shows a notice, and the images are still attached.
void Hub::attach_chat_files(std::uint64_t id, std::vector<fs::path> paths) {
  auto live = chats_.find(id);
  if (live == chats_.end() || live->second.retired())
    return;
  Chat& chat = live->second;
  std::vector<fs::path> images;
  std::vector<fs::path> others;
  for (auto& path : paths)
    (attachments::is_image(path) ? images : others).push_back(std::move(path));
  if (!others.empty()) {
    auto quoted = attachments::quoted_paths(others);
    if (!quoted) {
      chat.attachment_notice = quoted.error().message();
    } else if (chat.composer) {
      const auto selection = chat.composer->selection();
      const bool outer = !std::exchange(writing_composer_, true);
      chat.composer->replace(selection.start, selection.end, " " + *quoted + " ");
      if (outer)
        writing_composer_ = false;
      chat.saved.session.draft = chat.composer->text();
    } else {
      chat.saved.session.draft += " " + *quoted + " ";
    }
  }
  if (!images.empty()) {
    paste_chat_images(id, {{.kind = attachments::ClipboardEntry::Kind::Paths,
                            .text = {},
                            .bytes = {},
                            .paths = std::move(images)}});
  }
  shell_.persist_workspace();
  shell_.notify();
}

void Hub::paste_chat_images(std::uint64_t id, std::vector<attachments::ClipboardEntry> entries) {
  auto live = chats_.find(id);
  if (live == chats_.end())
    return;
  Chat& chat = live->second;
  const agent::Provider provider = chat.saved.provider;
  ++chat.pending_pastes;
  chat.attachment_notice.reset();
  shell_.notify();
  // The job owns its entries and its own copy of the store function, so it reads nothing of the
  // hub or the chat while it runs.
  auto work = [entries = std::move(entries),
               store = store_image_]() -> Result<std::vector<fs::path>> {
    auto data = preferences::Preferences::folder();
    if (!data)
      return std::unexpected(std::move(data.error()));
    const fs::path folder = *data / "attachments";
    std::vector<fs::path> stored;
    for (const auto& entry : entries) {
      // One entry that cannot be imported fails the whole paste, so the draft gets either all its
      // images or none.
      auto images = attachments::import(entry, folder, store);
      if (!images)
        return std::unexpected(std::move(images.error()));
      stored.insert(stored.end(), images->begin(), images->end());
    }
    return stored;
  };
  background::run_job(context_.get(), std::move(work),
                      [this, id, provider](Result<std::vector<fs::path>> stored) {
                        // The chat is found again by id, since it may have been closed while the
                        // images were being stored.
                        auto found = chats_.find(id);
                        if (found == chats_.end())
                          return;
                        Chat& target = found->second;
                        if (target.pending_pastes > 0)
                          --target.pending_pastes;
                        if (!stored) {
                          target.attachment_notice =
                              fmt::format("Could not add image: {}", stored.error().message());
                        } else {
                          // Images pasted just before a provider switch stay with the draft they
                          // were pasted into.
                          auto& images = target.saved.provider == provider
                                             ? target.saved.session.draft_images
                                             : target.saved.conversations[provider].draft_images;
                          images.insert(images.end(), stored->begin(), stored->end());
                        }
                        shell_.persist_workspace();
                        shell_.notify();
                      });
}

void Hub::drop_chat_files(std::uint64_t id, std::vector<fs::path> paths) {
  auto live = chats_.find(id);
  if (live == chats_.end())
    return;
  if (!live->second.retired())
    columns_->focus_composer(id);
  attach_chat_files(id, std::move(paths));
}

// Works on a live chat or a stored record. Without an artifacts root or a workspace the folder is
// cleared, so the agent is not told of one that no longer applies. Otherwise the earlier folder
// and today's date go into choosing the new one.
void Hub::prepare_artifacts(std::uint64_t id) {
  auto live = chats_.find(id);
  agent::SavedSession* session = nullptr;
  if (live != chats_.end())
    session = &live->second.saved.session;
  else if (auto kept = saved_.find(id); kept != saved_.end())
    session = &kept->second.session;
  if (session == nullptr)
    return;
  const auto& root = shell_.preferences().artifacts;
  const std::optional<Home> workspace = near_.home_of(id);
  if (!root || root->empty() || !workspace) {
    session->artifacts.reset();
    return;
  }
  const std::string today = quorvel::chat::local_date(static_cast<std::time_t>(shell_.now()));
  session->artifacts =
      quorvel::chat::artifact_folder(*root, workspace->label, session->artifacts, today);
  // The agent can still be told of the folder when it cannot be made.
  std::error_code ignored;
  fs::create_directories(*session->artifacts, ignored);
}

void Hub::select_default_model(std::uint64_t id) {
  auto live = chats_.find(id);
  if (live == chats_.end())
    return;
  Chat& chat = live->second;
  auto& session = chat.saved.session;
  const auto& defaults = shell_.preferences().agent_defaults;
  // Defaults fill only an empty model, and the effort only if that is empty too, so a choice made
  // in the chat is kept. The last step then settles the choice against the models the connection
  // has listed.
  if (auto entry = defaults.find(chat.saved.provider);
      session.model.empty() && entry != defaults.end()) {
    session.model = entry->second.model;
    if (session.effort.empty())
      session.effort = entry->second.effort;
  }
  session.select_model(chat.connection.models);
}

// A chat that is being stopped or waits for an answer does not count as working, even if its turn
// is still marked as running.
bool Hub::agent_working(std::uint64_t id) const {
  const auto live = chats_.find(id);
  if (live == chats_.end() || live->second.stop_requested || !live->second.requests.empty())
    return false;
  return live->second.running || near_.orchestration_status(id) == AgentStatus::Running;
}

std::vector<std::uint64_t> Hub::offline_chats() const {
  std::vector<std::uint64_t> out;
  for (const layout::Pane* pane : near_.shown_layout().root.panes()) {
    for (const layout::Tab& tab : pane->tabs) {
      if (tab.kind == layout::ViewKind::Agent && agent_status(tab.id) == AgentStatus::Offline)
        out.push_back(tab.id);
    }
  }
  return out;
}

void Hub::hide_chat_command(std::uint64_t chat) {
  command_runs_->hide_chat_command(chat);
}
void Hub::stop_agent(std::uint64_t id) {
  // Workers report their stop to the orchestration once it reaches the hub.
  auto live = chats_.find(id);
  if (live == chats_.end())
    return;
  Chat& chat = live->second;
  chat.notice.reset();
  // A first turn still waiting for its thread has not reached the agent, so it is taken back and
  // its text returns to the composer.
  if (std::exchange(chat.first_turn, std::nullopt) && quorvel::chat::restore_unsent_message(chat))
    set_composer(id, chat.saved.session.draft);
  chat.stop_requested = true;
  // An agent in a terminal can be interrupted without a known turn id, and a fixed name stands in
  // for it. With neither there is nothing to stop, and the request to stop is withdrawn.
  std::optional<std::string> turn = chat.turn_id;
  if (!turn && chat.saved.session.terminal)
    turn = "native";
  if (!turn) {
    chat.stop_requested = false;
    shell_.notify();
    return;
  }
  near_.worker_stopped(id);
  json::Dynamic params = json::Dynamic::object();
  params["threadId"] =
      chat.saved.session.thread_id ? json::Dynamic(*chat.saved.session.thread_id) : json::Dynamic();
  params["turnId"] = *turn;
  auto sent = rpc_agent(agent::method::turn_interrupt, std::move(params),
                        quorvel::chat::pending::Interrupt{id});
  // If the interrupt cannot be sent the agent goes on working, so a close that was waiting for the
  // stop is called off too.
  if (!sent) {
    chat.notice = sent.error().message();
    chat.stop_requested = false;
    chat.pending_close.reset();
  }
  shell_.notify();
}
void Hub::browse_chat_files(std::uint64_t id) {
  if (!chats_.contains(id))
    return;
  // The answer finds the chat again by id: it may be gone by the time the user chose.
  auto chosen = [this, id](std::vector<fs::path> paths) {
    if (!paths.empty())
      attach_chat_files(id, std::move(paths));
  };
  shell_.dialogs().files->ask(shell_.window(), std::move(chosen));
}
void Hub::show_run_terminal(std::uint64_t chat) {
  command_runs_->show_run_terminal(chat);
}
void Hub::discard_run_outputs(std::uint64_t chat) {
  command_runs_->discard_run_outputs(chat);
}
void Hub::connect_settings_agent(agent::Provider) {}

void Hub::reveal_agent_input(std::uint64_t chat) {
  columns_->reveal_agent_input(chat);
}
// Passing no value clears the field's suggestion, so one that no longer fits the text does not
// linger.
void Hub::sync_chat_suggestion(std::uint64_t id) {
  auto live = chats_.find(id);
  if (live == chats_.end() || !live->second.composer)
    return;
  Chat& chat = live->second;
  std::optional<quorvel::chat::Suggestion> offered =
      quorvel::chat::next_step(chat, chat.composer->text());
  chat.composer->set_suggestion(offered ? std::optional<std::string>(std::move(offered->prompt))
                                        : std::nullopt);
}

// Gives the terminal and the folder to open it in: the session's own folder, else the home folder,
// else an empty path. A retired chat or one without a terminal gives nothing.
std::optional<std::pair<std::string, std::filesystem::path>> Hub::agent_terminal(
    std::uint64_t chat) const {
  const agent::SavedChat* record = this->record(chat);
  if (!record || record->retired() || !record->session.terminal)
    return std::nullopt;
  std::filesystem::path folder = record->session.cwd
                                     ? *record->session.cwd
                                     : folders::home().value_or(std::filesystem::path());
  return std::pair{*record->session.terminal, std::move(folder)};
}

}  // namespace quorvel::app::chat

namespace quorvel::app::chat {

void Hub::remove_attached_image(std::uint64_t id, const fs::path& path) {
  if (Chat* chat = live(id)) {
    std::erase_if(chat->saved.session.draft_images,
                  [&](const fs::path& image) { return same_path(image, path); });
  }
  shell_.persist_workspace();
  shell_.notify();
}

void Hub::preview_attached_image(std::uint64_t id, std::optional<fs::path> path) {
  if (Chat* chat = live(id))
    chat->preview = std::move(path);
  shell_.notify();
}

// Only chats that have not started follow a change of project: no worker, thread, terminal or
// running turn. A client that already exists was started with the old folder, so with a runtime it
// is connected again.
void Hub::follow_project(const std::optional<fs::path>& folder) {
  for (auto& [id, chat] : chats_) {
    agent::SavedChat& saved = chat.saved;
    if (!near_.shown_layout().contains(id) || saved.worker || saved.session.thread_id ||
        saved.session.terminal || chat.running)
      continue;
    saved.session.cwd = folder;
    if (chat.connection.client && near_.runtime())
      connect_chat(id);
  }
}

void Hub::toggle_activity(std::uint64_t id, const std::string& key) {
  Chat* chat = live(id);
  if (!chat)
    return;
  // `erase` returns 0 when the key was absent, which means the row was closed and is now opened.
  if (!chat->expanded.erase(key))
    chat->expanded.insert(key);
  shell_.notify();
}

// Moves the keyboard focus between the composer and the terminal views as they appear or go. The
// focus leaves the composer only if it is there now and the text is empty, so typing is never
// interrupted.
void Hub::hand_over_focus(std::uint64_t id) {
  Chat* chat = live(id);
  if (!chat)
    return;
  QWidget* composer = columns_->composer_widget(id);
  const bool composer_idle = composer && composer->hasFocus() && chat->composer_text().empty();
  // This wish is used up whether or not the focus moves, so a terminal that shows up late cannot
  // take the focus at some later time.
  if (std::exchange(chat->command_run_focus, false) && chat->saved.command_terminal) {
    QWidget* view = near_.terminal_view(*chat->saved.command_terminal);
    if (view && composer_idle)
      view->setFocus(Qt::OtherFocusReason);
  }
  QWidget* own = near_.terminal_view(id);
  if (!own || chat->retired())
    return;
  if (chat->controls_visible()) {
    // Unlike the command terminal's, this wish is kept until the composer is idle, and cleared
    // only when the focus really moves.
    if (chat->controls_focus && composer_idle) {
      chat->controls_focus = false;
      own->setFocus(Qt::OtherFocusReason);
    }
  } else if (own->hasFocus() && composer) {
    composer->setFocus(Qt::OtherFocusReason);
  }
}

}  // namespace quorvel::app::chat
