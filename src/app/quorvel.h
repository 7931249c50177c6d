#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QImage>
#include <QWidget>

#include "agent_records/item.h"
#include "app/answers.h"
#include "app/command.h"
#include "app/dialogs.h"
#include "base/error.h"
#include "preferences/preferences.h"
#include "sidebars/widths.h"
#include "theme/palette.h"
#include "ui/background/backdrop.h"
#include "workspace/store.h"
#include "workspace_context/workspace_context.h"

namespace quorvel::shortcuts {
enum class Action : unsigned char;
}
namespace quorvel::widgets {
class Control;
enum Slider : std::uint8_t;
}  // namespace quorvel::widgets
namespace quorvel::background {
class Backdrop;
}
namespace quorvel::layout {
struct Tab;
}
namespace quorvel::desktop {
class Opener;
}
namespace quorvel::spellcheck {
class Checker;
}
namespace quorvel::app {
class Host;
class Orchestration;
class OrchestrationNeighbours;
class Shell;
class Spelling;
class TabStripHost;
class Task;
class Timers;
class TopBarHost;
struct Frame;
}  // namespace quorvel::app
namespace quorvel::app::chat {
class Hub;
class Neighbours;
}  // namespace quorvel::app::chat
namespace quorvel::app::search {
class Finder;
class Neighbours;
struct Target;
}  // namespace quorvel::app::search
namespace quorvel::app::workspaces {
class Workspaces;
class Neighbours;
class PaneHost;
class SidebarHost;
}  // namespace quorvel::app::workspaces
namespace quorvel::app::terminals {
class Terminals;
class Neighbours;
}  // namespace quorvel::app::terminals
namespace quorvel::app::profile {
class Neighbours;
class Profiles;
}  // namespace quorvel::app::profile
namespace quorvel::app::workbench {
class Workbench;
class Neighbours;
}  // namespace quorvel::app::workbench
namespace quorvel::app::settings {
class Settings;
class Neighbours;
}  // namespace quorvel::app::settings
namespace quorvel::app::meeting {
class Meetings;
class Neighbours;
}  // namespace quorvel::app::meeting
namespace quorvel::app::onboarding {
class FirstRun;
class Neighbours;
}  // namespace quorvel::app::onboarding

namespace quorvel::app {

// The layers above the window's body, bottom to top.
enum class Layer : std::uint8_t { Drag = 0, Search = 1, Workspace = 2, Profile = 3 };

// The root view of the main window: a switchboard over the subsystems (chats, workspaces,
// terminals, workbench, settings, meetings, first run, orchestration), each of which owns its
// state in its own folder. The view routes each `Command` to its owner, runs the render pass and
// keeps only the shell's state: the settings record, the notice, the writer and the wallpaper.
// Every state change that needs a new frame calls `notify()`, which coalesces into one
// `render()` on the next turn of the event loop.
//
// Each subsystem is reached by one name. Main thread only.
class Quorvel : public QWidget {
  Q_OBJECT
 public:
  // Makes a test's stand-in for the window's services around the real ones.
  template <typename Interface>
  using StandIn = std::function<std::unique_ptr<Interface>(Interface& real, Quorvel& root)>;

  // What the view takes from its surroundings; the defaults are the real ones.
  struct Environment {
    std::shared_ptr<Timers> timers;
    // Whole seconds since the Unix epoch.
    std::function<std::int64_t()> now;
    // The writer's file operations; the disk when none.
    std::shared_ptr<workspace::Files> files;
    // A stand-in for the window's services, in place from before the first start-up step.
    StandIn<Shell> shell;
    // Agents connect headless even with a runtime configured, as tests of the chat views need.
    bool headless_agents = false;
    // False: the first-run guide never starts (tests of other regions); else as the settings say.
    std::optional<bool> first_run;
    // The skills bundle's installation; the bundle's own when none.
    std::function<Result<>()> install_skills;
    // Where the first-run guide opens a provider's install guide (false: no browser opened it);
    // the desktop when none.
    std::function<bool(std::string_view)> open_guide;
    // Where web and mail addresses go; the desktop's own handler when none.
    std::shared_ptr<desktop::Opener> opener;
    // The prompts and pickers; Qt's own dialogs for the kinds left out.
    Dialogs dialogs;
    // Opens the spelling dictionary, at the first spell check; the system's English one when none.
    std::function<Result<std::shared_ptr<spellcheck::Checker>>()> dictionary;
  };

  // (Two constructors: a default argument could not use the struct's member initializers here.)
  explicit Quorvel(QWidget* window);
  Quorvel(QWidget* window, Environment environment);
  // The release hook: a pending debounced save is written and the writer flushed.
  ~Quorvel() override;

