/*
 * Moves a coordinator's plan through its life: replies become proposals, the user approves or
 * rejects them, finished worker turns set the status of tasks, and a revision shelves the tasks in
 * `previous`. turn_finished receives each finished turn and hands its newest message to
 * coordinator_reply or worker_result. The plan lives in the coordinator's saved chat; a worker
 * names its parent and a task names its worker, and both links must hold for a result to count.
 * Changes need a live coordinator, while the status queries can read retired chats too. After
 * calls that reach `window_`, several methods look the plan up by id again instead of keeping a
 * pointer.
 */
#include "plans/plans.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "base/utf8.h"
#include "orchestration/blocks.h"
#include "orchestration/skills.h"

namespace quorvel::plans {
namespace {

using orchestration::Orchestrator;
using orchestration::Outcome;
using orchestration::Report;
using orchestration::Status;
using orchestration::Task;

// Stored as the result when a worker's reply was readable but held no report.
constexpr std::string_view kNoResult =
    "The worker has not confirmed completion. Open it to answer questions or request a result "
    "with changed files and checks.";

// Wraps a reason as a worker's report, so the panel can show it as a blocker just like one the
// worker wrote.
Report blocked(std::string reason) {
  return Report{
      .status = Outcome::Blocked, .summary = std::move(reason), .changed_files = {}, .checks = {}};
}

bool any_status(const Orchestrator& plan, Status status) {
  return std::any_of(plan.tasks.begin(), plan.tasks.end(),
                     [&](const Task& task) { return task.status == status; });
}

// Cancelled tasks count as finished here, whereas badge and orchestration_completed_at require
// every task to be completed. An empty plan is not finished.
bool finished(const Orchestrator& plan) {
  return !plan.tasks.empty() &&
         std::all_of(plan.tasks.begin(), plan.tasks.end(), [](const Task& task) {
           return task.status == Status::Completed || task.status == Status::Cancelled;
         });
}

// Pending messages count as busy even when no turn runs. Unlike busy_turn, this does not consider
// a requested stop.
bool busy_session(const chat::Record& chat) {
  return chat.running || chat.starting || chat.saved.session.pending_user_id ||
         !chat.saved.session.pending_steers.empty();
}

// The newest item that is a user or an agent message.
const agent::Item* newest_message(std::span<const agent::Item> items) {
  // Searched from the end, skipping items of other kinds. The pointer leads into `items` and is
  // valid only while they stay unchanged.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (it->kind == "userMessage" || it->kind == "agentMessage")
      return &*it;
  }
  return nullptr;
}

}  // namespace

// The worker starts with the coordinator's provider, model, effort and speed; the preference then
// replaces some or all of them.
WorkerAgent worker_agent(const agent::SavedChat& coordinator, orchestration::Skill skill,
                         const std::optional<preferences::SkillAgent>& preference) {
  const agent::SavedSession& session = coordinator.session;
  WorkerAgent out{.provider = coordinator.provider,
                  .model = session.model,
                  .effort = session.effort,
                  .fast = session.fast};
  if (preference) {
    // With another provider nothing is kept from the coordinator, since its model and effort
    // belong to a different program. An empty model in the preference stays empty.
    if (preference->provider && *preference->provider != coordinator.provider) {
      out = {.provider = *preference->provider,
             .model = preference->model,
             .effort = preference->effort,
             .fast = false};
    } else if (!preference->model.empty()) {
      // A preferred model brings its own effort, even an empty one, so the coordinator's effort is
      // not carried over to a model it was not chosen for.
      out.model = preference->model;
      out.effort = preference->effort;
      out.fast = false;
    } else if (!preference->effort.empty()) {
      // With only an effort preferred, the coordinator's model and its `fast` setting stay.
      out.effort = preference->effort;
    }
  }
  // Has to come after the provider is settled, because the preferred permissions are checked
  // against the worker's provider. If they are unset or unsupported the skill decides: Review and
  // Refine only read, the others ask.
  if (preference && preference->permissions &&
      agent::supported(*preference->permissions, out.provider))
    out.permissions = *preference->permissions;
  else
    out.permissions = skill == orchestration::Skill::Review || skill == orchestration::Skill::Refine
                          ? agent::Permissions::ReadOnly
                          : agent::Permissions::Ask;
  return out;
}

