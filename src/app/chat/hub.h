#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "agent/events.h"
#include "app/chat/board.h"
#include "app/chat/chat.h"
#include "app/chat/dictation.h"
#include "app/chat/neighbours.h"
#include "app/command.h"
#include "app/timers.h"
#include "attachments/attachments.h"
#include "base/error.h"
#include "chat/chats.h"
#include "chat/session_prep.h"
#include "json/document.h"
#include "text_field/text_field.h"

class QObject;
class QWidget;

namespace quorvel::app {
class Shell;
}
namespace quorvel::chat {
struct Effects;
}
namespace quorvel::layout {
struct Tab;
}

namespace quorvel::app::chat {

// "Ask Codex to build, fix, or explain…": the composer's placeholder for a provider.
std::string composer_placeholder(agent::Provider provider);

class BoardHost;
class Columns;
namespace controls_ui {
class CommandRuns;
}

// The chat hub: every chat of the window, live or retired, the find-in-chat highlight and the
// state of the chat header and the workspace pages, with the chat columns, the command runs and
// the session preparation that work on them. It is made with the window's shell and its own
// neighbours, and keeps its state to itself: the rest of the window reads it and calls its
// operations. Main thread only.
class Hub final : private quorvel::chat::Chats {
  // The parts of the subsystem that change the chats they work on.
  friend class Columns;
  friend class controls_ui::CommandRuns;

 public:
  Hub(Shell& shell, Neighbours& neighbours);
  ~Hub() override;
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Takes the chats of a loaded workspace; no live connections yet.
  void restore(std::map<std::uint64_t, agent::SavedChat> saved);
  // Puts a retired chat's record in, replacing one kept under the id.
  void insert_saved(std::uint64_t id, agent::SavedChat chat);
  // Puts a chat in live as `record` holds it (flags, connection, items), with a composer made
  // from its draft, replacing any chat kept under the id. For tests that start a chat in a
  // state no user path reaches at once.
  void insert_live(std::uint64_t id, quorvel::chat::Record record);
  // Every chat's record, live and retired, and each live chat's current items.
  Persisted persisted() const;
  // The record of a live or retired chat.
  const agent::SavedChat* record(std::uint64_t id) const override;
  // The live chat, when there is one.
  const Chat* chat(std::uint64_t id) const;
  // The chat of the active pane's shown tab, when that is an agent tab.
  std::optional<std::uint64_t> active_agent() const;

  // The live chats and the retired ones, by id.
  const std::map<std::uint64_t, Chat>& chats() const { return chats_; }
  const std::map<std::uint64_t, agent::SavedChat>& saved() const { return saved_; }
  // A live chat's record for the orchestration, which keeps the plan records inside the chats.
  quorvel::chat::Record* plan_record(std::uint64_t id);
  const std::optional<Highlight>& highlight() const { return highlight_; }
  // The open picker of the chat header.
  const std::optional<Picker>& open_picker() const { return open_picker_; }
  void toggle_picker(Picker picker);
  void close_picker();
  // The open Board or Archive page, and its display flags.
  const std::optional<WorkspacePage>& workspace_page() const { return workspace_page_; }
  bool page_archive() const { return page_archive_; }
  bool page_search_open() const { return page_search_open_; }
  bool archive_stale() const { return archive_stale_; }
  void close_workspace_page();
  // The chats changed in a way the Archive shows: it is built again on its next refresh.
  void refresh_archive_later();
  // The name the user gave the chat (a renamed tab or row).
  void name_chat(std::uint64_t chat, std::string name);

  // A message-search hit was opened: its group opens and the hit is highlighted and scrolled to.
  void reveal_hit(const messages::MessageId& hit,
                  std::shared_ptr<const markdown::SearchQuery> query);
  // The chat's history scrolled to the highlighted hit; later frames leave the reader where
  // they are.
  void hit_scrolled_to(std::uint64_t chat);

