/*
 * Describes each action the user can ask of the main window as a small typed value, together with
 * a table that says how the action is dispatched. One macro list is expanded several times to give
 * the `Kind` numbers, the variant's alternatives and the traits table, so a command has the same
 * position in all three. A control builds a `Command` from one of the nested payload structs; a
 * dispatcher then goes from `kind()` to `traits()` for the ending, owner and flags, and uses `get`
 * to read the payload. To add a command, write its payload struct, add its row to the list and
 * raise `kCommandCount`.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "agent_records/provider.h"
#include "app/meeting/action.h"
#include "app/onboarding/action.h"
#include "app/settings/action.h"
#include "app/settings/section.h"
#include "layout/layout.h"
#include "orchestration/control.h"
#include "preferences/preferences.h"
#include "theme/palette.h"
#include "workspace_list/sidebar_filter.h"

namespace quorvel::app {

// What the inspector panel shows.
enum class Panel : std::uint8_t { Files = 0, Changes = 1, Tasks = 2, Hidden = 3 };
// What a chat's setup button runs in a terminal tab.
enum class Setup : std::uint8_t { Install = 0, SignIn = 1 };
// The pages of a workspace.
enum class PageKind : std::uint8_t { Board = 0, Archive = 1 };
// The pickers of the chat header.
enum class Picker : std::uint8_t {
  Provider = 0,
  Model = 1,
  Effort = 2,
  ContextWindow = 3,
  Permissions = 4,
};

// clang-format off
// How a command ends once its arm has run: with the shared tail, with the settings saved and
// then the tail, with nothing more, or with a redraw only.
enum class Ending : std::uint8_t { Tail, PreferencesThenTail, End, Redraw };

// Who runs a command's arm: a subsystem in its own folder; the chats' and the terminals' kinds,
// and those that coordinate several subsystems, in the root's wiring; the root's own (switches
// of the settings record, the wallpaper) in the root.
enum class Owner : std::uint8_t {
  // Holds the guide commands and also SetupFennow, the skills bundle.
  FirstRun,
  // This covers more than the chat view: the workspace pages, board retirement,
  // ConnectSettingsAgent and RunAgentSetup are listed here too, in line with the matching calls on
  // `Sessions`.
  Chat,
  Terminals,
  Workspaces,
  Workbench,
  Profile,
  Settings,
  Meetings,
  Orchestration,
  Search,
  // The sidebar switch and the three wallpaper commands belong here.
  Window,
  // For arms that touch several subsystems, such as OpenChat, SelectWorkspace and RevisePlan. The
  // payload's group further down does not decide the owner; the list row does.
  Wiring,
};

// What the dispatcher does around a command besides running its arm.
enum CommandFlag : std::uint8_t {
  // Each flag is a bit of its own, so a row can join them with `|`: `kClosesPage |
  // kLeavesDocument` is 1 | 2 = 3. Seven bits are taken, and `1 << 7` is the last that fits the
  // one-byte `flags` of the traits.
  kClosesPage = 1 << 0,          // closes the Board/Archive page as well as the add-agent menu
  kLeavesDocument = 1 << 1,      // leaves a shown document or meeting page for the active pane
  // Needed by the dialog's own commands: create, close, choose folder and set agent. NewWorkspace
  // does not have it.
  kEditorAllows = 1 << 2,        // runs while the workspace dialog is open
  // The form's commands pair this with `kProfileAllows` (8 | 16 = 24). CloseProfile has only the
  // latter, as it does not act on the form.
  kProfileForm = 1 << 3,         // acts on the profile dialog's form, also in the guide's step
  kProfileAllows = 1 << 4,       // runs while the profile dialog is open
  // Set for ShowSearch and FindInChat. OpenSearchHit goes without it, so the dialog does not stay
  // open over the hit it leads to.
  kKeepsSearch = 1 << 5,         // leaves the search dialog open
  // Set for the command that toggles the menu and for the choice of kind made inside it, which
  // must leave the menu up for the next choice. CreateWorkspaceAgent, which completes the choice,
  // does not have it.
  kKeepsAddAgentMenu = 1 << 6,   // leaves the add-agent menu open
};

// Every command, in declaration order (the order of the discriminant), with how it ends, the
// owner that runs it and its flags. The kinds, the variant, the names and the traits all come from this one list.
// clang-format off
#define QUORVEL_COMMANDS(X) \
  X(RunOnboardingAction,      End,                 FirstRun,      0) \
  X(ReplayGuide,              Redraw,              FirstRun,      0) \
  X(SetupFennow,              End,                 FirstRun,      0) \
  X(TogglePicker,             Redraw,              Chat,          0) \
  X(ToggleAgentFast,          End,                 Chat,          0) \
  X(PickAgentOption,          End,                 Chat,          0) \
  X(ReconnectChat,            End,                 Chat,          0) \
  X(ReconnectOffline,         End,                 Chat,          0) \
  X(ToggleAgentControls,      End,                 Chat,          0) \
  X(HideChatCommand,          End,                 Chat,          0) \
  X(SendAgentMessage,         End,                 Chat,          0) \
  X(StopAgent,                End,                 Chat,          0) \
  X(ToggleDictation,          End,                 Chat,          0) \
  X(LoadAgentHistory,         End,                 Chat,          0) \
  X(ArchiveAgent,             Tail,                Chat,          0) \
  X(MarkAgentDone,            Tail,                Chat,          0) \
  X(CloseAgentSession,        Tail,                Chat,          0) \
  X(ResumeAgent,              Tail,                Chat,          kClosesPage | kLeavesDocument) \
  X(AnswerAgent,              End,                 Chat,          0) \
  X(AnswerAgentOption,        End,                 Chat,          0) \
  X(UseAgentIdea,             End,                 Chat,          0) \
  X(BrowseChatFiles,          End,                 Chat,          0) \
  X(ShowRunTerminal,          End,                 Chat,          0) \
  X(DiscardRunOutputs,        End,                 Chat,          0) \
  X(ToggleSidebar,            PreferencesThenTail, Window,        0) \
  X(ToggleDock,               PreferencesThenTail, Terminals,     kClosesPage) \
  X(ShowSearch,               End,                 Search,        kKeepsSearch) \
  X(FindInChat,               End,                 Search,        kKeepsSearch) \
  X(OpenSearchHit,            Tail,                Wiring,        kClosesPage) \
  X(ToggleInspectorView,      Tail,                Workbench,     kClosesPage) \
  X(OpenEntry,                Tail,                Workbench,     kClosesPage) \
  X(OpenChange,               Tail,                Workbench,     kClosesPage) \
  X(SetInlineDiff,            Tail,                Workbench,     0) \
  X(SetMarkdownSource,        Tail,                Workbench,     0) \
  X(ShowDocument,             Tail,                Workbench,     0) \
  X(CloseDocument,            Tail,                Workbench,     0) \
  X(ResolveConflict,          Tail,                Workbench,     0) \
  X(RevealFile,               Tail,                Workbench,     0) \
  X(EditProfile,              End,                 Wiring,        kClosesPage) \
  X(ChooseAvatar,             Redraw,              Profile,       kProfileForm | kProfileAllows) \
  X(AvatarCrop,               End,                 Profile,       kProfileForm | kProfileAllows) \
  X(SaveProfile,              End,                 Profile,       kProfileForm | kProfileAllows) \
  X(CloseProfile,             End,                 Profile,       kProfileAllows) \
  X(SetTabMode,               Tail,                Wiring,        kClosesPage | kLeavesDocument) \
  X(NewTab,                   Tail,                Workspaces,    kClosesPage | kLeavesDocument) \
  X(Split,                    Tail,                Workspaces,    kClosesPage | kLeavesDocument) \
  X(ShowSettings,             Tail,                Settings,      kClosesPage) \
  X(SelectSettingsPage,       Tail,                Wiring,        0) \
  X(RunSettingsAction,        End,                 Settings,      0) \
  X(CloseSettingsTab,         Tail,                Workspaces,    0) \
  X(ConnectSettingsAgent,     End,                 Chat,          0) \
  X(RunAgentSetup,            End,                 Chat,          kClosesPage | kLeavesDocument) \
  X(SetFontSize,              PreferencesThenTail, Settings,      0) \
  X(SetReadingWidth,          PreferencesThenTail, Settings,      0) \
  X(SetTheme,                 PreferencesThenTail, Settings,      0) \
  X(SelectPaneTab,            Tail,                Workspaces,    kClosesPage | kLeavesDocument) \
  X(ClosePaneTab,             Tail,                Terminals,     0) \
  X(OpenProject,              Tail,                Wiring,        0) \
  X(NewWorkspace,             End,                 Workspaces,    0) \
  X(CreateWorkspace,          End,                 Workspaces,    kClosesPage | kEditorAllows) \
  X(CloseWorkspaceEditor,     Redraw,              Workspaces,    kEditorAllows) \
  X(ChooseWorkspaceFolder,    End,                 Workspaces,    kEditorAllows) \
  X(SetWorkspaceEditorAgent,  Redraw,              Workspaces,    kEditorAllows) \
  X(SelectWorkspace,          Tail,                Wiring,        kClosesPage) \
  X(SelectAndToggleWorkspace, End,                 Wiring,        0) \
  X(ToggleWorkspace,          Tail,                Workspaces,    0) \
  X(SetSidebarFilter,         Redraw,              Workspaces,    0) \
  X(ToggleAddAgentMenu,       End,                 Workspaces,    kKeepsAddAgentMenu) \
  X(ChooseAgentKind,          End,                 Workspaces,    kKeepsAddAgentMenu) \
  X(CreateWorkspaceAgent,     End,                 Workspaces,    kClosesPage) \
  X(NewWorkspaceTerminal,     Tail,                Workspaces,    kClosesPage) \
  X(CloseWorkspace,           Tail,                Workspaces,    kClosesPage) \
  X(ReopenWorkspace,          Tail,                Workspaces,    kClosesPage) \
  X(RenameWorkspace,          End,                 Workspaces,    0) \
  X(OpenWorkspacePage,        End,                 Chat,          0) \
  X(ToggleWorkspaceSearch,    End,                 Chat,          0) \
  X(RetireBoardAgent,         Tail,                Chat,          0) \
  X(RetireBoardAgentNow,      Tail,                Chat,          0) \
  X(CloseWorkspacePage,       Tail,                Chat,          0) \
  X(ApprovePlan,              End,                 Orchestration, 0) \
  X(RejectPlanTask,           End,                 Orchestration, 0) \
  X(PausePlan,                End,                 Orchestration, 0) \
  X(RevisePlan,               End,                 Wiring,        0) \
  X(ControlPlan,              End,                 Orchestration, 0) \
  X(ToggleExpanded,           Tail,                Workbench,     0) \
  X(OpenChat,                 Tail,                Wiring,        kClosesPage | kLeavesDocument) \
  X(OpenDecision,             Tail,                Wiring,        kClosesPage | kLeavesDocument) \
  X(OpenWorkspaceTab,         Tail,                Workspaces,    kClosesPage | kLeavesDocument) \
  X(RenameTab,                End,                 Workspaces,    0) \
  X(OpenWorkspaceTabInMode,   Tail,                Workspaces,    kClosesPage | kLeavesDocument) \
  X(ConfirmDelete,            Redraw,              Workspaces,    0) \
  X(ToggleBackground,         PreferencesThenTail, Window,        0) \
  X(ChooseBackgroundImage,    Tail,                Window,        0) \
  X(RemoveBackgroundImage,    Tail,                Window,        0) \
  X(RunMeetingAction,         End,                 Meetings,      0)
// clang-format on

namespace detail {
// The variant of the listed types after the first, so that a list can be expanded with a
// separator in front of every entry.
template <typename First, typename... Types>
struct VariantOf {
  using type = std::variant<Types...>;
};
}  // namespace detail

// One user command of the main window: what a button, menu row, list row or key binding asks
// the root view to do. A plain value: copyable, no heap data, a one-byte discriminant.
struct Command {
  using Id = std::uint64_t;

  // First run and skills bundle.
  struct RunOnboardingAction {
    // The braces value-initialize the action, so a default-built payload has a defined value.
    onboarding::Action action{};
    std::uint8_t argument = 0;
    // Every payload defaults its comparison because `Command` compares the whole variant, and that
    // needs `==` on each alternative. A payload without it would leave `Command` with no usable
    // comparison.
    bool operator==(const RunOnboardingAction&) const = default;
  };
  struct ReplayGuide {
    // With no fields, two values of this type are always equal; what tells such commands apart is
    // the variant's alternative.
    bool operator==(const ReplayGuide&) const = default;
  };
  struct SetupFennow {
    bool operator==(const SetupFennow&) const = default;
  };

  // Chats.
  struct TogglePicker {
    Picker picker = Picker::Provider;
    bool operator==(const TogglePicker&) const = default;
  };
  struct ToggleAgentFast {
    bool operator==(const ToggleAgentFast&) const = default;
  };
  struct PickAgentOption {
    // Only a row number travels, with neither a chat nor a picker, so what the row means depends
    // on the window's state when the command runs. A command kept for later could pick something
    // else.
    std::uint32_t row = 0;
    bool operator==(const PickAgentOption&) const = default;
  };
  struct ReconnectChat {
    // A zero id is only the default of an unfilled payload; nothing in this type checks that the
    // chat exists, so the arm that runs it has to look it up.
    Id chat = 0;
    bool operator==(const ReconnectChat&) const = default;
  };
  struct ReconnectOffline {
    // Carries no ids, unlike ReconnectChat, so the chats concerned are determined when the command
    // runs and not when the control is made.
    bool operator==(const ReconnectOffline&) const = default;
  };
  struct ToggleAgentControls {
    Id chat = 0;
    bool operator==(const ToggleAgentControls&) const = default;
  };
  struct HideChatCommand {
    Id chat = 0;
    bool operator==(const HideChatCommand&) const = default;
  };
  struct SendAgentMessage {
    // The message text is not part of the command, which keeps the value free of heap data.
    // `Sessions::send_agent_message` takes the text as a separate optional argument.
    Id chat = 0;
    bool operator==(const SendAgentMessage&) const = default;
  };
  struct StopAgent {
    Id chat = 0;
    bool operator==(const StopAgent&) const = default;
  };
  struct ToggleDictation {
    Id chat = 0;
    bool operator==(const ToggleDictation&) const = default;
  };
  struct LoadAgentHistory {
    Id chat = 0;
    bool operator==(const LoadAgentHistory&) const = default;
  };
  struct ArchiveAgent {
    Id chat = 0;
    bool operator==(const ArchiveAgent&) const = default;
  };
  struct MarkAgentDone {
    // The completion time is not stored either; `Sessions::mark_agent_done` receives it as `now`,
    // so a control made long before the click carries no stale time.
    Id chat = 0;
    bool operator==(const MarkAgentDone&) const = default;
  };
  struct CloseAgentSession {
    Id chat = 0;
    bool operator==(const CloseAgentSession&) const = default;
  };
  struct ResumeAgent {
    // Archive, done and close also end with the tail, but this one alone of the four has flags
    // (3): it closes the workspace page and leaves a shown document, so the active pane is in
    // view.
    Id chat = 0;
    bool operator==(const ResumeAgent&) const = default;
  };
  struct AnswerAgent {
    Id chat = 0;
    // The type admits 0 to 255, so a sender must keep to the two values named here.
    std::uint8_t answer = 0;  // 1 accept or submit, 0 decline or stop
    bool operator==(const AnswerAgent&) const = default;
  };
  struct AnswerAgentOption {
    Id chat = 0;
    // Both fields have the same type, so swapping them in a braced initializer still compiles. The
    // order is chat, question, option, as in `Sessions::agent_answer_option`.
    std::uint32_t question = 0;
    std::uint32_t option = 0;
    bool operator==(const AnswerAgentOption&) const = default;
  };
  struct UseAgentIdea {
    Id chat = 0;
    std::uint8_t idea = 0;
    bool operator==(const UseAgentIdea&) const = default;
  };
  struct BrowseChatFiles {
    Id chat = 0;
    bool operator==(const BrowseChatFiles&) const = default;
  };
  struct ShowRunTerminal {
    Id chat = 0;
    bool operator==(const ShowRunTerminal&) const = default;
  };
  struct DiscardRunOutputs {
    Id chat = 0;
    bool operator==(const DiscardRunOutputs&) const = default;
  };

  // Window, search and workbench.
  struct ToggleSidebar {
    // The arm ends by saving the settings before the shared tail, so the sidebar's state is kept.
    // The dock, the font size, the reading width, the theme and the wallpaper switch end in the
    // same way.
    bool operator==(const ToggleSidebar&) const = default;
  };
  struct ToggleDock {
    bool operator==(const ToggleDock&) const = default;
  };
  struct ShowSearch {
    bool operator==(const ShowSearch&) const = default;
  };
  struct FindInChat {
    bool operator==(const FindInChat&) const = default;
  };
  struct OpenSearchHit {
    // The generation takes part in the comparison, so hit 2 of generation 5 and hit 2 of
    // generation 6 are different commands.
    std::uint64_t generation = 0;
    std::uint64_t hit = 0;
    bool operator==(const OpenSearchHit&) const = default;
  };
  struct ToggleInspectorView {
    Panel view = Panel::Files;
    bool operator==(const ToggleInspectorView&) const = default;
  };
  struct OpenEntry {
    // A position and not an id: it fits only the list it was taken from, and a control built for
    // an earlier list may point at another entry or past the end.
    std::uint64_t index = 0;
    bool operator==(const OpenEntry&) const = default;
  };
  struct OpenChange {
    std::uint64_t index = 0;
    bool operator==(const OpenChange&) const = default;
  };
  struct SetInlineDiff {
    // Carries the wanted state and not a toggle, so running the same command twice leaves the same
    // setting.
    bool value = false;
    bool operator==(const SetInlineDiff&) const = default;
  };
  struct SetMarkdownSource {
    bool value = false;
    bool operator==(const SetMarkdownSource&) const = default;
  };
  struct ShowDocument {
    // An empty optional is a request of its own and is not the same as index 0, so test for a
    // value before using the number.
    std::optional<std::uint64_t> index;
    bool operator==(const ShowDocument&) const = default;
  };
  struct CloseDocument {
    std::uint64_t index = 0;
    bool operator==(const CloseDocument&) const = default;
  };
  struct ResolveConflict {
    // Any value beyond these two has no meaning given here.
    std::uint8_t choice = 0;  // 0 reload, 1 keep mine
    bool operator==(const ResolveConflict&) const = default;
  };
  struct RevealFile {
    bool operator==(const RevealFile&) const = default;
  };
  struct EditProfile {
    bool operator==(const EditProfile&) const = default;
  };
  struct ChooseAvatar {
    bool operator==(const ChooseAvatar&) const = default;
  };
  struct AvatarCrop {
    std::uint32_t action = 0;
    // Compared exactly as a float: two crops that differ in the last bit are unequal, and a NaN
    // makes the command unequal even to its own copy.
    float value = 0;
    bool operator==(const AvatarCrop&) const = default;
  };
  struct SaveProfile {
    bool operator==(const SaveProfile&) const = default;
  };
  struct CloseProfile {
    bool operator==(const CloseProfile&) const = default;
  };

  // Panes and tabs.
  struct SetTabMode {
    // The mode is the target and not a step to the next one. The list gives this to the wiring,
    // with flags that close the page and leave a document first.
    layout::WorkspaceMode mode = layout::WorkspaceMode::Chat;
    bool operator==(const SetTabMode&) const = default;
  };
  struct NewTab {
    layout::ViewKind kind = layout::ViewKind::Terminal;
    bool operator==(const NewTab&) const = default;
  };
  struct Split {
    layout::Axis axis = layout::Axis::Horizontal;  // right; Vertical is down
    bool operator==(const Split&) const = default;
  };

  // Settings and appearance.
  struct ShowSettings {
    bool operator==(const ShowSettings&) const = default;
  };
  struct SelectSettingsPage {
    settings::Section section = settings::Section::Appearance;
    bool operator==(const SelectSettingsPage&) const = default;
  };
  struct RunSettingsAction {
    // Wraps the settings' own action type, so a new settings action needs no row in the command
    // list. The variant grows with this type, however, and the size limit below applies to it.
    settings::SettingsAction action;
    bool operator==(const RunSettingsAction&) const = default;
  };
  struct CloseSettingsTab {
    // Listed under the workspaces and not the settings, since closing a tab changes the layout.
    bool operator==(const CloseSettingsTab&) const = default;
  };
  struct ConnectSettingsAgent {
    // The provider always has a value; Codex is only the default, so a control for another
    // provider must set it.
    agent::Provider provider = agent::Provider::Codex;
    bool operator==(const ConnectSettingsAgent&) const = default;
  };
  struct RunAgentSetup {
    agent::Provider provider = agent::Provider::Codex;
    // The default is Install, so a sign-in button has to set this field explicitly.
    Setup setup = Setup::Install;
    bool operator==(const RunAgentSetup&) const = default;
  };
  struct SetFontSize {
    // One byte allows 0 to 255, and no range is enforced here. A sender or the arm has to keep the
    // size within what the settings accept.
    std::uint8_t size = 14;
    bool operator==(const SetFontSize&) const = default;
  };
  struct SetReadingWidth {
    preferences::ReadingWidth width = preferences::ReadingWidth::Comfortable;
    bool operator==(const SetReadingWidth&) const = default;
  };
  struct SetTheme {
    theme::Theme theme = theme::Theme::Dark;
    bool operator==(const SetTheme&) const = default;
  };
  struct SelectPaneTab {
    Id pane = 0;
    // The tab is given by its index in the pane, while ClosePaneTab below names it by id. `Id` is
    // an alias of `std::uint64_t`, so the compiler accepts one in place of the other.
    std::uint64_t index = 0;
    bool operator==(const SelectPaneTab&) const = default;
  };
  struct ClosePaneTab {
    Id pane = 0;
    // An id still names the same tab after others were moved or closed, which an index would not.
    Id tab = 0;
    bool operator==(const ClosePaneTab&) const = default;
  };
  struct OpenProject {
    bool operator==(const OpenProject&) const = default;
  };

  // Workspaces and the sidebar.
  struct NewWorkspace {
    bool operator==(const NewWorkspace&) const = default;
  };
  struct CreateWorkspace {
    // Carries no folder, name or agent, so these have to come from the dialog's state. That is why
    // the command must be able to run while the dialog is open.
    bool operator==(const CreateWorkspace&) const = default;
  };
  struct CloseWorkspaceEditor {
    bool operator==(const CloseWorkspaceEditor&) const = default;
  };
  struct ChooseWorkspaceFolder {
    bool operator==(const ChooseWorkspaceFolder&) const = default;
  };
  struct SetWorkspaceEditorAgent {
    // Empty is a real choice of the user and must not be replaced by a default provider.
    std::optional<agent::Provider> choice;  // none: "Add later"
    bool operator==(const SetWorkspaceEditorAgent&) const = default;
  };
  struct SelectWorkspace {
    Id workspace = 0;
    bool operator==(const SelectWorkspace&) const = default;
  };
  struct SelectAndToggleWorkspace {
    // Has the payload of SelectWorkspace and ToggleWorkspace but is a type of its own. It ends
    // with nothing more and has no flags, whereas SelectWorkspace runs the tail and closes the
    // page.
    Id workspace = 0;
    bool operator==(const SelectAndToggleWorkspace&) const = default;
  };
  struct ToggleWorkspace {
    Id workspace = 0;
    bool operator==(const ToggleWorkspace&) const = default;
  };
  struct SetSidebarFilter {
    workspace_list::SidebarFilter filter = workspace_list::SidebarFilter::All;
    bool operator==(const SetSidebarFilter&) const = default;
  };
  struct ToggleAddAgentMenu {
    Id workspace = 0;
    bool operator==(const ToggleAddAgentMenu&) const = default;
  };
  struct ChooseAgentKind {
    Id workspace = 0;
    // The same coding as in CreateWorkspaceAgent, so a kind chosen in the menu can be copied there
    // unchanged.
    std::uint8_t kind = 0;  // 0 agent, 1 orchestrator
    bool operator==(const ChooseAgentKind&) const = default;
  };
  struct CreateWorkspaceAgent {
    Id workspace = 0;
    agent::Provider provider = agent::Provider::Codex;
    std::uint8_t kind = 0;  // 0 agent, 1 orchestrator
    bool operator==(const CreateWorkspaceAgent&) const = default;
  };
  struct NewWorkspaceTerminal {
    Id workspace = 0;
    bool operator==(const NewWorkspaceTerminal&) const = default;
  };
  struct CloseWorkspace {
    Id workspace = 0;
    bool operator==(const CloseWorkspace&) const = default;
  };
  struct ReopenWorkspace {
    Id workspace = 0;
    bool operator==(const ReopenWorkspace&) const = default;
  };
  struct RenameWorkspace {
    // The new name is not carried, as a string would put heap data into the command; the id only
    // says which workspace is to be renamed.
    Id workspace = 0;
    bool operator==(const RenameWorkspace&) const = default;
  };

  // Board and pages.
  struct OpenWorkspacePage {
    Id workspace = 0;
    PageKind page = PageKind::Board;
    bool operator==(const OpenWorkspacePage&) const = default;
  };
  struct ToggleWorkspaceSearch {
    bool operator==(const ToggleWorkspaceSearch&) const = default;
  };
  struct RetireBoardAgent {
    Id chat = 0;
    bool operator==(const RetireBoardAgent&) const = default;
  };
  struct RetireBoardAgentNow {
    // Same field as RetireBoardAgent. The difference lies wholly in the type, so the two never
    // compare equal, even for the same chat.
    Id chat = 0;
    bool operator==(const RetireBoardAgentNow&) const = default;
  };
  struct CloseWorkspacePage {
    bool operator==(const CloseWorkspacePage&) const = default;
  };

  // Orchestration.
  struct ApprovePlan {
    Id chat = 0;
    bool operator==(const ApprovePlan&) const = default;
  };
  struct RejectPlanTask {
    Id chat = 0;
    // Empty is not task 0, so check for a value before reading it.
    std::optional<std::uint64_t> task;
    bool operator==(const RejectPlanTask&) const = default;
  };
  struct PausePlan {
    Id chat = 0;
    bool operator==(const PausePlan&) const = default;
  };
  struct RevisePlan {
    Id chat = 0;
    bool operator==(const RevisePlan&) const = default;
  };
  struct ControlPlan {
    Id chat = 0;
    // The kind of control is inside this member, so one command row serves all of them.
    orchestration::Control control;
    bool operator==(const ControlPlan&) const = default;
  };
  struct ToggleExpanded {
    // Grouped with the orchestration payloads, but its row names the workbench as the owner. It
    // takes both the chat and the task to identify what is expanded.
    Id chat = 0;
    std::uint64_t task = 0;
    bool operator==(const ToggleExpanded&) const = default;
  };

  // Opening chats and tabs.
  struct OpenChat {
    Id chat = 0;
    bool operator==(const OpenChat&) const = default;
  };
  struct OpenDecision {
    Id chat = 0;
    bool operator==(const OpenDecision&) const = default;
  };
  struct OpenWorkspaceTab {
    Id workspace = 0;
    Id pane = 0;
    // A position within the given pane, so it has to be read together with `pane` and `workspace`.
    std::uint64_t index = 0;
    bool operator==(const OpenWorkspaceTab&) const = default;
  };
  struct RenameTab {
    Id tab = 0;
    bool operator==(const RenameTab&) const = default;
  };
  struct OpenWorkspaceTabInMode {
    Id workspace = 0;
    Id pane = 0;
    std::uint64_t index = 0;
    // Three 8-byte fields and this one pad the payload to 32 bytes where such integers are 8-byte
    // aligned. The variant's index then brings `Command` to 40, the limit asserted below, so
    // another 8-byte field here would fail the build.
    layout::WorkspaceMode mode = layout::WorkspaceMode::Chat;
    bool operator==(const OpenWorkspaceTabInMode&) const = default;
  };
  struct ConfirmDelete {
    Id workspace = 0;
    Id tab = 0;
    bool operator==(const ConfirmDelete&) const = default;
  };

  // Wallpaper and meetings.
  struct ToggleBackground {
    bool operator==(const ToggleBackground&) const = default;
  };
  struct ChooseBackgroundImage {
    bool operator==(const ChooseBackgroundImage&) const = default;
  };
  struct RemoveBackgroundImage {
    bool operator==(const RemoveBackgroundImage&) const = default;
  };
  struct RunMeetingAction {
    // The last row of the list, index 94, so a command appended after it leaves the existing
    // numbers as they are, while one inserted earlier shifts those that follow.
    meeting::MeetingAction action;
    bool operator==(const RunMeetingAction&) const = default;
  };

// Each row becomes an enumerator followed by a comma; an enumerator list may end with one, so the
// last row needs no special case. The other macro arguments are ignored here.
#define QUORVEL_COMMAND_KIND(name, ending, owner, flags) name,
  // The enumerators share their names with the payload structs, but the scoped enum keeps
  // `Kind::NewTab` apart from `Command::NewTab`. One byte has room for 256 commands.
  enum class Kind : std::uint8_t { QUORVEL_COMMANDS(QUORVEL_COMMAND_KIND) };
#undef QUORVEL_COMMAND_KIND

// The comma stands in front because a template argument list may not end with one. The expansion
// reads `VariantOf<void, RunOnboardingAction, ReplayGuide, …>`, and `VariantOf` drops the leading
// `void`. The payload structs must be declared above this point.
#define QUORVEL_COMMAND_TYPE(name, ending, owner, flags) , name
  using Value = detail::VariantOf<void QUORVEL_COMMANDS(QUORVEL_COMMAND_TYPE)>::type;
#undef QUORVEL_COMMAND_TYPE

  Value value;

  // Implicit, so that a payload can be passed where a command is expected, as in
  // `execute(Command::StopAgent{7})`. The constraint rejects types the variant cannot hold at
  // overload resolution. There is no default constructor, so a command always starts from a chosen
  // payload.
  template <typename T>
  requires std::is_constructible_v<Value, T> Command(T variant)  // NOLINT: a variant is a command
      : value(std::move(variant)) {}

  Kind kind() const {
    // The cast is valid because the enum and the variant come from the same list in the same
    // order; command.cpp asserts this for each row. `Command::NewTab{}` has index 44, which is
    // `Kind::NewTab`.
    return static_cast<Kind>(value.index());
  }
  template <typename T>
  const T* get() const {
    // Gives null when the command holds another payload, so test the pointer first. It points into
    // this command and must not outlive it or be kept across an assignment.
    return std::get_if<T>(&value);
  }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }

  // Compares the alternative first and then its fields, so StopAgent for chat 7 and ResumeAgent
  // for chat 7 are different.
  bool operator==(const Command&) const = default;
};

// Written by hand and checked against the list: a 96th row fails the assertion below until this is
// raised. Without that check, a count that is too large would leave empty entries at the end of
// the traits table.
inline constexpr std::size_t kCommandCount = 95;
static_assert(std::variant_size_v<Command::Value> == kCommandCount);
// Bounds every payload at once, since a variant is as large as its biggest alternative plus the
// index and padding.
static_assert(sizeof(Command) <= 40, "a command is a small value");

// What the list says of one command.
struct CommandTraits {
  // Views a string literal made from the list, so it stays valid for the whole run.
  std::string_view name;  // as declared, for example "NewTab"
  Ending ending = Ending::End;
  Owner owner = Owner::Window;
  std::uint8_t flags = 0;

  // For NewTab the flags are 3: `3 & kLeavesDocument` is 2, so true, and `3 & kEditorAllows` is 0,
  // so false.
  bool has(CommandFlag flag) const { return (flags & flag) != 0; }
};

// `#name` turns the row's first argument into the string, and `Ending::` and `Owner::` let the
// list use bare names such as Tail and Chat.
#define QUORVEL_COMMAND_TRAITS(name, ending, owner, flags) \
  CommandTraits{#name, Ending::ending, Owner::owner, flags},
// Row n describes the kind with the number n. The inner braces are those of the array inside
// `std::array`.
inline constexpr std::array<CommandTraits, kCommandCount> kCommandTraits{
    {QUORVEL_COMMANDS(QUORVEL_COMMAND_TRAITS)}};
#undef QUORVEL_COMMAND_TRAITS

inline const CommandTraits& traits(Command::Kind kind) {
  // The index is not checked at run time, so `kind` must be a listed enumerator and not a number
  // cast from outside. For `Kind::NewTab` it reads row 44: Tail, Workspaces, flags 3.
  return kCommandTraits[static_cast<std::size_t>(kind)];
}

// The command's name as declared, for example "NewTab".
inline std::string_view name(Command::Kind kind) {
  return traits(kind).name;
}

}  // namespace quorvel::app
