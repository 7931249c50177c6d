#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include "agent/provider.h"
#include "app/chat/board.h"
#include "app/chat/chat.h"
#include "app/command.h"
#include "app/meeting/meeting.h"
#include "app/onboarding/onboarding.h"
#include "app/settings/settings.h"
#include "app/timers.h"
#include "app/workbench/workbench.h"
#include "app/workspaces/workspaces.h"
#include "core/config.h"
#include "orchestration/records.h"
#include "preferences/preferences.h"
#include "profile/profile.h"
#include "sidebars/widths.h"
#include "theme/palette.h"
#include "ui/background/backdrop.h"
#include "ui/terminal/terminal_view.h"
#include "workspace/store.h"
#include "workspace/workspace.h"
#include "workspace_context/workspace_context.h"

namespace quorvel::shortcuts {
enum class Action : unsigned char;
}
namespace quorvel::widgets {
class Control;
}

namespace quorvel::app {

struct Frame;

// The layers above the window's body, bottom to top.
enum class Layer : std::uint8_t { Drag = 0, Search = 1, Workspace = 2, Profile = 3 };

// The root view of the main window. It holds all application state as plain members; its
// methods are spread over the subsystems (chats, workspaces, settings, meetings, workbench,
// onboarding), each in the files of its own folder. Every state change that needs a new frame
// calls `notify()`, which coalesces into one `render()` on the next turn of the event loop.
//
// The entry points of other subsystems are virtual so that tests can record what the
// dispatcher and the render pass call, and in which order. Main thread only.
class Quorvel : public QWidget {
  Q_OBJECT
 public:
  // What the view takes from its surroundings; the defaults are the real ones.
  struct Environment {
    std::shared_ptr<Timers> timers;
    // Whole seconds since the Unix epoch.
    std::function<std::int64_t()> now;
    // The writer's file operations; the disk when none.
    std::shared_ptr<workspace::Files> files;
  };

  Quorvel(QWidget* window, Environment environment = {});
  // The release hook: a pending debounced save is written and the writer flushed.
  ~Quorvel() override;

  // ---- Commands (execute.cpp) ----------------------------------------------------------------

  // Runs one command: the gates, the closing of transient UI, the command's arm and, for most
  // commands, the shared tail.
  void execute(const Command& command);

  // ---- Wiring (activate.cpp) -----------------------------------------------------------------

  // Makes a shared control run `command` on a click, Enter or Space.
  void on_activate(widgets::Control* control, Command command);
  // The same for any element: a click, or Enter or Space while it has focus, runs the command;
  // the event goes no further.
  void on_activate(QWidget* element, Command command);
  // A command on mouse down that leaves keyboard focus where it was (the meeting dock's buttons).
  void on_mouse_down(QWidget* element, Command command);
  // A command on a double click (renames of sidebar rows and headers).
  void on_double_click(QWidget* element, Command command);
  // A command on a click that also reaches enclosing elements (file tabs).
  void on_click(QWidget* element, Command command);
  // The command of a key-binding action; none for `Quit` and for a `CloseTab` with nothing to
  // close.
  std::optional<Command> command_for(shortcuts::Action action) const;
  void on_action(shortcuts::Action action);

  // ---- Render pass (render.cpp) --------------------------------------------------------------

  // Marks the view dirty; one render follows on the next turn of the event loop.
  void notify();
  // The per-frame duties, then the regions brought in line with the state.
  void render();
  bool render_pending() const { return render_scheduled_; }
  // The active pane's active tab, when there is one.
  const layout::Tab* active_tab() const;
  // The active tab is a settings tab and no workspace page is open: the settings page fills
  // the main row.
  bool settings_shown() const;
  // The terminal dock is drawn.
  bool dock_visible() const;
  // The inspector is drawn.
  bool inspector_visible() const;
  // The palette and (effective) theme this frame draws with.
  std::pair<theme::Theme, theme::Palette> frame_palette() const;
  // The text of the orchestration status pill; none when no pill is shown.
  std::optional<std::string> status_pill() const;
  // Counters for tests and benchmarks.
  int renders() const { return renders_; }
  int restyles() const { return restyles_; }
  int terminal_restyles() const { return terminal_restyles_; }
  const Frame& frame() const { return *frame_; }
  QWidget* frame_layer(Layer layer) const;

  // ---- Focus (focus.cpp) ---------------------------------------------------------------------

