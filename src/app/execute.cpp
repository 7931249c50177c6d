/*
 * Carries out a window command from start to finish. `execute` checks whether the command may run
 * now, resolves targets that closing panels could lose, closes transient menus, and lets `run_arm`
 * hand the command to the part that owns it. The command's traits steer these steps and name its
 * ending: nothing, a redraw, or the shared tail in `run_tail`, with or without saving preferences
 * first. An arm that returns false cancels the ending.
 */
#include <algorithm>

#include <QPointer>
#include <QTimer>

#include "app/chat/hub.h"
#include "app/meeting/meeting.h"
#include "app/onboarding/onboarding.h"
#include "app/orchestration/orchestration.h"
#include "app/profile/profile.h"
#include "app/quorvel.h"
#include "app/search/search.h"
#include "app/settings/settings.h"
#include "app/shell.h"
#include "app/terminals/terminals.h"
#include "app/wiring/wiring.h"
#include "app/workbench/workbench.h"
#include "app/workspaces/workspaces.h"
#include "markdown/find.h"
#include "ui/background/backdrop.h"

namespace quorvel::app {

namespace {

using K = Command::Kind;

}  // namespace

void Quorvel::execute(const Command& command) {
  const K kind = command.kind();

  // While the first-run guide runs only its own commands act; the window redraws either way.
  if (first_run().onboarding()) {
    if (const auto* c = command.get<Command::RunOnboardingAction>()) {
      first_run().onboarding_action(c->action, c->argument);
    } else if (kind == K::SetupFennow) {
      first_run().setup_fennow();
    } else if (traits(kind).has(kProfileForm) &&
               first_run().onboarding()->step == onboarding::Step::Profile) {
      // The profile form's commands are borrowed by the guide's Profile step. They skip the gates,
      // the closing of menus and the ending, and the arm's result is ignored because the redraw
      // below happens anyway.
      run_arm(command, nullptr);
    }
    notify();
    return;
  }
  // A blocked command is dropped without a redraw, before it has changed anything.
  if (!passes_gates(command))
    return;

  // Two commands resolve their target before anything closes.
  bool decision_plan = false;
  if (const auto* c = command.get<Command::OpenDecision>()) {
    const std::optional<chat::Decision> waiting = hub().decision(c->chat);
    // The decision may be gone by the time the command arrives; the redraw then brings the window
    // up to date and nothing is closed.
    if (!waiting) {
      notify();
      return;
    }
    decision_plan = waiting->plan;
  }
  std::optional<search::Target> hit;
  if (const auto* c = command.get<Command::OpenSearchHit>()) {
    // `close_transient` may close the search these results belong to, so the target is looked up
    // first and kept here by value for the arm and the tail.
    hit = finder().target(c->generation, c->hit);
    if (!hit)
      return;
  }

  close_transient(command);
  if (traits(kind).has(kLeavesDocument))
    leave_document_view();

  // An arm that stops early (nothing to act on yet) skips its ending.
  const bool ran = run_arm(command, hit ? &*hit : nullptr);
  // For example, a command whose trait is `PreferencesThenTail` but whose arm returned false gets
  // `End`: no save, no tail, no redraw.
  const Ending ending = ran ? traits(kind).ending : Ending::End;
  if (decision_plan && kind == K::OpenDecision)
    workbench().show_inspector_view(Panel::Tasks);
  switch (ending) {
    case Ending::End:
      return;
    case Ending::Redraw:
      notify();
      return;
    case Ending::PreferencesThenTail:
      save_preferences();
      [[fallthrough]];
    case Ending::Tail:
      run_tail(command, hit ? &*hit : nullptr);
      return;
  }
}

// The profile dialog takes precedence: while it is shown, only `kProfileAllows` counts, even if
// the workspace editor is open as well.
bool Quorvel::passes_gates(const Command& command) {
  const K kind = command.kind();
  if (profiles().dialog_shown())
    return traits(kind).has(kProfileAllows);
  if (workspaces().workspace_editor())
    return traits(kind).has(kEditorAllows);
  return true;
}

void Quorvel::close_transient(const Command& command) {
  const K kind = command.kind();
  const CommandTraits& command_traits = traits(kind);
  if (!command_traits.has(kKeepsSearch))
    finder().close_search();
  workspaces().close_row_menu();
  // `kClosesPage` wins over `kKeepsAddAgentMenu`: a command with both traits still closes the
  // menu.
  if (command_traits.has(kClosesPage)) {
    hub().close_workspace_page();
    workspaces().close_add_agent_menu();
  } else if (!command_traits.has(kKeepsAddAgentMenu)) {
    workspaces().close_add_agent_menu();
  }
}

void Quorvel::leave_document_view() {
  // Either a document in the inspector or a meeting page is enough to go on, and then both are
  // left together.
  if (!workbench().inspector().shown_document() && !meetings().page_shown())
    return;
  meetings().hide_page();
  workbench().leave_document();
}

// The result says whether the command's ending should run. `hit` is passed on only to the wired
// commands; it is null unless the command opens a search hit.
bool Quorvel::run_arm(const Command& command, const search::Target* hit) {
  switch (traits(command.kind()).owner) {
    case Owner::FirstRun:
      return first_run().run_command(command);
    case Owner::Chat:
      return run_chat_command(*this, command);
    case Owner::Terminals:
      return run_terminal_command(*this, command);
    case Owner::Workspaces:
      return workspaces().run_command(command);
    case Owner::Workbench:
      return workbench().run_command(command);
    case Owner::Profile:
      return profiles().run_command(command);
    case Owner::Settings:
      return settings().run_command(command);
    case Owner::Meetings:
      return meetings().run_command(command);
    case Owner::Orchestration:
      return orchestration().run_command(command);
    case Owner::Search:
      return finder().run_command(command);
    case Owner::Window:
      return run_own_command(command);
    case Owner::Wiring:
      return run_wired_command(*this, command, hit);
  }
  // Reached only by an owner value outside the cases above; the command then ends without a tail
  // or redraw.
  return false;
}

bool Quorvel::run_own_command(const Command& command) {
  switch (command.kind()) {
    case K::ToggleSidebar:
      // The toggles change only the value in memory; saving and redrawing are left to the
      // command's ending.
      preferences_.sidebar = !preferences_.sidebar;
      return true;
    case K::ToggleBackground:
      preferences_.background.enabled = !preferences_.background.enabled;
      return true;
    case K::ChooseBackgroundImage: {
      const int bound = background::image_bound(window() ? window()->screen() : nullptr);
      // The answer comes after this method has returned, when the object may already be destroyed,
      // so the callback holds a guarded pointer instead of `this`.
      QPointer<Quorvel> weak(this);
      shell().dialogs().pictures->ask(
          window(), QStringLiteral("Choose image"), [weak, bound](PictureAnswer answer) {
            if (!weak)
              return;
            // Three outcomes: an error sets a notice and redraws itself, since the command's
            // ending has already run; a path starts the import; an empty optional changes nothing.
            if (!answer) {
              weak->set_notice(background::pick_failed_notice(answer.error()));
              weak->notify();
            } else if (*answer) {
              weak->backdrop().load_backdrop(background::Import{**answer, bound});
            }
          });
      return true;
    }
    case K::RemoveBackgroundImage: {
      if (!preferences_.background.image)
        return true;
      const auto folder = preferences::Preferences::folder();
      const background::Removal removal = background::remove_image(
          preferences_.background, folder ? *folder : std::filesystem::path());
      // The new settings must be in place before `save_preferences`, or the removed image would be
      // written back.
      preferences_.background = removal.settings;
      save_preferences();
      if (removal.notice)
        set_notice(*removal.notice);
      backdrop_->load_backdrop();
      return true;
    }
    default:
      return false;
  }
}

// The order matters for focus: `focus_active` runs before the dock branch, so a dock that was just
// opened takes the focus last.
void Quorvel::run_tail(const Command& command, const search::Target* hit) {
  terminals().sync_terminals();
  hub().sync_agents();
  if (hit)
    hub().reveal_hit(hit->id, std::make_shared<markdown::SearchQuery>(hit->pattern));
  settings().sync_settings();
  hub().close_picker();
  persist_workspace();
  focus_active();

  std::optional<std::uint64_t> reveal;
  if (const auto* c = command.get<Command::OpenChat>())
    reveal = c->chat;
  else if (const auto* d = command.get<Command::OpenDecision>())
    reveal = d->chat;
  else if (const auto* t = command.get<Command::OpenWorkspaceTabInMode>();
           t && t->mode == layout::WorkspaceMode::Chat && active_tab())
    reveal = active_tab()->id;  // a board card's chat
  if (reveal) {
    // Runs once this update is over, when the chat view exists.
    QTimer::singleShot(0, this, [this, chat = *reveal] {
      // The active tab may have changed before the timer fires. If chat 7 was opened and chat 9 is
      // active by now, the ids differ and nothing is revealed.
      const layout::Pane* pane = workspaces().layout().active();
      const layout::Tab* tab = pane ? pane->shown() : nullptr;
      if (tab && tab->kind == layout::ViewKind::Agent && tab->id == chat)
        hub().reveal_agent_input(chat);
    });
  } else if (command.is<Command::ToggleDock>() && dock_visible()) {
    // Reached only when the toggle left the dock visible; hiding it keeps the focus set by
    // `focus_active`. There may be no terminal view at index 0 to focus.
    if (QWidget* dock = terminals().view(0))
      dock->setFocus(Qt::OtherFocusReason);
  }
  notify();
}

}  // namespace quorvel::app