// A task without a result contributes just its number, title and status; otherwise the trimmed
// summary follows, then changed files and checks where there are any.
std::string revision_request(const Orchestrator& plan) {
  std::string out = fmt::format(
      "Revise the plan for: {}. Preserve completed work and address unresolved findings. Earlier "
      "results:",
      plan.goal);
  for (std::size_t i = 0; i < plan.tasks.size(); ++i) {
    const Task& task = plan.tasks[i];
    out += fmt::format("\n{}. {} ({})", i + 1, task.assignment.title, label(task.status));
    if (!task.result)
      continue;
    out += fmt::format(": {}", utf8::trim(task.result->summary));
    if (!task.result->changed_files.empty())
      out += fmt::format("\n   {}: {}", "Changes", fmt::join(task.result->changed_files, "; "));
    if (!task.result->checks.empty())
      out += fmt::format("\n   {}: {}", "Checks", fmt::join(task.result->checks, "; "));
  }
  return out;
}

// `position` counts from 0 and must be inside the list, while `depends_on` counts from 1. Returns
// the reason for a refusal, with the plan untouched, or nothing once the task has moved to
// `previous`.
std::optional<std::string> reject_task(Orchestrator& plan, std::size_t position) {
  const std::size_t number = position + 1;
  for (const Task& task : plan.tasks) {
    const auto& depends = task.assignment.depends_on;
    if (depends && std::find(depends->begin(), depends->end(), number) != depends->end())
      return fmt::format(
          "Other tasks depend on task {}. Reject its dependent tasks first, or request a revised "
          "plan.",
          number);
  }
  Task removed = std::move(plan.tasks[position]);
  plan.tasks.erase(plan.tasks.begin() + static_cast<std::ptrdiff_t>(position));
  // The tasks behind the removed one move up, so references to them drop by one: after removing
  // task 2, {1, 3} becomes {1, 2}. A reference to the removed number itself cannot occur, as it
  // was refused above.
  for (Task& task : plan.tasks) {
    if (task.assignment.depends_on) {
      for (std::size_t& d : *task.assignment.depends_on) {
        if (d > number)
          --d;
      }
    }
  }
  removed.status = Status::Cancelled;
  plan.previous.push_back(std::move(removed));
  return std::nullopt;
}

// The order is the priority: an error or a task that needs the user hides everything else, and a
// completed plan reads "Tasks completed" even when paused.
std::optional<std::string> badge(const Orchestrator& plan) {
  if (plan.error || any_status(plan, Status::NeedsYou))
    return "Needs your input";
  if (!plan.approved && !plan.tasks.empty())
    return "Approval needed";
  if (plan.approved && !plan.tasks.empty() &&
      std::all_of(plan.tasks.begin(), plan.tasks.end(),
                  [](const Task& task) { return task.status == Status::Completed; }))
    return "Tasks completed";
  return plan.paused ? "Workers paused" : "Orchestrator";
}

// The live record comes first, as it is the one that changes; the retired one is the fallback.
// Callers must test for null.
const agent::SavedChat* Plans::record(std::uint64_t chat) const {
  if (chat::Record* live = window_.live(chat))
    return &live->saved;
  return window_.retired(chat);
}

// Null when the chat is not live or has no plan. The pointer leads into the live record, so it
// must not be kept beyond it.
Orchestrator* Plans::live_plan(std::uint64_t coordinator) {
  chat::Record* live = window_.live(coordinator);
  return live && live->saved.orchestrator ? &*live->saved.orchestrator : nullptr;
}

// Searches only the current tasks, so a worker from an earlier plan yields nothing. A task without
// a worker matches no id.
std::optional<std::size_t> Plans::task_of(const Orchestrator& plan, std::uint64_t worker) {
  for (std::size_t i = 0; i < plan.tasks.size(); ++i) {
    if (plan.tasks[i].worker == worker)
      return i;
  }
  return std::nullopt;
}

bool Plans::is_orchestrator(std::uint64_t chat) const {
  const agent::SavedChat* saved = record(chat);
  return saved && saved->orchestrator;
}