  // The chat columns shown in agent tabs, and the chats' command runs in terminal tabs.
  Columns& columns() const { return *columns_; }
  controls_ui::CommandRuns& command_runs() const { return *command_runs_; }
  quorvel::chat::SessionPrep& session_prep() { return session_prep_; }

  // Writes the chat's session guidance, context and hand-off files and keeps the guidance and
  // the code index on the live chat; fails with "Agent was closed" for an unknown chat.
  Result<> prepare_session(std::uint64_t chat);
  // The text of the chat's `context.md`.
  Result<std::string> session_context(std::uint64_t chat) const;
  // What the agent is sent for a composer text (a skill command becomes the skill's prompt).
  Result<std::string> fen_prompt(std::uint64_t chat, std::string_view text) const;
  // The roster row of an agent tab's chat; none for finished, archived and unknown chats.
  std::optional<workspace_context::Member> roster_member(const layout::Tab& tab) const;

  // Applies one event of a chat's current connection; the caller redraws.
  void agent_event(std::uint64_t chat, const agent::Event& event);
  // Queues one of the chat's own requests and remembers what it was for.
  Result<std::uint64_t> rpc_agent(std::string_view method, json::Dynamic params, PendingKind kind);
  // Sends `turn/start` for a message already recorded as the pending user message.
  Result<> start_agent_turn(std::uint64_t chat, std::string_view text);
  // Records and sends one message into the running turn, reporting its own failure.
  void steer_agent_message(std::uint64_t chat, std::string text);
  // Re-attaches the conversations of connected chats whose thread is not known to the agent.
  void resume_agents();
  // Moves the chat to another provider, keeping one saved session per provider and handing the
  // conversation's note to the new agent.
  void switch_provider(std::uint64_t chat, agent::Provider provider);
  // Moves the chat to the agent the settings name for a skill; the caller persists.
  void use_skill_agent(std::uint64_t chat, std::string_view skill);
  // The chat's automatic title and meeting link, into its record and its tabs. Does not persist.
  void sync_agent_title(std::uint64_t chat);
  // Keeps the chat's message-question request in step with its newest agent message.
  void sync_message_question(std::uint64_t chat);
  // Ends the session and archives the chat, checking nothing.
  void retire_agent(std::uint64_t chat);
  // Removes the chats whose tab was closed while their turn ran, once it has ended.
  void finish_closed_chats();
  // A meeting folder got a new name or place; the caller persists.
  void move_meeting_chat_links(const std::filesystem::path& from, const std::filesystem::path& to);
  // The workspace on screen got a project folder: the chats of its layout that never started a
  // conversation work there from now on, and a connected one reconnects there.
  void follow_project(const std::optional<std::filesystem::path>& folder);
  // The welcome screen's idea titles, and the command a setup button types into its terminal.
  static std::string_view idea_title(std::uint8_t idea);
  static std::string setup_command(agent::Provider provider, Setup setup);