  // Puts keyboard focus on what the window shows.
  virtual void focus_active();
  // The element `focus_active` picks.
  QWidget* focus_target() const;
  // The dialog that keeps Tab inside it, when one is open.
  QWidget* modal_container() const;

  // ---- Persistence (persist.cpp) -------------------------------------------------------------

  // Saves the workspace through the writer and refreshes the agents' context files. False when
  // the workspace was not saved (a notice says why).
  virtual bool persist_workspace();
  // The same save 350 ms after the last of a burst of calls.
  void save_draft_later();
  // Writes the settings record.
  virtual void save_preferences();
  // Sets the one notice line.
  void set_notice(std::string text);

  // ---- Tasks and callbacks (tasks.cpp) -------------------------------------------------------

  // The answer of the "Open project" folder prompt.
  struct FolderAnswer {
    enum class Kind : std::uint8_t { None, Folders, Error, Cancelled };
    Kind kind = Kind::None;
    std::vector<std::filesystem::path> folders;
    std::string text;  // the error or the cancellation
  };
  void open_project_answer(std::uint64_t workspace, const FolderAnswer& answer);
  // The two click targets of an attached image.
  void remove_attached_image(std::uint64_t chat, const std::filesystem::path& path);
  void preview_attached_image(std::uint64_t chat, const std::filesystem::path& path);
  // A dragged tab dropped onto a tab strip.
  void drop_tab(std::uint64_t target_workspace, std::uint64_t target, std::uint64_t workspace,
                std::uint64_t tab);
  // The row deletion confirmed by its prompt.
  void delete_confirmed(std::uint64_t pane, std::uint64_t tab);
  // The photo crop of the profile dialog finished: the cropped file and its picture, or why not.
  struct CroppedPhoto {
    std::filesystem::path file;
    QImage image;
  };
  void photo_cropped(Result<CroppedPhoto> result);
  // Shows the writer's failures that have arrived.
  void drain_writer_errors();
  // Tests set this to answer the next folder prompt without a dialog.
  static std::optional<FolderAnswer> next_folder_answer;

  // ---- Tooltips (tooltip.cpp) ----------------------------------------------------------------

  // Gives `anchor` a tooltip of one line in the palette's text colour; or of several coloured
  // parts. Built with the look of the moment it shows.
  void tooltip(QWidget* anchor, const QString& text);
  // A one-line tooltip that reads the anchor's accessible name as it is when the hint shows.
  void name_tooltip(QWidget* anchor);
  void colored_tooltip(QWidget* anchor,
                       std::function<std::vector<std::pair<QString, theme::Color>>()> lines);

  // ---- Sidebars and sliders (render.cpp) ----------------------------------------------------

  sidebars::Widths sidebar_widths() const;
  void resize_sidebar(sidebars::Side side, float width);
  // Stores one of the four settings sliders (0 transparency, 1 blur, 2 font size, 3 reading
  // width), clamped.
  void set_slider(std::uint8_t slider, std::uint8_t value);

  // ---- Chats (app/chat/) ---------------------------------------------------------------------

