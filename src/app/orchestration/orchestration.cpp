/*
 * Stands between the window and the plan logic in `plans_`, with traffic running both ways. Calls
 * from the window, whether direct or through `run_command`, are handed to `plans_`; when that
 * logic needs a chat, a layout, the clock or a save, it calls back through the private
 * `plans::Window` overrides, which pass the request to `neighbours_` or `shell_`. Plan state is
 * therefore not held here, only the two references, `plans_` and a pointer to the Tasks panel. The
 * panel is built on first use and redrawn from a fresh `plans::Panel` at each sync.
 */
#include "app/orchestration/orchestration.h"

#include <QLayout>
#include <QVBoxLayout>
#include "app/command.h"

#include "app/orchestration/neighbours.h"
#include "app/orchestration/tasks_panel.h"
#include "app/shell.h"

namespace quorvel::app {

// The pointer leads into the optional inside `chat`, so it is good only while that record stays in
// place and keeps its orchestrator. Nothing is copied.
const orchestration::Orchestrator* orchestrator_of(const agent::SavedChat& chat) {
  return chat.orchestrator ? &*chat.orchestrator : nullptr;
}

// `plans_` takes `*this` as its window while this object is still being built. It is declared
// after the two references, so they are already bound by then, but `panel_` is not yet
// constructed. Both referenced objects must outlive this one.
Orchestration::Orchestration(Shell& shell, OrchestrationNeighbours& neighbours)
    : shell_(shell), neighbours_(neighbours), plans_(*this) {}

// The result tells whether the command's kind is one of the four handled here. It says nothing
// about whether the plan accepted the request, as the methods called return no result.
bool Orchestration::run_command(const Command& command) {
  using K = Command::Kind;
  switch (command.kind()) {
    case K::ApprovePlan:
      approve_plan(std::get<Command::ApprovePlan>(command.value).chat);
      return true;
    case K::RejectPlanTask: {
      const auto& c = std::get<Command::RejectPlanTask>(command.value);
      reject_plan_task(c.chat, c.task);
      return true;
    }
    case K::PausePlan:
      pause_plan(std::get<Command::PausePlan>(command.value).chat);
      return true;
    case K::ControlPlan: {
      const auto& c = std::get<Command::ControlPlan>(command.value);
      control_plan(c.chat, c.control);
      return true;
    }
    // Commands such as `RevisePlan`, `ArchiveAgent`, `OpenChat` and `ToggleExpanded`, which the
    // Tasks panel also emits, end up here and are left to the caller.
    default:
      return false;
  }
}

void Orchestration::orchestration_step() {
  plans_.advance_orchestration();
}

bool Orchestration::is_orchestrator(std::uint64_t chat) const {
  return plans_.is_orchestrator(chat);
}

std::optional<std::uint64_t> Orchestration::active_orchestrator() const {
  return plans_.active_orchestrator();
}

std::optional<chat::AgentStatus> Orchestration::orchestration_status(std::uint64_t chat) const {
  return plans_.orchestration_status(chat);
}

void Orchestration::approve_plan(std::uint64_t chat) {
  plans_.approve_plan(chat);
}

// `task` is a zero-based position, and none is the form the panel sends to reject the whole plan.
// It must stay none on the way through: turning it into 0 would name the first task instead.
void Orchestration::reject_plan_task(std::uint64_t chat, std::optional<std::uint64_t> task) {
  plans_.reject_plan_task(chat, task ? std::optional<std::size_t>(*task) : std::nullopt);
}

void Orchestration::pause_plan(std::uint64_t chat) {
  plans_.pause_plan(chat);
}

bool Orchestration::can_revise_plan(std::uint64_t chat) const {
  return plans_.can_revise_plan(chat);
}

void Orchestration::revise_plan(std::uint64_t chat) {
  plans_.revise_plan(chat);
}

void Orchestration::control_plan(std::uint64_t chat, orchestration::Control control) {
  plans_.control_plan(chat, control);
}

void Orchestration::request_orchestrator_archive(std::uint64_t chat) {
  plans_.request_orchestrator_archive(chat);
}

std::optional<std::string> Orchestration::worker_send_error(std::uint64_t chat) const {
  return plans_.worker_send_error(chat);
}

void Orchestration::worker_started(std::uint64_t chat) {
  plans_.worker_started(chat);
}

void Orchestration::turn_finished(std::uint64_t chat, bool awaited) {
  plans_.turn_finished(chat, awaited);
}

void Orchestration::worker_stopped(std::uint64_t chat) {
  plans_.worker_stopped(chat);
}

void Orchestration::worker_control_failed(std::uint64_t chat, const std::string& reason) {
  plans_.worker_control_failed(chat, reason);
}

std::optional<std::int64_t> Orchestration::orchestration_completed_at(std::uint64_t chat) const {
  return plans_.orchestration_completed_at(chat);
}

// Without an active coordinator the `&&` stops early, so the neighbours are not asked and the
// archive flag is false.
plans::Panel Orchestration::tasks_panel(const plans::Expanded& expanded) {
  const std::optional<std::uint64_t> coordinator = plans_.active_orchestrator();
  return plans::panel(plans_, *this, expanded,
                      coordinator && neighbours_.can_request_archive(*coordinator));
}

void Orchestration::sync_tasks_panel(QWidget* area, const theme::Palette& palette,
                                     const plans::Expanded& expanded,
                                     std::function<void(Command)> run) {
  // `panel_` is a QPointer, so it turns null when Qt deletes the panel along with its parent, and
  // the next call builds a new one. While a panel lives, `area` and `run` are not used again: it
  // stays in its first area and keeps calling its first callback.
  if (!panel_) {
    panel_ = new TasksPanel(std::move(run), area);
    if (!area->layout())
      new QVBoxLayout(area);
    area->layout()->setContentsMargins(0, 0, 0, 0);
    area->layout()->addWidget(panel_);
    // A layout shows a child added to a shown parent only on the next turn of the event loop.
    panel_->show();
  }
  panel_->sync(tasks_panel(expanded), palette, shell_.preferences().font_size);
}

Result<std::string> Orchestration::session_context(std::uint64_t chat) const {
  return neighbours_.session_context(chat);
}

std::optional<workspace_context::Member> Orchestration::roster_member(
    const layout::Tab& tab) const {
  return neighbours_.roster_member(tab);
}

quorvel::chat::Record* Orchestration::live(std::uint64_t chat) {
  return neighbours_.live_chat(chat);
}
const agent::SavedChat* Orchestration::retired(std::uint64_t chat) const {
  return neighbours_.retired_chat(chat);
}
std::vector<std::uint64_t> Orchestration::live_chats() const {
  return neighbours_.live_chats();
}
std::vector<std::uint64_t> Orchestration::all_chats() const {
  return neighbours_.all_chats();
}
std::string Orchestration::composer_text(std::uint64_t chat) const {
  return neighbours_.composer_text(chat);
}
std::optional<std::uint64_t> Orchestration::active_agent() const {
  return neighbours_.active_agent();
}
std::vector<plans::Place> Orchestration::layouts() {
  return neighbours_.layouts();
}
bool Orchestration::has_store() const {
  return neighbours_.has_store();
}
// A skill without an entry in the preferences gives none; otherwise the caller gets its own copy
// of the entry, untouched by later changes to the preferences.
std::optional<preferences::SkillAgent> Orchestration::skill_agent(std::string_view skill) const {
  const auto& agents = shell_.preferences().skill_agents;
  const auto found = agents.find(std::string(skill));
  return found == agents.end() ? std::nullopt : std::optional(found->second);
}
bool Orchestration::persist() {
  return shell_.persist_workspace();
}
void Orchestration::send(std::uint64_t chat, const std::string& text) {
  neighbours_.send_typed(chat, text);
}
void Orchestration::stop(std::uint64_t chat) {
  neighbours_.stop_agent(chat);
}
void Orchestration::mark_done(std::uint64_t chat, std::int64_t at) {
  neighbours_.mark_agent_done(chat, at);
}
void Orchestration::retire(std::uint64_t chat) {
  neighbours_.retire_agent(chat);
}
// `tasks_panel` asks the neighbours the same question for its archive flag, so the panel and the
// plan logic work from one rule.
bool Orchestration::can_request_archive(std::uint64_t chat) const {
  return neighbours_.can_request_archive(chat);
}
void Orchestration::connect(std::uint64_t chat) {
  neighbours_.connect_chat(chat);
}
void Orchestration::sync_agents() {
  neighbours_.sync_agents();
}
void Orchestration::insert_saved(std::uint64_t chat, agent::SavedChat saved) {
  neighbours_.insert_saved(chat, std::move(saved));
}
void Orchestration::show_tasks(std::optional<std::pair<std::uint64_t, std::size_t>> row) {
  neighbours_.show_tasks(row);
}
void Orchestration::forget_expanded(std::uint64_t coordinator) {
  neighbours_.forget_expanded(coordinator);
}
void Orchestration::set_composer(std::uint64_t chat, const std::string& text) {
  neighbours_.set_composer(chat, text);
}
std::int64_t Orchestration::now() const {
  return shell_.now();
}
void Orchestration::notify() {
  shell_.notify();
}

}  // namespace quorvel::app