// Looking at a worker counts as looking at its coordinator's plan. An archived coordinator yields
// nothing, even when one of its workers is in view.
std::optional<std::uint64_t> Plans::active_orchestrator() const {
  const std::optional<std::uint64_t> tab = window_.active_agent();
  if (!tab)
    return std::nullopt;
  const agent::SavedChat* saved = record(*tab);
  if (!saved)
    return std::nullopt;
  std::optional<std::uint64_t> candidate;
  if (saved->orchestrator)
    candidate = *tab;
  else if (saved->worker)
    candidate = saved->worker->parent;
  if (!candidate)
    return std::nullopt;
  const agent::SavedChat* chosen = record(*candidate);
  if (!chosen || chosen->archived)
    return std::nullopt;
  return candidate;
}

// The Tasks panel is brought up only when the user is already looking at this plan; otherwise the
// error just waits in it. Saving and notifying are left to the caller.
void Plans::plan_error(std::uint64_t coordinator, std::string text) {
  if (Orchestrator* plan = live_plan(coordinator))
    plan->error = std::move(text);
  if (active_orchestrator() == coordinator)
    window_.show_tasks(std::nullopt);
}

bool Plans::automatic_send_ready(std::uint64_t chat) const {
  chat::Record* live = window_.live(chat);
  if (!live || !live->connected() || !live->history_ready)
    return false;
  if (live->running || live->starting || live->stop_requested || !live->requests.empty())
    return false;
  const agent::SavedSession& session = live->saved.session;
  // Draft images, and composer text below, mean the user has begun a message of their own.
  // revise_plan relies on this, since it overwrites the composer.
  if (session.pending_user_id || !session.pending_steers.empty() || !session.draft_images.empty())
    return false;
  return live->can_send() && !live->notice && window_.composer_text(chat).empty();
}

// Every check comes before the first change, so a refused approval leaves the tasks as they were.
// A plan or chat in the wrong state is ignored silently; a missing folder or skill is reported in
// the plan.
void Plans::approve_plan(std::uint64_t coordinator) {
  chat::Record* live = window_.live(coordinator);
  if (!live || !live->saved.orchestrator)
    return;
  Orchestrator& plan = *live->saved.orchestrator;
  if (plan.approved || plan.archive_requested || plan.tasks.empty() ||
      any_status(plan, Status::Cancelled))
    return;
  if (busy_session(*live) || live->retired())
    return;
  const auto& cwd = live->saved.session.cwd;
  std::error_code ec;
  // The error_code overload returns false instead of throwing when the folder cannot be examined.
  if (!cwd || !std::filesystem::is_directory(*cwd, ec)) {
    plan_error(coordinator, "Choose an existing workspace folder before starting workers.");
    window_.notify();
    return;
  }
  // The skill of every task is resolved before any is approved, so a missing one shows up now and
  // not when a later task's turn comes. The text itself is not used here.
  for (const Task& task : plan.tasks) {
    const Result<std::string> skill =
        orchestration::skill_context(json::name(task.assignment.skill), *cwd);
    if (!skill) {
      plan_error(coordinator, skill.error().message());
      window_.notify();
      return;
    }
  }
  bool placed = false;
  // Only the first layout is looked at. A coordinator that is not in it, or the lack of any
  // layout, leaves the plan unapproved.
  for (const Place& place : window_.layouts()) {
    placed = place.layout->contains(coordinator);
    break;
  }
  if (!placed)
    return;
  plan.approved = true;
  plan.error.reset();
  plan.notice =
      "Approved. Up to three independent workers can run together; prerequisites must complete "
      "first.";
  // After a failed save the plan stays approved but paused, with an error that tells the user how
  // to go on. This happens before sync_agents, so the pause is already in place by then.
  if (!window_.persist()) {
    if (Orchestrator* again = live_plan(coordinator)) {
      again->paused = true;
      again->error = "Could not save the approved plan. Fix workspace storage, then resume.";
    }
  }
  window_.sync_agents();
  window_.notify();
}

