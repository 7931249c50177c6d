#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/chat/board.h"
#include "app/chat/chat.h"
#include "app/chat/sessions.h"
#include "app/timers.h"
#include "attachments/attachments.h"
#include "base/error.h"
#include "json/document.h"
#include "text_field/text_field.h"

namespace quorvel::app {
class Quorvel;
}
namespace quorvel::chat {
struct Effects;
}

namespace quorvel::app::chat {

// "Ask Codex to build, fix, or explain…": the composer's placeholder for a provider.
std::string composer_placeholder(agent::Provider provider);

// The chat hub: every chat of the window, live or retired, the find-in-chat highlight and the
// state of the chat header and the workspace pages. Its operations are reached through
// `Quorvel::sessions()`, so that a test's stand-in sees every call. Main thread only.
class Hub final : public Sessions {
 public:
  explicit Hub(Quorvel& root);

  // Takes the chats of a loaded workspace; no live connections yet.
  void restore(std::map<std::uint64_t, agent::SavedChat> saved);
  // Puts a retired chat's record in, replacing one kept under the id.
  void insert_saved(std::uint64_t id, agent::SavedChat chat);
  // Every chat's record, live and retired, and each live chat's current items.
  Persisted persisted() const;
  // The record of a live or retired chat.
  const agent::SavedChat* record(std::uint64_t id) const;
  // The chat of the active pane's shown tab, when that is an agent tab.
  std::optional<std::uint64_t> active_agent() const;

  // The live chats and the retired ones, by id.
  std::map<std::uint64_t, Chat>& chats() { return chats_; }
  const std::map<std::uint64_t, Chat>& chats() const { return chats_; }
  std::map<std::uint64_t, agent::SavedChat>& saved() { return saved_; }
  const std::map<std::uint64_t, agent::SavedChat>& saved() const { return saved_; }
  std::optional<Highlight>& highlight() { return highlight_; }
  const std::optional<Highlight>& highlight() const { return highlight_; }
  // The open picker of the chat header.
  std::optional<Picker>& open_picker() { return open_picker_; }
  const std::optional<Picker>& open_picker() const { return open_picker_; }
  // The open Board or Archive page, and its display flags.
  std::optional<WorkspacePage>& workspace_page() { return workspace_page_; }
  const std::optional<WorkspacePage>& workspace_page() const { return workspace_page_; }
  bool& page_archive() { return page_archive_; }
  const bool& page_archive() const { return page_archive_; }
  bool& page_search_open() { return page_search_open_; }
  const bool& page_search_open() const { return page_search_open_; }
  bool& archive_stale() { return archive_stale_; }
  const bool& archive_stale() const { return archive_stale_; }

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
  // The welcome screen's idea titles, and the command a setup button types into its terminal.
  static std::string_view idea_title(std::uint8_t idea);
  static std::string setup_command(agent::Provider provider, Setup setup);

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