  // Makes every agent tab's chat live and connects the ones that should run.
  void sync_agents();
  AgentStatus agent_status(std::uint64_t chat) const;
  // The decision waiting for the user in the chat, when it needs the user.
  std::optional<Decision> decision(std::uint64_t chat) const;
  // A turn of the chat (or its plan) runs, no stop was asked for and no request waits.
  bool agent_working(std::uint64_t chat) const;
  // Header options of the active chat: its fast mode, and a row of the open picker.
  void toggle_agent_fast();
  void pick_agent_option(std::uint32_t row);
  // Connects a stopped or offline chat anew, unless it is retired or its turn runs or stops.
  void reconnect_chat(std::uint64_t chat);
  // The agent tabs on screen whose chat is offline.
  std::vector<std::uint64_t> offline_chats() const;
  void connect_chat(std::uint64_t chat);
  void toggle_agent_controls(std::uint64_t chat);
  void hide_chat_command(std::uint64_t chat);
  // Sends the composer's text (no `text`) or the given one.
  void send_agent_message(std::uint64_t chat, std::optional<std::string> text);
  void stop_agent(std::uint64_t chat);
  void archive_agent(std::uint64_t chat);
  void mark_agent_done(std::uint64_t chat, std::int64_t now);
  void close_agent_session(std::uint64_t chat);
  void resume_agent(std::uint64_t chat);
  // Answers the front request: 1 allows or continues, 0 declines or stops.
  void answer_agent(std::uint64_t chat, std::uint8_t answer);
  void agent_answer_option(std::uint64_t chat, std::uint32_t question, std::uint32_t option);
  void use_agent_idea(std::uint64_t chat, std::uint8_t idea);
  void browse_chat_files(std::uint64_t chat);
  void show_run_terminal(std::uint64_t chat);
  void discard_run_outputs(std::uint64_t chat);
  void connect_settings_agent(agent::Provider provider);
  void run_agent_setup(agent::Provider provider, Setup setup);
  // Closing the chat's tab: false when the tab stays (workers first, or a turn to stop).
  bool close_agent(std::uint64_t pane, std::uint64_t chat);
  void handoff_chat_draft(std::uint64_t chat);
  void reveal_agent_input(std::uint64_t chat);
  void sync_chat_suggestion(std::uint64_t chat);
  // For an agent tab whose chat's agent runs in a runtime terminal: that terminal and its
  // working folder.
  std::optional<std::pair<std::string, std::filesystem::path>> agent_terminal(
      std::uint64_t chat) const;
  // Keeps a draft handed to an agent's terminal in step with it; `typed` when the user typed.
  void sync_cli_draft(std::uint64_t tab, bool typed);
  bool archive_done_agents(std::int64_t now);
  // The title, model name and status an agent tab's chat is shown with.
  AgentDetails workspace_agent_details(const layout::Tab& tab) const;
  // "Connected", "Connecting…", "Connection failed" or "Not connected", with a detail text.
  std::pair<std::string, std::optional<std::string>> settings_agent_status(
      agent::Provider provider) const;
  // A new chat record for the provider, with its agent defaults.
  agent::SavedChat new_chat(agent::Provider provider) const;
  // Whether the chat may be archived now.
  bool can_request_archive(std::uint64_t chat) const;
  // Dictation into a chat's composer: the dictate button starts it or, while it listens, stops
  // it; starting in another chat ends the one running first.
  void toggle_dictation(std::uint64_t chat);
  void stop_dictation();
  // A status for the chat's dictation; another chat's is dropped.
  void dictation_status(std::uint64_t chat, std::optional<std::string> message, bool listening);
  // Enter and Escape while the chat's dictation listens: Enter drops the provisional words and
  // goes on to send, Escape stops the dictation and is taken.
  bool dictation_key(std::uint64_t chat, text_field::Key key);
  const std::optional<Dictation>& dictation() const { return dictation_; }
  // Where the capture executable is found; beside the application's own unless a test says.
  void set_capture_helper(std::function<std::optional<std::filesystem::path>()> helper) {
    capture_helper_ = std::move(helper);
  }
  std::optional<std::filesystem::path> capture_helper() const { return capture_helper_(); }
  void load_agent_history(std::uint64_t chat);
  void open_workspace_page(std::uint64_t workspace, PageKind page);
  void toggle_workspace_search();
  void refresh_archive();
  void retire_board_agent(std::uint64_t chat, bool immediate);
  // The agent tabs of the active workspace whose chat's archived flag equals `archived` (a tab
  // without a record counts as not archived), in pane and tab order. With a cache the previews
  // and search texts come from it, and it forgets the chats that left the workspace.
  std::vector<board_ui::Entry> board_entries(bool archived,
                                             board_ui::EntryCache* cache = nullptr) const;
  board_ui::Lane board_lane(const board_ui::Entry& entry) const;
  // The Board's search: the entry matches, or it is a coordinator with a task title that does.
  bool board_matches(const board_ui::Entry& entry, std::string_view query) const;
  bool can_retire_from_board(const board_ui::Entry& entry) const;
  // The Board's entries by lane, each lane in entry order.
  std::array<std::vector<board_ui::Entry>, board_ui::kLaneCount> board_lanes(
      std::string_view query, board_ui::EntryCache* cache = nullptr) const;
  // What the open page's view reads and runs.
  BoardHost& board_host() { return *board_host_; }