// Without a position the whole proposal is rejected. Works only before approval, and only while no
// task has a worker, since moving such a task would cut the worker off from the current list.
void Plans::reject_plan_task(std::uint64_t coordinator, std::optional<std::size_t> position) {
  chat::Record* live = window_.live(coordinator);
  if (!live || !live->saved.orchestrator || live->retired() || busy_session(*live))
    return;
  Orchestrator& plan = *live->saved.orchestrator;
  if (plan.approved || plan.tasks.empty() || (position && *position >= plan.tasks.size()) ||
      std::any_of(plan.tasks.begin(), plan.tasks.end(),
                  [](const Task& task) { return task.worker.has_value(); }))
    return;
  if (position) {
    if (std::optional<std::string> refused = reject_task(plan, *position)) {
      plan.error = std::move(refused);
      window_.notify();
      return;
    }
  } else {
    // The tasks are moved out one by one, so the list must be cleared afterwards. They become
    // Cancelled and can no longer be approved.
    for (Task& task : plan.tasks) {
      task.status = Status::Cancelled;
      plan.previous.push_back(std::move(task));
    }
    plan.tasks.clear();
  }
  plan.error.reset();
  // Rejecting the last remaining task reads the same as rejecting the whole proposal.
  plan.notice = plan.tasks.empty()
                    ? "Proposal rejected. Describe what should change in chat to request another "
                      "proposal."
                    : "Task rejected. Review the remaining tasks before approving.";
  // Expanded rows are remembered by position, and after a removal those positions may belong to
  // other tasks.
  window_.forget_expanded(coordinator);
  window_.persist();
  window_.notify();
}

// False for a chat that is not live. A stop that is still under way counts as busy.
bool Plans::busy_turn(std::uint64_t chat) const {
  chat::Record* live = window_.live(chat);
  return live &&
         (live->running || live->starting || live->stop_requested ||
          live->saved.session.pending_user_id || !live->saved.session.pending_steers.empty());
}

// Needs a coordinator ready for a new message, no task waiting to close and no live worker in a
// turn or with an open request. Whether the plan is approved is checked by revise_plan.
bool Plans::can_revise_plan(std::uint64_t coordinator) const {
  if (!automatic_send_ready(coordinator))
    return false;
  const agent::SavedChat* saved = record(coordinator);
  if (!saved || !saved->orchestrator || saved->orchestrator->archive_requested)
    return false;
  const Orchestrator& plan = *saved->orchestrator;
  if (std::any_of(plan.tasks.begin(), plan.tasks.end(),
                  [](const Task& task) { return task.retirement.has_value(); }))
    return false;
  // Goes through all live chats instead of the task list, so workers left over from earlier plans
  // hold up a revision as well.
  for (const std::uint64_t id : window_.live_chats()) {
    chat::Record* worker = window_.live(id);
    if (worker->saved.worker && worker->saved.worker->parent == coordinator &&
        (busy_turn(id) || !worker->requests.empty()))
      return false;
  }
  return true;
}

// The request is only placed in the composer; sending it is up to the user.
void Plans::revise_plan(std::uint64_t coordinator) {
  if (!can_revise_plan(coordinator))
    return;
  Orchestrator* plan = live_plan(coordinator);
  if (!plan || !plan->approved)
    return;
  // Must be built before the loop below, which moves out the tasks it is written from.
  const std::string request = revision_request(*plan);
  for (Task& task : plan->tasks) {
    // Completed work keeps its status in `previous`; all else, cancelled tasks included, becomes
    // Superseded.
    if (task.status != Status::Completed)
      task.status = Status::Superseded;
    plan->previous.push_back(std::move(task));
  }
  plan->tasks.clear();
  // The next proposal needs an approval of its own, and without `summary_sent`
  // orchestration_completed_at gives no time for the coordinator.
  plan->approved = plan->paused = plan->summary_sent = false;
  plan->error.reset();
  plan->notice.reset();
  // Written to the saved session as well as the visible composer, so the save below includes the
  // request.
  window_.live(coordinator)->saved.session.draft = request;
  window_.set_composer(coordinator, request);
  window_.persist();
  window_.notify();
}

void Plans::send_assignment(std::uint64_t chat, const std::string& text) {
  window_.send(chat, text);
}

// A new turn makes the last result obsolete, so a task that needed the user returns to Running
// without its old blocker. Workers missing from the current plan are left alone.
void Plans::worker_started(std::uint64_t chat) {
  const agent::SavedChat* saved = record(chat);
  if (!saved || !saved->worker)
    return;
  Orchestrator* plan = live_plan(saved->worker->parent);
  if (!plan)
    return;
  if (const std::optional<std::size_t> i = task_of(*plan, chat)) {
    Task& task = plan->tasks[*i];
    task.status = Status::Running;
    task.result.reset();
    task.blocker_notified = false;
  }
}