  virtual void sync_agents();
  virtual chat::AgentStatus agent_status(std::uint64_t chat) const;
  virtual std::optional<chat::Decision> decision(std::uint64_t chat) const;
  virtual bool agent_working(std::uint64_t chat) const;
  virtual void toggle_agent_fast();
  virtual void pick_agent_option(std::uint32_t row);
  virtual void reconnect_chat(std::uint64_t chat);
  virtual std::vector<std::uint64_t> offline_chats() const;
  virtual void connect_chat(std::uint64_t chat);
  virtual void toggle_agent_controls(std::uint64_t chat);
  virtual void hide_chat_command(std::uint64_t chat);
  virtual void send_agent_message(std::uint64_t chat, std::optional<std::string> text);
  virtual void stop_agent(std::uint64_t chat);
  virtual void archive_agent(std::uint64_t chat);
  virtual void mark_agent_done(std::uint64_t chat, std::int64_t now);
  virtual void close_agent_session(std::uint64_t chat);
  virtual void resume_agent(std::uint64_t chat);
  virtual void answer_agent(std::uint64_t chat, std::uint8_t answer);
  virtual void agent_answer_option(std::uint64_t chat, std::uint32_t question,
                                   std::uint32_t option);
  virtual void use_agent_idea(std::uint64_t chat, std::uint8_t idea);
  virtual void browse_chat_files(std::uint64_t chat);
  virtual void show_run_terminal(std::uint64_t chat);
  virtual void discard_run_outputs(std::uint64_t chat);
  virtual void connect_settings_agent(agent::Provider provider);
  virtual void run_agent_setup(agent::Provider provider, Setup setup);
  virtual bool close_agent(std::uint64_t pane, std::uint64_t chat);
  virtual void handoff_chat_draft(std::uint64_t chat);
  virtual void reveal_agent_input(std::uint64_t chat);
  virtual void sync_chat_suggestion(std::uint64_t chat);
  // For an agent tab whose chat's agent runs in a runtime terminal: that terminal and its
  // working folder.
  virtual std::optional<std::pair<std::string, std::filesystem::path>> agent_terminal(
      std::uint64_t chat) const;
  // Keeps a draft handed to an agent's terminal in step with it; `typed` when the user typed.
  virtual void sync_cli_draft(std::uint64_t tab, bool typed);
  virtual bool archive_done_agents(std::int64_t now);
  struct AgentDetails {
    std::string title;
    std::string model;
    chat::AgentStatus status = chat::AgentStatus::Offline;
  };
  // The title, model name and status an agent tab's chat is shown with.
  virtual AgentDetails workspace_agent_details(const layout::Tab& tab) const;
  // "Connected", "Connecting…", "Connection failed" or "Not connected", with a detail text.
  virtual std::pair<std::string, std::optional<std::string>> settings_agent_status(
      agent::Provider provider) const;
  // A new chat record for the provider, with its agent defaults.
  virtual agent::SavedChat new_chat(agent::Provider provider) const;
  // The chat of the active pane's shown tab, when that is an agent tab.
  std::optional<std::uint64_t> active_agent() const;
  // Whether the chat may be archived now.
  virtual bool can_request_archive(std::uint64_t chat) const;
  // Milliseconds since the Unix epoch, from the view's clock.
  std::int64_t now_ms() const { return environment_.now() * 1000; }
  // Chat and board views.
  virtual void toggle_dictation(std::uint64_t chat);
  virtual void load_agent_history(std::uint64_t chat);
  virtual void open_workspace_page(std::uint64_t workspace, PageKind page);
  virtual void toggle_workspace_search();
  virtual void refresh_archive();
  virtual void retire_board_agent(std::uint64_t chat, bool immediate);

  // ---- Workspaces and pane layout (app/workspaces/) ------------------------------------------

  virtual void open_workspace_editor();
  virtual void choose_workspace_folder();
  virtual void create_workspace();
  virtual void select_workspace(std::uint64_t workspace);
  virtual void switch_workspace(std::uint64_t workspace);
  virtual void toggle_add_agent_menu(std::uint64_t workspace);
  virtual void choose_agent_kind(std::uint64_t workspace, std::uint8_t kind);
  virtual void create_workspace_agent(std::uint64_t workspace, bool orchestrator,
                                      agent::Provider provider);
  virtual void close_workspace(std::uint64_t workspace);
  virtual void reopen_workspace(std::uint64_t workspace);
  virtual void close_workspace_tab(std::uint64_t tab);
  virtual void confirm_delete(std::uint64_t workspace, std::uint64_t tab);
  virtual void start_rename(std::uint64_t id, bool workspace);
  virtual void step_away_from(std::uint64_t chat);
  virtual void open_tab(std::uint64_t tab);
  // A copy of the active workspace as a stored one would hold it.
  workspace::WorkspaceState workspace_state() const;
  // A dropped workspace header: `from` takes the place of `to` and every listed workspace is
  // numbered anew; saved.
  void move_workspace(std::uint64_t from, std::uint64_t to);
  // The tab with that id in the active layout, else in the stored ones in list order.
  const layout::Tab* find_tab(std::uint64_t tab) const;
  // Ends the inline rename, applying the new name when `commit`.
  void finish_rename(bool commit);
  // Opens the row menu of a tab (kind 0), a workspace (1) or a meeting row (2, 3), or closes it
  // when it is open for that target.
  void toggle_row_menu(std::uint64_t target, std::uint8_t kind);
  // The items of a tab row's menu (allowed: the row belongs to the active workspace) and of a
  // workspace header's menu, in their order.
  std::vector<workspaces::RowMenu::Item> tab_menu_items(const layout::Tab& tab,
                                                        std::uint64_t workspace, std::uint64_t pane,
                                                        std::uint64_t index, bool allowed) const;
  std::vector<workspaces::RowMenu::Item> workspace_menu_items(std::uint64_t workspace) const;
  // The answer of the workspace dialog's folder prompt, for the dialog whose name field asked.
  void workspace_folder_answer(const QPointer<QWidget>& asker, const FolderAnswer& answer);
  // The providers the add-agent menu offers: those whose settings status is "Connected", in
  // provider order.
  std::vector<agent::Provider> connected_providers() const;
  // Tests set this to answer the next warning prompt with a button's label, without a dialog.
  static std::optional<std::string> next_prompt_answer;