  // Gives the chat its default model and fits model and effort to the catalogue.
  void select_default_model(std::uint64_t chat);

  // The composer's keys, as its column offers them before the field sees them (Escape, Tab,
  // arrows and Enter without modifiers, while the composer has the keyboard); each gives whether
  // it took the key. Escape withdraws the message of the open undo window.
  bool undo_send_key(std::uint64_t chat);
  // Tab takes the follow-up suggestion shown in an empty composer, Escape dismisses it.
  bool chat_suggestion_key(std::uint64_t chat, bool tab);
  // Moves through, picks from or closes the skill menu.
  bool skill_menu_key(std::uint64_t chat, quorvel::text_field::Key key);
  // Puts "/", the skill's command and one space into the composer.
  void choose_chat_skill(std::uint64_t chat, std::size_t skill);
  // The catalogue indexes of the skills the composer's text asks for; empty while the menu is
  // closed or the text asks for none.
  std::vector<std::size_t> skill_menu(std::uint64_t chat) const;
  // A press outside the skill menu closes it as Escape would.
  void close_skill_menu(std::uint64_t chat);
  // The undo window of the chat's last composer send is open and its message still there.
  bool undo_open(std::uint64_t chat) const;
  // Arms the timer that closes the chat's undo window at `deadline` (the hub's clock).
  void expire_undo(std::uint64_t chat, std::chrono::milliseconds deadline);
  // "Edit message" on a sent message: its text and images go back into the composer.
  void edit_sent(std::uint64_t chat, std::string_view item);
  // One event of a chat's composer.
  void composer_event(std::uint64_t chat, const quorvel::text_field::FieldEvent& event);
  // Replaces the composer's text and the draft; the composer's own events of this change are not
  // taken for the user's.
  void set_composer(std::uint64_t chat, std::string_view text);
  // Opens or closes an activity group (or one of its items) of the chat's history.
  void toggle_activity(std::uint64_t chat, const std::string& key);
  // A command run started or the agent-controls card opened: the keyboard goes to their
  // terminal once the composer of the chat on screen holds nothing. The frame pass asks.
  void hand_over_focus(std::uint64_t chat);

  // Attachments: files chosen or dropped, images pasted (imported off the main thread).
  void attach_chat_files(std::uint64_t chat, std::vector<std::filesystem::path> paths);
  void paste_chat_images(std::uint64_t chat, std::vector<attachments::ClipboardEntry> entries);
  void drop_chat_files(std::uint64_t chat, std::vector<std::filesystem::path> paths);
  // The two click targets of an attached image; no path closes the large picture.
  void remove_attached_image(std::uint64_t chat, const std::filesystem::path& path);
  void preview_attached_image(std::uint64_t chat, std::optional<std::filesystem::path> path);
  // Sets and creates the chat's dated artifact folder.
  void prepare_artifacts(std::uint64_t chat);

  // Seams for tests. The monotonic clock of undo windows (milliseconds).
  void set_clock(std::function<std::chrono::milliseconds()> clock) { clock_ = std::move(clock); }
  // How images are decoded and stored; the image code of the UI by default.
  void set_image_store(attachments::StoreImage store) { store_image_ = std::move(store); }
  // The notification sounds: `completed` for a finished turn, else "needs you".
  void set_sound_player(std::function<void(bool completed)> play) { play_sound_ = std::move(play); }
  // Takes the runtime configuration away, so that chats connect headless as without one.
  void run_headless() { runtime_ = false; }
  // Connects chats headless while keeping the runtime for terminal tabs.
  void connect_headless() { headless_ = true; }