  // Attachments: files chosen or dropped, images pasted (imported off the main thread).
  void attach_chat_files(std::uint64_t chat, std::vector<std::filesystem::path> paths);
  void paste_chat_images(std::uint64_t chat, std::vector<attachments::ClipboardEntry> entries);
  void drop_chat_files(std::uint64_t chat, std::vector<std::filesystem::path> paths);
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
  void sync_agents() override;
  chat::AgentStatus agent_status(std::uint64_t chat) const override;
  std::optional<chat::Decision> decision(std::uint64_t chat) const override;
  bool agent_working(std::uint64_t chat) const override;
  void toggle_agent_fast() override;
  void pick_agent_option(std::uint32_t row) override;
  void reconnect_chat(std::uint64_t chat) override;
  std::vector<std::uint64_t> offline_chats() const override;
  void connect_chat(std::uint64_t chat) override;
  void toggle_agent_controls(std::uint64_t chat) override;
  void hide_chat_command(std::uint64_t chat) override;
  void send_agent_message(std::uint64_t chat, std::optional<std::string> text) override;
  void stop_agent(std::uint64_t chat) override;
  void archive_agent(std::uint64_t chat) override;
  void mark_agent_done(std::uint64_t chat, std::int64_t now) override;
  void close_agent_session(std::uint64_t chat) override;
  void resume_agent(std::uint64_t chat) override;
  void answer_agent(std::uint64_t chat, std::uint8_t answer) override;
  void agent_answer_option(std::uint64_t chat, std::uint32_t question,
                           std::uint32_t option) override;
  void use_agent_idea(std::uint64_t chat, std::uint8_t idea) override;
  void browse_chat_files(std::uint64_t chat) override;
  void show_run_terminal(std::uint64_t chat) override;
  void discard_run_outputs(std::uint64_t chat) override;
  void connect_settings_agent(agent::Provider provider) override;
  void run_agent_setup(agent::Provider provider, Setup setup) override;
  bool close_agent(std::uint64_t pane, std::uint64_t chat) override;
  void handoff_chat_draft(std::uint64_t chat) override;
  void reveal_agent_input(std::uint64_t chat) override;
  void sync_chat_suggestion(std::uint64_t chat) override;
  std::optional<std::pair<std::string, std::filesystem::path>> agent_terminal(
      std::uint64_t chat) const override;
  void sync_cli_draft(std::uint64_t tab, bool typed) override;
  bool archive_done_agents(std::int64_t now) override;
  AgentDetails workspace_agent_details(const layout::Tab& tab) const override;
  std::pair<std::string, std::optional<std::string>> settings_agent_status(
      agent::Provider provider) const override;
  agent::SavedChat new_chat(agent::Provider provider) const override;
  bool can_request_archive(std::uint64_t chat) const override;
  void toggle_dictation(std::uint64_t chat) override;
  void load_agent_history(std::uint64_t chat) override;
  void open_workspace_page(std::uint64_t workspace, PageKind page) override;
  void toggle_workspace_search() override;
  void refresh_archive() override;
  void retire_board_agent(std::uint64_t chat, bool immediate) override;

  // The page's search field events, and closing its search.
  void page_search_event(const quorvel::text_field::FieldEvent& event);
  void close_page_search();
  // Applies what the chat's connection has queued, then redraws once. Main thread.
  void drain(std::uint64_t chat, std::uint64_t generation);
  // `agent_event` without the save and the redraw; true when the event is worth a save.
  bool handle(std::uint64_t chat, const agent::Event& event);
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
  // Brings the mirrored flags of the chat in line with its record.
  static void mirror(Chat& chat);
  // Makes a live chat's composer and subscribes to it.
  void attach_composer(std::uint64_t id, Chat& chat);
  // Follows what an applied event asks of the composer and the history.
  void follow(std::uint64_t id, const quorvel::chat::Effects& effects);
  // The workspace that holds the chat's tab: its label and project folder.
  std::optional<std::pair<std::string, std::optional<std::filesystem::path>>> workspace_of(
      std::uint64_t chat) const;
  // The project folder of the workspace that holds the chat's tab.
  std::optional<std::filesystem::path> project_of(std::uint64_t chat) const;

  Quorvel& root_;
  std::map<std::uint64_t, Chat> chats_;
  std::map<std::uint64_t, agent::SavedChat> saved_;
  std::optional<Highlight> highlight_;
  std::optional<Picker> open_picker_;
  std::optional<WorkspacePage> workspace_page_;
  std::function<std::chrono::milliseconds()> clock_;
  attachments::StoreImage store_image_;
  std::function<void(bool)> play_sound_;
  std::map<std::uint64_t, std::unique_ptr<Task>> undo_timers_;
  // Set while the hub writes a composer itself.
  bool writing_composer_ = false;
  bool runtime_ = true;
  bool headless_ = false;
  bool page_archive_ = false;
  bool page_search_open_ = false;
  bool archive_stale_ = false;
};

}  // namespace quorvel::app::chat