// Nothing means that sending is allowed, which is also the answer for chats that are not workers.
// Running and NeedsYou tasks pass the status checks, so the user can answer a blocked worker.
std::optional<std::string> Plans::worker_send_error(std::uint64_t chat) const {
  const agent::SavedChat* saved = record(chat);
  if (!saved || !saved->worker)
    return std::nullopt;
  const agent::SavedChat* parent = record(saved->worker->parent);
  // Tested before the general check, so a closed coordinator gets the more precise message.
  if (parent &&
      (parent->retired() || (parent->orchestrator && parent->orchestrator->archive_requested)))
    return "This worker's orchestrator is closed or being archived.";
  if (!parent || !parent->orchestrator)
    return "The worker's orchestrator is unavailable.";
  const Orchestrator& plan = *parent->orchestrator;
  const std::optional<std::size_t> i = task_of(plan, chat);
  if (!i)
    return "This task belongs to an earlier plan. Use its replacement worker.";
  if (!plan.approved)
    return "Approve the task list before sending work to this agent.";
  const Task& task = plan.tasks[*i];
  // A task waiting to close is treated like a cancelled one, whatever its status says.
  if (task.status == Status::Cancelled || task.retirement)
    return "This task was cancelled. Revise the task list for replacement work.";
  if (task.status == Status::Completed)
    return "This task is complete. Use Revise in Tasks for follow-up work.";
  if (!plan.dependencies_ready(*i))
    return "Complete this task's prerequisites before continuing. Revise the plan if a "
           "prerequisite was cancelled.";
  return std::nullopt;
}

// Returns false only when saving failed; having nothing to change counts as success.
bool Plans::mark_worker_blocked(std::uint64_t coordinator, std::uint64_t worker,
                                std::string reason) {
  Orchestrator* plan = live_plan(coordinator);
  if (!plan)
    return true;
  const std::optional<std::size_t> i = task_of(*plan, worker);
  if (!i)
    return true;
  Task& task = plan->tasks[*i];
  // Only work that is under way becomes blocked: a completed or cancelled task keeps its record.
  if (task.status != Status::Pending && task.status != Status::Running)
    return true;
  task.status = Status::NeedsYou;
  task.result = blocked(std::move(reason));
  return window_.persist();
}

void Plans::worker_without_reply(std::uint64_t worker) {
  const agent::SavedChat* saved = record(worker);
  if (!saved || !saved->worker)
    return;
  const std::uint64_t parent = saved->worker->parent;
  Orchestrator* plan = live_plan(parent);
  if (!plan)
    return;
  for (std::size_t i = 0; i < plan->tasks.size(); ++i) {
    // Just a running task is marked. One that already needs the user keeps its more specific
    // reason.
    if (plan->tasks[i].worker != worker || plan->tasks[i].status != Status::Running)
      continue;
    mark_worker_blocked(
        parent, worker,
        "The worker stopped without replying. Open it to continue, or revise the task list.");
    if (active_orchestrator() == parent)
      window_.show_tasks(std::pair{parent, i});
    return;
  }
}

void Plans::worker_stopped(std::uint64_t worker) {
  const agent::SavedChat* saved = record(worker);
  if (!saved || !saved->worker)
    return;
  const std::uint64_t parent = saved->worker->parent;
  Orchestrator* plan = live_plan(parent);
  std::optional<std::size_t> i;
  if (plan)
    i = task_of(*plan, worker);
  // `i` is set only if the plan was found, so testing it first also guards the use of `plan`.
  if (!i || plan->tasks[*i].status == Status::Cancelled)
    return;
  mark_worker_blocked(parent, worker,
                      "Worker stopped. Open it to continue or revise the task list.");
  // Looked up afresh, because mark_worker_blocked saves through `window_` in between. The flag
  // stays set until worker_started or worker_result clears it.
  if (Orchestrator* again = live_plan(parent); again && *i < again->tasks.size())
    again->tasks[*i].blocker_notified = true;
}