  // ---- Terminal views (app/terminals/) -------------------------------------------------------

  // Keeps one terminal view for every tab of the active layout that shows a terminal, and for
  // the dock, attached to the runtime terminal recorded for it.
  virtual void sync_terminals();
  // Sets a terminal tab's automatic title; true when a tab changed.
  bool sync_terminal_title(std::uint64_t tab, const std::string& title);
  // Puts the view of `tab` into `host`, filling it, and shows it; other terminal views in `host`
  // are hidden. Gives the view, or none when the tab has none.
  terminal::TerminalView* place_terminal(std::uint64_t tab, QWidget* host);

  // ---- Workbench (app/workbench/) ------------------------------------------------------------

  virtual void refresh_project();
  virtual void save_documents();
  virtual void restyle_documents(bool theme_changed);
  virtual void show_document(std::optional<std::size_t> index);
  virtual void close_document(std::size_t index);
  virtual void remember_documents();
  virtual void restore_documents();
  virtual void open_entry(std::size_t index);
  virtual void open_change(std::size_t index);
  virtual void resolve_conflict(std::uint8_t choice);
  virtual void reveal_file(const std::filesystem::path& path);
  virtual void open_search(std::optional<std::uint64_t> chat);
  virtual std::optional<std::uint64_t> searchable_chat() const;
  virtual void open_profile();
  virtual void close_profile();
  virtual void choose_avatar();
  virtual void avatar_crop_action(std::uint32_t action, float value);
  virtual void save_profile();
  virtual void load_avatar();

  // ---- Settings and updates (app/settings/) --------------------------------------------------

  virtual void open_settings_page();
  virtual void settings_action(settings::Action action);
  virtual void sync_settings();
  virtual void hand_off_update();
  virtual void watch_updates();

  // ---- Meetings (app/meeting/) ---------------------------------------------------------------

  virtual void refresh_meetings();
  virtual void leave_hidden_meetings();
  virtual void meeting_action(meeting::Action action);
  virtual void save_meeting_on_quit();
  virtual bool meeting_notes_supported() const;
  virtual void finish_meeting_rename(bool commit);
  // The meeting rename field confirmed (Enter) or cancelled (Escape).
  void meeting_rename_ended(bool commit);

  // ---- First run (app/onboarding/) -----------------------------------------------------------

  virtual void onboarding_action(onboarding::Action action, std::uint8_t argument);
  virtual void setup_fennow();
  virtual void replay_guide();

  // ---- Orchestration (app/orchestration/) ----------------------------------------------------

  // The per-frame orchestration step.
  virtual void orchestration_step();
  virtual bool is_orchestrator(std::uint64_t chat) const;
  virtual std::optional<std::uint64_t> active_orchestrator() const;
  virtual std::optional<chat::AgentStatus> orchestration_status(std::uint64_t chat) const;
  virtual void approve_plan(std::uint64_t chat);
  virtual void reject_plan_task(std::uint64_t chat, std::optional<std::uint64_t> task);
  virtual void pause_plan(std::uint64_t chat);
  virtual bool can_revise_plan(std::uint64_t chat) const;
  virtual void revise_plan(std::uint64_t chat);
  virtual void control_plan(std::uint64_t chat, orchestration::Control control);
  // The text of a chat's `context.md`.
  virtual Result<std::string> session_context(std::uint64_t chat) const;
  // The roster row of an agent tab's chat.
  virtual workspace_context::Member roster_member(const layout::Tab& tab) const;

  // ---- State -----------------------------------------------------------------------------------
  // Fields that need clean-up, in the order they are released in reverse.

