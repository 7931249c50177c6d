/*
 * Composes the Tasks panel from the active coordinator's plan without changing the plan. A single
 * visibility test and a few facts about the whole plan are worked out first; the heading, the
 * plan's buttons, the messages and the rows all derive from them. Buttons carry a Click and an
 * enabled flag and do nothing by themselves. Task positions are indexes into the full task list,
 * so hidden tasks leave gaps rather than shift the others.
 */
#include "plans/panel.h"

#include <algorithm>

#include <fmt/format.h>

namespace quorvel::plans {
namespace {

using orchestration::Orchestrator;
using orchestration::Status;
using orchestration::Task;

// NeedsYou counts as unfinished because its worker can still go on. Completed, Cancelled and
// Superseded are not in the list.
bool unfinished(const Task& task) {
  return task.status == Status::Pending || task.status == Status::Running ||
         task.status == Status::NeedsYou;
}

}  // namespace

Panel panel(const Plans& plans, Window& window, const Expanded& expanded, bool can_archive) {
  Panel out;
  const std::optional<std::uint64_t> coordinator = plans.active_orchestrator();
  if (!coordinator) {
    out.hint = "Select an orchestrator or one of its workers to see its tasks.";
    return out;
  }
  chat::Record* live = window.live(*coordinator);
  // A coordinator that is not live, is archived or has no plan gives an entirely empty panel,
  // without even the hint.
  if (!live || live->saved.archived || !live->saved.orchestrator)
    return out;
  out.coordinator = coordinator;
  const Orchestrator& plan = *live->saved.orchestrator;
  const bool open = !live->retired() && !plan.archive_requested;
  // The same idle test that Plans::approve_plan and Plans::reject_plan_task make, so the buttons
  // are disabled while a click would be ignored for that reason.
  const bool decisions = open && !live->running && !live->starting &&
                         !live->saved.session.pending_user_id &&
                         live->saved.session.pending_steers.empty();
  // A task disappears when it is archived, cancelled or its worker's chat is archived. A worker
  // without a record does not hide its task.
  const auto visible = [&](const Task& task) {
    if (task.archived || task.status == Status::Cancelled)
      return false;
    const agent::SavedChat* worker = task.worker ? plans.record(*task.worker) : nullptr;
    return !worker || !worker->archived;
  };
  const bool any_visible = std::any_of(plan.tasks.begin(), plan.tasks.end(), visible);
  const bool any_cancelled = std::any_of(plan.tasks.begin(), plan.tasks.end(), [](const Task& t) {
    return t.status == Status::Cancelled;
  });
  // The check for an empty list is needed because all_of is true for one.
  const bool all_completed =
      !plan.tasks.empty() && std::all_of(plan.tasks.begin(), plan.tasks.end(), [](const Task& t) {
        return t.status == Status::Completed;
      });

  // The first match wins: an approved plan with one completed and one cancelled task reads
  // "Cancelled work", not "Approved work".
  if (plan.archive_requested)
    out.heading = "Stopping workers before archiving…";
  else if (!plan.tasks.empty() && !any_visible)
    out.heading = "No active tasks";
  else if (any_cancelled)
    out.heading = "Cancelled work";
  else if (all_completed)
    out.heading = "Worker results";
  else if (plan.approved)
    out.heading = "Approved work";
  else
    out.heading = "Proposed work";

  bool visible_unfinished = false;
  bool can_run = false;
  for (std::size_t i = 0; i < plan.tasks.size(); ++i) {
    const Task& task = plan.tasks[i];
    if (!visible(task))
      continue;
    visible_unfinished = visible_unfinished || unfinished(task);
    // Stays false when every visible task is completed or has a cancelled prerequisite. There is
    // then nothing to pause, and only "Stop all" is offered for what is unfinished.
    can_run = can_run || (task.status != Status::Completed && task.status != Status::Cancelled &&
                          !plan.dependency_cancelled(i));
  }
  // One cancelled task rules out approval, as in Plans::approve_plan, so neither decision is
  // offered then.
  if (any_visible && !any_cancelled && !plan.approved) {
    out.buttons.push_back(
        {"approve-plan", "Approve and start workers", "", true, decisions, Click::Approve});
    out.buttons.push_back({"reject-plan", "Reject all", "", false, decisions, Click::RejectAll});
  }
  // Pausing and resuming share one button and one Click; only the texts follow `plan.paused`.
  if (plan.approved && visible_unfinished && can_run)
    out.buttons.push_back(
        {"pause-plan", plan.paused ? "Resume workers" : "Pause queue",
         plan.paused ? "Resume queued workers" : "Pause after active tasks finish", false, open,
         Click::Pause});
  if (plan.approved && visible_unfinished)
    out.buttons.push_back(
        {"stop-plan", "Stop all", "Stop all workers", false, open, Click::StopAll});
  if (plan.approved && any_visible)
    out.buttons.push_back({"archive-workers", "Archive all", "Archive all worker chats", false,
                           open, Click::ArchiveAll});
  // Present for every plan that gets this far, approved or not; whether it can be pressed is the
  // caller's decision.
  out.buttons.push_back({"archive-orchestrator", "Archive orchestrator", "", false, can_archive,
                         Click::ArchiveOrchestrator});
  // Shown for each approved plan and disabled while Plans::can_revise_plan refuses, for example
  // during a worker's turn.
  if (plan.approved)
    out.buttons.push_back({"revise-plan", "Revise", "Revise task list", false,
                           open && plans.can_revise_plan(*coordinator), Click::Revise});

  if (plan.tasks.empty())
    out.describe = "Describe the outcome in chat to propose tasks.";
  out.error = plan.error;
  // An empty plan still shows its notice, which is how "Proposal rejected" stays readable after
  // all tasks are gone.
  if (plan.tasks.empty() || any_visible) {
    out.notice = plan.notice;
    if (!plan.tasks.empty() && !any_cancelled && !plan.approved)
      out.review =
          "Review task dependencies, then approve. Up to three independent workers can run "
          "together.";
    out.goal = plan.goal;
  } else if (!plan.archive_requested) {
    // The plan has tasks but all are hidden. While an archive is requested the heading already
    // explains that.
    out.empty = "No active tasks. Archived chats are in Board → Archive.";
  }

  for (std::size_t i = 0; i < plan.tasks.size(); ++i) {
    const Task& task = plan.tasks[i];
    if (!visible(task))
      continue;
    Row row;
    // With the second of three tasks hidden, the headers read "1." and "3.", so the numbers still
    // agree with those in "After tasks".
    row.position = i;
    row.title = task.assignment.title;
    row.header = fmt::format("{}. {}", i + 1, task.assignment.title);
    row.worker = task.worker;
    // Only a pending task is held up by this; one that already started keeps its own status.
    const bool cancelled_prerequisite =
        task.status == Status::Pending && plan.dependency_cancelled(i);
    row.attention = task.status == Status::NeedsYou || cancelled_prerequisite;
    chat::Record* worker = task.worker ? window.live(*task.worker) : nullptr;
    // `worker` is null once the chat is no longer live, while the record can also come from a
    // retired chat, so "Done" still shows then.
    const agent::SavedChat* worker_record = task.worker ? plans.record(*task.worker) : nullptr;
    std::string status;
    // What happens to the worker's chat outranks the plan's status: a task whose chat is marked
    // done reads "Done" even if its status is NeedsYou.
    if (worker && worker->stop_requested)
      status = "Stopping…";
    else if (task.retirement)
      status = "Waiting to close";
    else if (worker_record && worker_record->done_at)
      status = "Done";
    else if (!plan.approved)
      status = "Proposed";
    else if (cancelled_prerequisite)
      status = "Prerequisite cancelled — revise plan";
    else if (task.status == Status::Pending)
      status = plan.dependencies_ready(i) ? "Queued" : "Waiting for prerequisites";
    else
      status = label(task.status);
    // Dependencies are indexes from 0 and are shown from 1: 0 and 2 read "After tasks 1, 3".
    std::vector<std::size_t> numbers;
    for (const std::size_t d : plan.dependencies(i))
      numbers.push_back(d + 1);
    const std::string depends =
        numbers.empty() ? "Independent" : fmt::format("After tasks {}", fmt::join(numbers, ", "));
    row.status = status + " · " + depends;
    row.label = fmt::format("Task {}: {}. {}", i + 1, task.assignment.title, status);
    // The key holds the position, not the task. That is why Plans::reject_plan_task forgets the
    // expanded rows when positions may shift.
    row.expanded = expanded.contains({*coordinator, i});
    // A collapsed row keeps its buttons, results, details and instructions empty.
    if (row.expanded) {
      if (!plan.approved)
        row.buttons.push_back(
            {"reject-task", "Reject task", "", false, decisions, Click::RejectTask});
      if (task.worker)
        row.buttons.push_back({"open-worker", row.attention ? "Resolve blocker" : "Open chat", "",
                               row.attention, true, Click::OpenWorker});
      if (plan.approved) {
        if (unfinished(task))
          row.buttons.push_back({"stop-task", "Stop task", "", false, open, Click::StopTask});
        if (task.worker) {
          row.buttons.push_back({"done-worker", "Mark done", "Mark worker chat done", false, open,
                                 Click::DoneWorker});
          row.buttons.push_back(
              {"archive-worker", "Archive chat", "", false, open, Click::ArchiveWorker});
        }
      }
      // Blocker and result exclude each other: the same summary is a blocker when the row needs
      // attention. The worker's own words come before the two general texts.
      if (row.attention)
        row.blocker = task.result ? task.result->summary
                      : cancelled_prerequisite
                          ? "A prerequisite was cancelled. Revise this task before it can run."
                          : "Open the worker chat to resolve the blocker.";
      else if (task.result)
        row.result = task.result->summary;
      if (task.result && !task.result->changed_files.empty())
        row.details.push_back(
            fmt::format("Changes: {}", fmt::join(task.result->changed_files, ", ")));
      if (task.result && !task.result->checks.empty())
        row.details.push_back(fmt::format("Checks: {}", fmt::join(task.result->checks, " · ")));
      // One problem is shown at most, and a notice hides a connection error.
      if (worker && worker->notice)
        row.problem = worker->notice;
      else if (worker && worker->connection.error)
        row.problem = worker->connection.error;
      row.instructions = task.assignment.instructions;
    }
    out.rows.push_back(std::move(row));
  }
  // The same visibility test applies, so rejected tasks, which are stored as Cancelled, do not
  // show up here, while completed and superseded ones do.
  for (const Task& task : plan.previous) {
    if (!visible(task))
      continue;
    out.earlier.push_back({fmt::format("{} · {}", task.assignment.title, label(task.status)),
                           task.result ? task.result->summary : std::string()});
  }
  return out;
}

}  // namespace quorvel::plans