void Plans::turn_finished(std::uint64_t chat, bool awaited) {
  chat::Record* live = window_.live(chat);
  // With messages still pending the newest item is not the final word, so nothing is read yet.
  if (!live || busy_session(*live))
    return;
  const agent::Item* newest = newest_message(live->items.all());
  // An awaited reply is missing when the newest message is the user's, or when it is the worker
  // message already handled last time. Otherwise an earlier report would pass for the answer to
  // the new turn.
  if (awaited && live->saved.worker &&
      (!newest || newest->kind != "agentMessage" ||
       newest->id == live->saved.worker->last_message)) {
    worker_without_reply(chat);
    return;
  }
  // A message without a completion time is not finished and must not be parsed.
  if (!newest || newest->kind != "agentMessage" || !newest->completed_at)
    return;
  // Copied because `newest` points into the live items, which must not be relied on while the
  // handlers run.
  const agent::Item message = *newest;
  // A chat that has both roles is handled as a worker.
  if (live->saved.orchestrator && !live->saved.worker)
    coordinator_reply(chat, message);
  else if (live->saved.worker)
    worker_result(chat, message);
}

void Plans::worker_result(std::uint64_t chat, const agent::Item& message) {
  chat::Record* live = window_.live(chat);
  orchestration::Worker& worker = *live->saved.worker;
  // Each message is handled once, so reporting the same turn again has no effect.
  if (worker.last_message == message.id)
    return;
  const std::uint64_t parent = worker.parent;
  Orchestrator* plan = live_plan(parent);
  std::optional<std::size_t> i;
  if (plan)
    i = task_of(*plan, chat);
  // Returns before `last_message` is changed: orchestration_completed_at finds the completion time
  // through the message that completed the task, and later chatter must not replace it.
  if (i && plan->tasks[*i].status == Status::Completed)
    return;
  // Noted even if the report turns out unreadable or the task is gone, so the message is not read
  // a second time.
  worker.last_message = message.id;
  const orchestration::Reading<Report> read = orchestration::report(message.text);
  if (!i || plan->tasks[*i].status == Status::Cancelled)
    return;
  Task& task = plan->tasks[*i];
  task.blocker_notified = false;
  // Three cases: an unreadable report, no report at all, and a report. The first two leave the
  // task with the user, with a reason to show.
  if (!read) {
    task.status = Status::NeedsYou;
    task.result = blocked(read.error());
  } else if (!*read) {
    task.status = Status::NeedsYou;
    task.result = blocked(std::string(kNoResult));
  } else {
    // Any outcome other than Completed hands the task to the user.
    task.status = (*read)->status == Outcome::Completed ? Status::Completed : Status::NeedsYou;
    task.result = std::move(**read);
  }
  if (task.status == Status::NeedsYou && active_orchestrator() == parent)
    window_.show_tasks(std::pair{parent, *i});
}

// Requires a live chat with a plan, which turn_finished has checked. A reply is tried as a
// recovery, then as a control, then as a proposal, and the first that is present or unreadable
// ends the search; only an unreadable proposal beside a control is passed over.
void Plans::coordinator_reply(std::uint64_t chat, const agent::Item& message) {
  Orchestrator* plan = live_plan(chat);
  if (plan->last_message == message.id)
    return;
  const bool approved = plan->approved;
  plan->last_message = message.id;
  const std::string& text = message.text;
  const auto recovery = orchestration::recovery(text);
  if (!recovery) {
    plan_error(chat, recovery.error());
    return;
  }
  if (*recovery) {
    // The record is saved whether or not the recovery was refused, so the error is kept too.
    if (std::optional<std::string> refused = recover_workers(chat, **recovery))
      plan_error(chat, std::move(*refused));
    window_.persist();
    return;
  }
  const auto control = orchestration::control(text);
  if (!control) {
    plan_error(chat, control.error());
    return;
  }
  if (*control) {
    // Only a readable task list conflicts with the control; an unreadable one is ignored.
    const auto proposal = orchestration::proposal(text);
    if (proposal && *proposal)
      plan_error(chat, "Return a worker action or a plan, not both.");
    else
      control_plan(chat, **control);
    return;
  }
  auto proposal = orchestration::proposal(text);
  plan = live_plan(chat);
  // An approved plan is never replaced by a reply. A readable list is refused with an error, and
  // an unreadable one is ignored.
  if (approved) {
    if (proposal && *proposal)
      plan_error(chat,
                 "The orchestrator proposed a new task list, but the approved one stays in "
                 "effect. Use Revise to replace it.");
    return;
  }
  if (!proposal) {
    // The tasks proposed before stay in place beside the error.
    plan->error = proposal.error();
  } else if (*proposal) {
    plan->propose(std::move(**proposal));
    // Compares with the active tab itself, so a new proposal does not open the panel while the
    // user reads a worker's chat.
    if (window_.active_agent() == chat)
      window_.show_tasks(std::nullopt);
  }
}