 private:
  class PageHost;
  std::unique_ptr<BoardHost> make_page_host();
  // The page's search field events, and closing its search.
  void page_search_event(const quorvel::text_field::FieldEvent& event);
  void close_page_search();
  // Applies what the chat's connection has queued, then redraws once. Main thread.
  void drain(std::uint64_t chat, std::uint64_t generation);
  // `agent_event` without the save and the redraw; true when the event is worth a save.
  bool handle(std::uint64_t chat, const agent::ChatEvent& event);
  // A skill command typed into a fresh chat whose skill prefers another agent: moves the chat to
  // it and keeps the message to send once that agent is ready. True when the chat moved.
  bool hold_for_skill_agent(std::uint64_t chat, const std::string& text, std::string_view skill);
  // Records and sends one steering message; composer sends carry the pending command outputs.
  void steer(std::uint64_t chat, std::string text, bool attach_outputs);
  // Drops every trace of a closed chat: its record, live state and undo timer.
  void forget(std::uint64_t chat);
  // Ends a live chat's session (close, done, archive).
  void end_session(std::uint64_t chat);
  // Subscribes to the free-text fields of the chat's questions that have no subscription yet.
  void wire_questions(std::uint64_t chat);
  // Makes a live chat's composer and subscribes to it.
  void attach_composer(std::uint64_t id, Chat& chat);
  // The draft handed to the agent's terminal: it ends once a new user message shows that it went
  // out from there; it is dropped, the composer emptied when it still holds it; and a send from
  // the chat is refused while the draft still waits in the terminal (true when refused).
  void confirm_handoff(std::uint64_t chat, const std::vector<agent::Item>& received);
  void clear_handoff(std::uint64_t chat);
  bool refuse_send(std::uint64_t chat);
  // Applies what the dictation's capture process said since the last drain.
  void drain_dictation(std::uint64_t task);
  void apply_dictation(const quorvel::meeting::Event& event);
  // Follows what an applied event asks of the composer and the history.
  void follow(std::uint64_t id, const quorvel::chat::Effects& effects);
  // The project folder of the workspace that holds the chat's tab.
  std::optional<std::filesystem::path> project_of(std::uint64_t chat) const;
  // A live chat's items, else a retired chat's transcript.
  std::span<const agent::Item> chat_items(std::uint64_t chat) const;
  Chat* live(std::uint64_t id);
  // What the logic over several chats reads of them.
  const quorvel::chat::Record* live(std::uint64_t id) const override;
  AgentStatus status(std::uint64_t id) const override;
  const std::vector<agent::Item>* items(std::uint64_t id) const override;

  Shell& shell_;
  Neighbours& near_;
  // Where posted work and finished jobs land; gone with the hub, so late ones are dropped.
  std::unique_ptr<QObject> context_;
  std::map<std::uint64_t, Chat> chats_;
  std::map<std::uint64_t, agent::SavedChat> saved_;
  std::optional<Highlight> highlight_;
  std::optional<Picker> open_picker_;
  std::optional<WorkspacePage> workspace_page_;
  quorvel::chat::SessionPrep session_prep_;
  std::function<std::chrono::milliseconds()> clock_;
  std::optional<Dictation> dictation_;
  std::uint64_t dictation_tasks_ = 0;
  std::function<std::optional<std::filesystem::path>()> capture_helper_;
  attachments::StoreImage store_image_;
  std::function<void(bool)> play_sound_;
  std::map<std::uint64_t, std::unique_ptr<Task>> undo_timers_;
  // The views and runs over the chats, which they read and change through the hub.
  std::unique_ptr<Columns> columns_;
  std::unique_ptr<controls_ui::CommandRuns> command_runs_;
  std::unique_ptr<BoardHost> board_host_;
  // Set while the hub writes a composer itself.
  bool writing_composer_ = false;
  bool runtime_ = true;
  bool headless_ = false;
  bool page_archive_ = false;
  bool page_search_open_ = false;
  bool archive_stale_ = false;
};

}  // namespace quorvel::app::chat