  // Subsystems.
  chat::Hub& hub() { return *hub_; }
  const chat::Hub& hub() const { return *hub_; }
  workspaces::Workspaces& workspaces() { return *workspaces_; }
  const workspaces::Workspaces& workspaces() const { return *workspaces_; }
  terminals::Terminals& terminals() { return *terminals_; }
  const terminals::Terminals& terminals() const { return *terminals_; }
  workbench::Workbench& workbench() { return *workbench_; }
  const workbench::Workbench& workbench() const { return *workbench_; }
  settings::Settings& settings() { return *settings_; }
  const settings::Settings& settings() const { return *settings_; }
  profile::Profiles& profiles() { return *profiles_; }
  const profile::Profiles& profiles() const { return *profiles_; }
  meeting::Meetings& meetings() { return *meetings_; }
  const meeting::Meetings& meetings() const { return *meetings_; }
  onboarding::FirstRun& first_run() { return *first_run_; }
  const onboarding::FirstRun& first_run() const { return *first_run_; }
  Orchestration& orchestration() { return *orchestration_; }
  const Orchestration& orchestration() const { return *orchestration_; }
  search::Finder& finder() { return *finder_; }
  const search::Finder& finder() const { return *finder_; }
  // The spell checker of every text field made to be checked.
  const Spelling& spelling() const { return *spelling_; }

  // The window's services: a test's stand-in where one was handed in, else the root's own.
  Shell& shell() const { return *shell_; }

  // Commands (execute.cpp).
  // Runs one command: the gates, the closing of transient UI, the command's arm and, for most
  // commands, the shared tail.
  void execute(const Command& command);

  // Wiring (activate.cpp).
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

  // Render pass (render.cpp).
  // Marks the view dirty; one render follows on the next turn of the event loop.
  void notify();
  // The same for a change only the open workspace page shows: the sidebar is not listed again.
  void notify_page();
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
  // What the widgets of a region without a host of its own see of the view.
  Host& host() const { return *host_; }
  QWidget* frame_layer(Layer layer) const;

  // Focus (focus.cpp).
  // Puts keyboard focus on what the window shows (through `shell()`).
  void focus_active();
  // The element `focus_active` picks.
  QWidget* focus_target() const;
  // The dialog that keeps Tab inside it, when one is open.
  QWidget* modal_container() const;

  // Persistence (persist.cpp).
  // Saves the workspace through the writer and refreshes the agents' context files (through
  // `shell()`). False when the workspace was not saved (a notice says why).
  bool persist_workspace();
  // The same save 350 ms after the last of a burst of calls.
  void save_draft_later();
  // Writes the settings record (through `shell()`).
  void save_preferences();
  // Sets the one notice line.
  void set_notice(std::string text);
  // Shows a failure as the notice line: its sentence and the chain of its causes.
  void set_notice(const Error& error);

  // Tasks and callbacks (tasks.cpp).
  using FolderAnswer = app::FolderAnswer;
  // The folder prompt of "Open project"; its answer becomes the active workspace's project.
  void prompt_open_project();
  void open_project_answer(std::uint64_t workspace, const FolderAnswer& answer);
  // A dragged tab dropped onto a tab strip.
  void drop_tab(std::uint64_t target_workspace, std::uint64_t target, std::uint64_t workspace,
                std::uint64_t tab);
  // Shows the writer's failures that have arrived.
  void drain_writer_errors();

  // Tooltips (tooltip.cpp).
  // Gives `anchor` a tooltip of one line in the palette's text colour; or of several coloured
  // parts. Built with the look of the moment it shows.
  void tooltip(QWidget* anchor, const QString& text);
  // A one-line tooltip that reads the anchor's accessible name as it is when the hint shows.
  void name_tooltip(QWidget* anchor);
  void colored_tooltip(QWidget* anchor,
                       std::function<std::vector<std::pair<QString, theme::Color>>()> lines);

  // Sidebars and sliders (render.cpp).
  sidebars::Widths sidebar_widths() const;
  void resize_sidebar(sidebars::Side side, float width);
  // Stores one of the four settings sliders, clamped; nothing (no redraw) when the clamped value
  // is what the setting already reads.
  void set_slider(widgets::Slider slider, std::uint8_t value);