  chat::Hub hub;
  profile::Profile profile;
  std::optional<QImage> profile_photo;
  std::optional<workbench::ProfileEditor> profile_editor;
  std::optional<onboarding::Onboarding> onboarding;
  onboarding::FennowSetup fennow_setup = onboarding::Running{};
  std::unique_ptr<Task> fennow_setup_task;
  std::optional<onboarding::ProviderCheck> provider_check;
  settings::State settings;
  std::optional<workbench::Search> search;
  workbench::Inspector inspector;
  layout::Layout layout = layout::Layout::initial();
  workspace::WorkspaceInfo workspace;
  std::vector<workspace::WorkspaceState> inactive_workspaces;
  std::optional<workspaces::WorkspaceEditor> workspace_editor;
  std::optional<workspaces::Rename> rename;
  std::optional<workspaces::RowMenu> row_menu;
  std::optional<chat::WorkspacePage> workspace_page;
  std::optional<workspaces::AddAgentMenu> add_agent_menu;
  workspaces::SidebarState sidebar;
  std::optional<meeting::Meeting> meeting;
  std::vector<meeting::Saved> meetings;
  std::optional<meeting::MeetingRename> meeting_rename;
  // Terminal views by tab id; key 0 is the dock terminal.
  std::map<std::uint64_t, QPointer<terminal::TerminalView>> terminals;
  std::map<std::uint64_t, QMetaObject::Connection> terminal_subscriptions;
  std::map<std::uint64_t, std::string> terminal_addresses;
  std::optional<core::Config> core;
  std::optional<std::filesystem::path> project;
  std::optional<std::string> core_status;
  preferences::Preferences preferences;
  std::optional<std::string> notice;
  std::unique_ptr<Task> pending_save;
  std::optional<workspace::Store> store;
  workspace_context::Written context_texts;
  std::unique_ptr<background::Backdrop> backdrop;

  // Plain data.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> return_tab;
  std::optional<std::uint8_t> open_picker;
  std::uint8_t settings_page = 0;
  bool document_focus_requested = false;
  bool meeting_page = false;
  bool meeting_focus_requested = false;
  bool meeting_open_requested = false;
  bool page_archive = false;
  bool page_search_open = false;
  bool archive_stale = false;
  bool profile_inline = false;
  struct SidebarDrag {
    sidebars::Side side = sidebars::Side::Workspace;
  };
  std::optional<SidebarDrag> sidebar_drag;
  // The larger side of the window's display at start, in points.
  float screen_extent = 1440;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  class BackdropHost;
  enum class Ending : std::uint8_t { Tail, PreferencesThenTail, End, Redraw };

  // execute.cpp
  bool passes_gates(const Command& command);
  void close_transient(const Command& command);
  void leave_document_view();
  Ending run_arm(const Command& command);
  void run_tail(const Command& command, const std::optional<chat::SearchTarget>& hit);
  void set_theme(theme::Theme theme);

  // quorvel.cpp
  void on_quit();
  // persist.cpp
  // The roster and finished-work notes of every workspace, as (path, text).
  Result<std::vector<std::pair<std::filesystem::path, std::string>>> context_files() const;
  // render.cpp
  void build_frame();
  void restyle_text_fields(const theme::Palette& palette);
  void frame_duties();
  void sync_frame(theme::Theme theme, const theme::Palette& palette);
  // app/terminals/
  void terminal_event(std::uint64_t tab, const terminal::TerminalEvent& event);
  void drop_terminal(std::uint64_t tab);
  void build_dock();
  void sync_dock(const theme::Palette& palette);
  // tasks.cpp
  void arm_archive_sweep();
  void arm_needs_you_ticker();
  void prompt_open_project();

  Environment environment_;
  std::unique_ptr<BackdropHost> backdrop_host_;
  std::unique_ptr<Frame> frame_;
  std::optional<std::pair<theme::Theme, theme::Palette>> previous_palette_;
  std::unique_ptr<Task> archive_sweep_;
  std::shared_ptr<workspace::Errors> writer_errors_;
  // The notice a failed settings save set; a later successful save clears only that one.
  std::optional<std::string> settings_notice_;
  // A pending `OpenSearchHit` target, from resolution to the tail.
  std::optional<chat::SearchTarget> search_hit_;
  bool render_scheduled_ = false;
  bool window_active_ = false;
  int renders_ = 0;
  int restyles_ = 0;
  int terminal_restyles_ = 0;
};

}  // namespace quorvel::app