// Nothing means the plan has no say in the chat's status. A worker only ever gets NeedsYou from
// here.
std::optional<chat::AgentStatus> Plans::orchestration_status(std::uint64_t chat) const {
  using chat::AgentStatus;
  const agent::SavedChat* saved = record(chat);
  if (!saved)
    return std::nullopt;
  if (saved->worker) {
    const agent::SavedChat* parent = record(saved->worker->parent);
    if (!parent || !parent->orchestrator)
      return std::nullopt;
    const std::optional<std::size_t> i = task_of(*parent->orchestrator, chat);
    if (i && parent->orchestrator->tasks[*i].status == Status::NeedsYou)
      return AgentStatus::NeedsYou;
    return std::nullopt;
  }
  if (!saved->orchestrator)
    return std::nullopt;
  const Orchestrator& plan = *saved->orchestrator;
  if (saved->archived)
    return AgentStatus::Archived;
  if (plan.error || (!plan.approved && !plan.tasks.empty()) || any_status(plan, Status::NeedsYou))
    return AgentStatus::NeedsYou;
  // Such a task cannot start until the plan is revised, so the coordinator asks for the user
  // although no task has the status NeedsYou.
  for (std::size_t i = 0; i < plan.tasks.size(); ++i) {
    if (plan.tasks[i].status == Status::Pending && plan.dependency_cancelled(i))
      return AgentStatus::NeedsYou;
  }
  // An unapproved plan with tasks was answered above, so the first test concerns empty plans.
  if (!plan.approved || finished(plan))
    return std::nullopt;
  return plan.paused ? AgentStatus::Ready : AgentStatus::Running;
}

std::optional<std::int64_t> Plans::orchestration_completed_at(std::uint64_t chat) const {
  const agent::SavedChat* saved = record(chat);
  if (!saved || saved->session.pending_user_id || !saved->session.pending_steers.empty())
    return std::nullopt;
  const auto time_of = [&](std::uint64_t id,
                           const std::optional<std::string>& item) -> std::optional<std::int64_t> {
    if (!item)
      return std::nullopt;
    chat::Record* live = window_.live(id);
    const agent::SavedChat* owner = record(id);
    // A retired chat has no live items, so its saved transcript is searched instead.
    const std::span<const agent::Item> items =
        live ? std::span<const agent::Item>(live->items.all())
             : std::span<const agent::Item>(owner->session.transcript);
    for (const agent::Item& each : items) {
      if (each.id == *item && each.kind == "agentMessage" && each.completed_at)
        return *each.completed_at / 1000;
    }
    return std::nullopt;
  };
  if (saved->worker) {
    const agent::SavedChat* parent = record(saved->worker->parent);
    if (!parent || !parent->orchestrator || !parent->orchestrator->approved)
      return std::nullopt;
    const std::optional<std::size_t> i = task_of(*parent->orchestrator, chat);
    if (!i)
      return std::nullopt;
    const Task& task = parent->orchestrator->tasks[*i];
    // Status and reported outcome must both say completed.
    if (task.status != Status::Completed || !task.result ||
        task.result->status != Outcome::Completed)
      return std::nullopt;
    return time_of(chat, saved->worker->last_message);
  }
  if (!saved->orchestrator)
    return std::nullopt;
  const Orchestrator& plan = *saved->orchestrator;
  // The summary must have been sent as well: without it the last message cannot be the closing
  // one.
  if (!plan.approved || plan.tasks.empty() || !plan.summary_sent ||
      !std::all_of(plan.tasks.begin(), plan.tasks.end(),
                   [](const Task& task) { return task.status == Status::Completed; }))
    return std::nullopt;
  const std::optional<std::int64_t> at = time_of(chat, plan.last_message);
  if (!at)
    return std::nullopt;
  for (const Task& task : plan.tasks) {
    if (!task.worker)
      continue;
    // Goes one level deep, because a worker's chat is answered by the branch above. A worker that
    // finished after the coordinator's last message means this message did not cover its work: 120
    // against 100 gives nothing, equal times pass.
    const std::optional<std::int64_t> done = orchestration_completed_at(*task.worker);
    if (!done || *done > *at)
      return std::nullopt;
  }
  return at;
}

}  // namespace quorvel::plans