  // Shell state.
  // Milliseconds since the Unix epoch, from the view's clock.
  std::int64_t now_ms() const { return environment_.now() * 1000; }
  // Whole seconds since the Unix epoch, from the view's clock.
  std::int64_t now() const { return environment_.now(); }
  Timers& timers() const { return *environment_.timers; }
  preferences::Preferences& preferences() { return preferences_; }
  const preferences::Preferences& preferences() const { return preferences_; }
  // The one notice line of the window.
  std::optional<std::string>& notice() { return notice_; }
  const std::optional<std::string>& notice() const { return notice_; }
  // The handle of the workspace writer; none when it could not start.
  std::optional<workspace::Store>& store() { return store_; }
  // A debounced save is waiting.
  bool save_pending() const { return pending_save_ != nullptr; }
  background::Backdrop& backdrop() const { return *backdrop_; }
  // A side-panel resize drag in progress.
  struct SidebarDrag {
    sidebars::Side side = sidebars::Side::Workspace;
  };
  std::optional<SidebarDrag>& sidebar_drag() { return sidebar_drag_; }
  // The larger side of the window's display at start, in points.
  float screen_extent() const { return screen_extent_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  class BackdropHost;
  class OwnShell;

  // execute.cpp
  bool passes_gates(const Command& command);
  void close_transient(const Command& command);
  void leave_document_view();
  // The command's arm, run by the owner the command table names; false when it stopped early.
  bool run_arm(const Command& command, const search::Target* hit);
  // The root's own commands: the sidebar switch and the wallpaper.
  bool run_own_command(const Command& command);
  void run_tail(const Command& command, const search::Target* hit);

  // quorvel.cpp
  void make_subsystems();
  void on_quit();
  // focus.cpp and persist.cpp: what `OwnShell` runs.
  void apply_focus();
  // The element holding the focus when it is the one `focus_active` picks; else none.
  QWidget* held_focus() const;
  // Gives the focus back to `held` when a frame took it away and it is still the pick.
  void keep_focus(QWidget* held);
  bool write_workspace();
  void write_preferences();
  // The roster and finished-work notes of every workspace, as (path, text).
  Result<std::vector<std::pair<std::filesystem::path, std::string>>> context_files() const;
  // render.cpp
  void build_frame();
  void restyle_text_fields(const theme::Palette& palette);
  void frame_duties();
  void sync_frame(theme::Theme theme, const theme::Palette& palette);
  // The Meetings workspace's page: its meetings, filtered by the page's own search.
  void sync_meetings_board(const theme::Palette& palette);
  // wiring/terminals.cpp
  std::unique_ptr<terminals::Neighbours> terminals_neighbours();
  // tasks.cpp
  void arm_archive_sweep();

  Environment environment_;

  // The window's services, and the stand-ins handed in by a test; kept longer than the
  // subsystems that call them.
  std::unique_ptr<OwnShell> own_shell_;
  std::vector<std::shared_ptr<void>> stand_ins_;
  std::unique_ptr<Spelling> spelling_;
  // What the chats ask of the other subsystems; it outlives the hub.
  std::unique_ptr<chat::Neighbours> chat_neighbours_;
  // What each subsystem asks of its neighbours, kept longer than the subsystems.
  std::unique_ptr<OrchestrationNeighbours> orchestration_neighbours_;
  std::unique_ptr<meeting::Neighbours> meeting_neighbours_;
  std::unique_ptr<onboarding::Neighbours> onboarding_neighbours_;
  std::unique_ptr<settings::Neighbours> settings_neighbours_;
  std::unique_ptr<workbench::Neighbours> workbench_neighbours_;
  std::unique_ptr<profile::Neighbours> profile_neighbours_;
  std::unique_ptr<workspaces::Neighbours> workspaces_neighbours_;
  std::unique_ptr<search::Neighbours> search_neighbours_;
  // The subsystems, in the order they were declared by the root view's record; released in
  // reverse.
  std::unique_ptr<chat::Hub> hub_;
  std::unique_ptr<workbench::Workbench> workbench_;
  std::unique_ptr<profile::Profiles> profiles_;
  std::unique_ptr<onboarding::FirstRun> first_run_;
  std::unique_ptr<settings::Settings> settings_;
  std::unique_ptr<workspaces::Workspaces> workspaces_;
  std::unique_ptr<meeting::Meetings> meetings_;
  std::unique_ptr<terminals::Neighbours> terminals_neighbours_;
  std::unique_ptr<terminals::Terminals> terminals_;
  std::unique_ptr<Orchestration> orchestration_;
  std::unique_ptr<search::Finder> finder_;

  // Where each subsystem's operations are reached.
  Shell* shell_ = nullptr;

  // Shell state.
  preferences::Preferences preferences_;
  std::optional<std::string> notice_;
  std::unique_ptr<Task> pending_save_;
  std::optional<workspace::Store> store_;
  workspace_context::Written context_texts_;
  std::unique_ptr<background::Backdrop> backdrop_;
  std::optional<SidebarDrag> sidebar_drag_;
  float screen_extent_ = 1440;

  std::unique_ptr<BackdropHost> backdrop_host_;
  // The hosts the regions' widgets see, kept as long as the widgets.
  std::unique_ptr<Host> host_;
  std::unique_ptr<workspaces::PaneHost> pane_host_;
  std::unique_ptr<Frame> frame_;
  std::optional<std::pair<theme::Theme, theme::Palette>> previous_palette_;
  std::unique_ptr<Task> archive_sweep_;
  std::shared_ptr<workspace::Errors> writer_errors_;
  // The notice a failed settings save set; a later successful save clears only that one.
  std::optional<std::string> settings_notice_;
  // The same for a failed workspace save, cleared by a later save that goes through.
  std::optional<std::string> workspace_notice_;
  bool render_scheduled_ = false;
  // The frame to come was asked for by `notify_page` alone.
  bool page_only_ = false;
  // The focus target was not built yet when the focus was last placed.
  bool focus_after_frame_ = false;
  bool window_active_ = false;
  int renders_ = 0;
  int restyles_ = 0;
  int terminal_restyles_ = 0;
};

}  // namespace quorvel::app
