/*
 * Moves running plans forward one frame at a time and applies the controls that stop, finish or
 * archive them. Each frame first completes the retirements and archives that waited for idle
 * chats; then every approved, unpaused coordinator that is between turns hands over its blockers
 * and either dispatches tasks or asks for the summary. The walk judges tasks by a copy made when a
 * coordinator's turn in the loop comes, but writes to the live plan, which it looks up again after
 * calls that may change it. Controls leave marks such as `retirement` and `archive_requested` that
 * later frames pick up. Messages go out only after the state behind them is saved.
 */
#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/utf8.h"
#include "plans/plans.h"

namespace quorvel::plans {
namespace {

using orchestration::Action;
using orchestration::Control;
using orchestration::Orchestrator;
using orchestration::Retirement;
using orchestration::Status;
using orchestration::Task;

// The limit holds per plan and counts distinct workers in `dispatch`. The refusal in
// `recover_workers` spells out "three", so that sentence has to change with this number.
constexpr std::size_t kMaxRunning = 3;
constexpr std::string_view kMessageQuestion = "quorvel/messageQuestion";

// Called when a chat is being stopped or retired. Other requests stay, and make `busy_worker` true
// so that the chat is interrupted.
void drop_message_questions(chat::Record& chat) {
  std::erase_if(chat.requests,
                [](const chat::Request& request) { return request.method == kMessageQuestion; });
}

// An empty request list gives true as well, so a chat without requests passes as idle in this
// respect.
bool only_message_questions(const chat::Record& chat) {
  return std::all_of(chat.requests.begin(), chat.requests.end(), [](const chat::Request& request) {
    return request.method == kMessageQuestion;
  });
}

// NeedsYou counts as unfinished, so one blocked task is enough to hold back the final summary.
bool unfinished(const Task& task) {
  return task.status != Status::Completed && task.status != Status::Cancelled;
}

// What the walk judges tasks by, as they stood when the frame began: statuses, workers and
// prerequisites. Titles and instructions are read from the live plan, so they are not copied.
Orchestrator frame_copy(const Orchestrator& plan) {
  // Fields not set here keep their defaults, so anything asked of the copy, such as
  // `dependencies_ready`, may rely only on these four. Approval, pause and archive flags have to
  // come from the live plan.
  Orchestrator copy;
  copy.tasks.reserve(plan.tasks.size());
  for (const Task& task : plan.tasks) {
    Task& kept = copy.tasks.emplace_back();
    kept.assignment.depends_on = task.assignment.depends_on;
    kept.worker = task.worker;
    kept.status = task.status;
    kept.blocker_notified = task.blocker_notified;
  }
  return copy;
}

}  // namespace

// Wider than a running turn: an open request or a message still on its way would also go on
// without an interruption. A chat that is not live is not busy.
bool Plans::busy_worker(std::uint64_t chat) const {
  chat::Record* live = window_.live(chat);
  return live &&
         (live->running || live->starting || !only_message_questions(*live) ||
          live->saved.session.pending_user_id || !live->saved.session.pending_steers.empty());
}

// This is not the opposite of `busy_worker`. A chat that is connecting, has a stop under way or
// shows a notice is neither busy nor idle: there is nothing to interrupt, yet it must not be
// retired. Turning `mind_disconnected` off lifts only the check of the disconnected flag; a notice
// still holds the chat back.
bool Plans::idle(std::uint64_t chat, bool mind_disconnected) const {
  chat::Record* live = window_.live(chat);
  if (!live || live->saved.archived || live->running || live->starting || live->stop_requested)
    return false;
  if (live->connecting() && live->native_state != "exited")
    return false;
  if ((mind_disconnected && live->connection.disconnected) || live->notice)
    return false;
  return !live->saved.session.pending_user_id && live->saved.session.pending_steers.empty() &&
         only_message_questions(*live);
}

// Without a store this passes at once, because the connect that would resume a conversation is
// only made with a store; waiting for it would never end.
bool Plans::settled(const chat::Record& worker) const {
  if (!window_.has_store())
    return true;
  return (worker.connected() && worker.history_ready) ||
         (!worker.saved.session.thread_id && !worker.saved.session.terminal);
}

void Plans::advance_orchestration() {
  // Both run ahead of the loop because ending a whole plan or asking for its archive pauses it,
  // and the loop skips paused plans.
  finish_worker_retirements();
  finish_orchestrator_archives();
  for (const std::uint64_t id : window_.live_chats()) {
    chat::Record* live = window_.live(id);
    if (!live || !live->saved.orchestrator)
      continue;
    const Orchestrator& plan = *live->saved.orchestrator;
    if (!plan.approved || plan.paused || plan.archive_requested || live->retired() ||
        live->running || live->starting || live->saved.session.pending_user_id ||
        !live->saved.session.pending_steers.empty())
      continue;
    // Taken before anything is sent, so a status that changes during this walk counts from the
    // next frame. A task that completes halfway through cannot release its dependents in the same
    // pass.
    const Orchestrator copy = frame_copy(plan);
    hand_over_blockers(id, copy);
    // The empty check is needed because `none_of` is true for an empty list, which would ask for a
    // summary of a plan without tasks.
    const bool done =
        !copy.tasks.empty() && std::none_of(copy.tasks.begin(), copy.tasks.end(), unfinished);
    if (!done) {
      dispatch(id, copy);
      continue;
    }
    Orchestrator* now = live_plan(id);
    if (!now || now->summary_sent || !automatic_send_ready(id))
      continue;
    // Set before the save so that the mark is stored before the request goes out. It also stays
    // set when the save fails, so the error is reported once and not on every frame.
    now->summary_sent = true;
    if (window_.persist())
      send_assignment(id,
                      "Summarize the approved work and worker results, including cancelled or "
                      "unfinished work. State changed files, verification, and unresolved "
                      "limits. Do not perform tasks, propose or launch more work.");
    else
      plan_error(id,
                 "Could not save the final handoff. Ask for a summary after fixing workspace "
                 "storage.");
    window_.notify();
  }
}

// Tells the coordinator once about each blocked task. While the coordinator cannot take a message
// nothing is marked, so the same tasks are collected again on the next frame.
void Plans::hand_over_blockers(std::uint64_t coordinator, const Orchestrator& copy) {
  std::vector<std::size_t> blocked;
  for (std::size_t i = 0; i < copy.tasks.size(); ++i) {
    if (copy.tasks[i].status == Status::NeedsYou && !copy.tasks[i].blocker_notified)
      blocked.push_back(i);
  }
  if (blocked.empty() || !automatic_send_ready(coordinator))
    return;
  // The marks are saved before the message is sent; otherwise a restart in between could hand the
  // same blockers over twice.
  Orchestrator* plan = live_plan(coordinator);
  for (const std::size_t i : blocked) {
    if (i < plan->tasks.size())
      plan->tasks[i].blocker_notified = true;
  }
  if (!window_.persist()) {
    plan_error(coordinator,
               "Could not save the blocker handoff. Resolve workspace storage before retrying.");
    window_.notify();
    return;
  }
  // Tasks are numbered from 1 in messages: positions 0 and 2 become "Tasks 1, 3".
  // `recover_workers` takes the same numbers back and subtracts 1.
  std::vector<std::size_t> numbers;
  for (const std::size_t i : blocked)
    numbers.push_back(i + 1);
  send_assignment(
      coordinator,
      fmt::format(
          "Tasks {} need attention. Read their current evidence. Resolve recoverable issues within "
          "the approved scope through quorvel-recovery messages to the existing workers. Relay "
          "any user-authorized scope change accurately. Ask here for a missing decision or "
          "permission; do not ask the user to copy messages between chats. Native approvals "
          "still need the user's response. Do not implement worker tasks yourself or repeat an "
          "unsuccessful recovery without new evidence.",
          fmt::join(numbers, ", ")));
  window_.notify();
}

// Walks the tasks in plan order. Running and blocked ones get a health check, and pending ones
// whose prerequisites are ready get a worker or their assignment while slots last.
void Plans::dispatch(std::uint64_t coordinator, const Orchestrator& copy) {
  // A set, because several tasks can share a worker and it takes one slot: two Running tasks with
  // worker 7 count once. A blocked task keeps its slot, and `busy_turn` catches a worker still
  // finishing a turn for a task that is already completed or cancelled.
  std::set<std::uint64_t> running_set;
  for (const Task& task : copy.tasks) {
    if (task.worker && (task.status == Status::Running || task.status == Status::NeedsYou ||
                        busy_turn(*task.worker)))
      running_set.insert(*task.worker);
  }
  std::size_t running = running_set.size();
  for (std::size_t i = 0; i < copy.tasks.size(); ++i) {
    // Read again for every task, since a failed save in `start_worker` pauses the plan in the
    // middle of the walk.
    const Orchestrator* plan = live_plan(coordinator);
    if (!plan || plan->paused || plan->archive_requested)
      return;
    const Task& task = copy.tasks[i];
    switch (task.status) {
      case Status::Completed:
      case Status::Cancelled:
      case Status::Superseded:
        continue;
      case Status::Running:
      case Status::NeedsYou:
        // For these statuses `check_worker` only looks at whether the worker is still there, open
        // and connected; it sends nothing unless the status is Pending.
        if (task.worker && !check_worker(coordinator, i, *task.worker, task.status))
          return;
        continue;
      case Status::Pending:
        break;
    }
    if (!copy.dependencies_ready(i))
      continue;
    // This worker already holds a slot, so it is not counted again and may be given its next task
    // even when all three slots are taken. Whether it can accept it now is decided in
    // `check_worker`.
    if (task.worker && running_set.contains(*task.worker)) {
      if (!check_worker(coordinator, i, *task.worker, task.status))
        return;
      continue;
    }
    // Goes on rather than returning, because later tasks may still need their health check or
    // belong to a worker that has a slot. With two slots taken, the first new pending task brings
    // the count to 3 and the next one waits.
    if (running >= kMaxRunning)
      continue;
    // The slot is spent even if the worker is only connecting or could not be started. The count
    // is made afresh on the next frame.
    ++running;
    if (task.worker) {
      if (!check_worker(coordinator, i, *task.worker, task.status))
        return;
      continue;
    }
    if (const std::optional<std::uint64_t> started = start_worker(coordinator, i)) {
      if (!check_worker(coordinator, i, *started, Status::Pending))
        return;
    }
  }
}

// Opens a tab beside the coordinator, adds a worker chat under the tab's id and links it to the
// task. None means no assignment may follow: either no layout holds the coordinator, and the task
// is tried again later, or the save failed and the plan was paused.
std::optional<std::uint64_t> Plans::start_worker(std::uint64_t coordinator, std::size_t position) {
  chat::Record* live = window_.live(coordinator);
  const agent::SavedChat parent = live->saved;
  std::vector<Place> places = window_.layouts();
  if (places.empty())
    return std::nullopt;
  // The first layout is searched even when it is marked closed, the others only while open. The
  // first one containing the coordinator wins.
  layout::Layout* target = nullptr;
  for (std::size_t p = 0; p < places.size() && !target; ++p) {
    if ((p == 0 || !places[p].closed) && places[p].layout->contains(coordinator))
      target = places[p].layout;
  }
  if (!target)
    return std::nullopt;
  // Tab ids are chat ids: the new one must be free in every workspace.
  layout::Layout& active = *places.front().layout;
  // With next ids 5 in the first layout, 9 in another and 7 in the target, the first and the
  // target both rise to 9 before the tab is added, so its id cannot match an existing chat.
  for (const Place& place : places)
    active.next_id = std::max(active.next_id, place.layout->next_id);
  target->next_id = std::max(target->next_id, active.next_id);
  // The coordinator's pane is made active only while the tab is added. Afterwards the focused pane
  // and the tab shown in it are put back, so a worker starting in the background does not change
  // what the user is looking at.
  const std::uint64_t focused = target->active_pane;
  layout::Pane* pane = target->pane_of(coordinator);
  const std::size_t shown = pane->active;
  target->active_pane = pane->id;
  layout::Pane* added = target->add(layout::ViewKind::Agent);
  const std::uint64_t id = added->tabs.back().id;
  added->active = shown;
  target->active_pane = focused;
  // Lets the first layout follow past the id just used, so it does not give out the same one. When
  // the target is the first layout, its counter has already moved.
  if (target != &active)
    active.next_id = std::max(active.next_id, target->next_id);

  const Task& task = parent.orchestrator->tasks[position];
  const WorkerAgent agent = worker_agent(parent, task.assignment.skill,
                                         window_.skill_agent(json::name(task.assignment.skill)));
  agent::SavedChat worker;
  worker.name = task.assignment.title;
  worker.provider = agent.provider;
  worker.session.model = agent.model;
  worker.session.effort = agent.effort;
  worker.session.fast = agent.fast;
  worker.session.permissions = agent.permissions;
  worker.session.cwd = parent.session.cwd;
  worker.worker = orchestration::Worker{
      .parent = coordinator, .skill = task.assignment.skill, .last_message = {}};
  worker.fennow = true;
  window_.insert_saved(id, std::move(worker));

  // The link is set before the save, so chat and task are stored together. It stays when the save
  // fails: after a resume `dispatch` finds this worker and does not create a second one.
  Orchestrator* plan = live_plan(coordinator);
  plan->tasks[position].worker = id;
  const bool saved = window_.persist();
  if (!saved) {
    if (Orchestrator* again = live_plan(coordinator)) {
      again->paused = true;
      again->error = "Could not save the next worker. Fix workspace storage, then resume.";
    }
  }
  window_.sync_agents();
  window_.notify();
  if (!saved)
    return std::nullopt;
  return id;
}

// Takes one step for a worker per call, so a new one may need several frames: connect, wait until
// it can receive, then get its assignment. A true result says only that the walk may go on; the
// worker may have been blocked or may still be waiting.
bool Plans::check_worker(std::uint64_t coordinator, std::size_t position, std::uint64_t worker,
                         Status status) {
  chat::Record* live = window_.live(worker);
  if (!live) {
    mark_worker_blocked(coordinator, worker,
                        "This worker was removed. Revise the task list to replace it.");
    return true;
  }
  if (live->retired()) {
    mark_worker_blocked(
        coordinator, worker,
        "This worker is closed or archived. Resume a closed worker or revise the task list.");
    return true;
  }
  // A notice counts as a blocker only outside a turn; while the worker is starting or running it
  // is left to carry on. The connection error is preferred as the reason, then the notice.
  if (live->connection.disconnected || (live->notice && !live->starting && !live->running)) {
    std::string reason = live->connection.error ? *live->connection.error
                         : live->notice         ? *live->notice
                                                : std::string("Reconnect the worker to continue.");
    mark_worker_blocked(coordinator, worker, std::move(reason));
    return true;
  }
  if (status != Status::Pending)
    return true;
  // The assignment is not sent in the same call, as the connection has yet to come up. A later
  // frame gets past this point and sends it.
  if (!live->connection.client && !live->connected() && window_.has_store()) {
    window_.connect(worker);
    return true;
  }
  if (!automatic_send_ready(worker))
    return true;
  Orchestrator* plan = live_plan(coordinator);
  if (!plan || plan->paused || plan->archive_requested)
    return false;
  // Running is saved before the assignment goes out. The other order could leave a sent task
  // stored as Pending, and a restart would send it again.
  plan->tasks[position].status = Status::Running;
  if (!window_.persist()) {
    mark_worker_blocked(coordinator, worker,
                        "Could not save dispatch state. The assignment was not sent.");
    return false;
  }
  send_assignment(worker, "Start the approved task: " + plan->tasks[position].assignment.title);
  window_.notify();
  return true;
}

// Makes every check before the first change, so a refusal leaves the plan as it was. After that
// the order is: mark the tasks, save, interrupt the workers, and retire those already idle.
std::optional<std::string> Plans::apply_plan_control(std::uint64_t coordinator, Control control) {
  const agent::SavedChat* saved = record(coordinator);
  if (!saved)
    return "Orchestrator is unavailable";
  if (!saved->orchestrator)
    return "This chat is not an orchestrator";
  if (saved->archived)
    return "This orchestrator is read-only.";
  const Orchestrator& plan = *saved->orchestrator;
  const bool closed = saved->closed || saved->done_at;
  // A whole-plan Stop is let through on a closed or done coordinator once its archive is
  // requested, because `request_orchestrator_archive` stops the workers this way. Stopping a
  // single task there is still refused.
  if (plan.archive_requested && control.action == Action::Stop) {
    if (control.task && closed)
      return "This orchestrator is read-only.";
  } else if (closed) {
    return "This orchestrator is read-only.";
  }
  if (plan.tasks.empty())
    return "There are no tasks to control.";
  if (control.task) {
    if (*control.task == 0 || *control.task > plan.tasks.size())
      return "That task is not in this plan.";
    if (control.action == Action::Pause || control.action == Action::Resume)
      return "Pause and resume apply to the entire task list.";
  }
  if (control.action == Action::Resume) {
    if (!plan.approved)
      return "Approve the task list before starting workers.";
    if (plan.archive_requested)
      return "This orchestrator is waiting for its workers to stop before archiving.";
    // Resuming needs at least one task that can still run. If task 1 is cancelled and task 2 is
    // pending but depends on it, nothing remains and the resume is refused.
    bool remaining = false;
    for (std::size_t i = 0; i < plan.tasks.size(); ++i)
      remaining = remaining || (unfinished(plan.tasks[i]) && !plan.dependency_cancelled(i));
    if (!remaining)
      return "There is no remaining work to resume. Revise the task list for replacement work.";
  }
  std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> targets;
  for (std::size_t i = 0; i < plan.tasks.size(); ++i) {
    if (!control.task || *control.task == i + 1)
      targets.emplace_back(i, plan.tasks[i].worker);
  }
  // All the workers are checked before any task is touched, so one that belongs elsewhere refuses
  // the whole action and does not leave it half done.
  for (const auto& [i, worker] : targets) {
    if (!worker)
      continue;
    const agent::SavedChat* chat = record(*worker);
    if (!chat || !chat->worker || chat->worker->parent != coordinator)
      return "A worker is missing or belongs to another orchestrator. No action was taken.";
  }
  Orchestrator* live = live_plan(coordinator);
  if (!live)
    return "Open the orchestrator first";
  live->error.reset();
  switch (control.action) {
    case Action::Pause:
      live->paused = true;
      live->notice = "Queue paused. Active workers can finish.";
      break;
    case Action::Resume:
      live->paused = false;
      live->notice = "Queue resumed.";
      break;
    case Action::Stop:
      live->notice =
          "Selected unfinished tasks cancelled. Interruption requested for active workers.";
      break;
    case Action::Done:
      live->notice =
          "Worker chats will be marked Done after they stop. Unfinished assignments are cancelled.";
      break;
    case Action::Archive:
      live->notice =
          "Worker chats will be archived after they stop. Unfinished assignments are cancelled.";
      break;
  }
  const bool ends = control.action == Action::Stop || control.action == Action::Done ||
                    control.action == Action::Archive;
  if (ends) {
    // Ending one task leaves the queue going for the others; ending the whole plan also pauses it.
    if (!control.task)
      live->paused = true;
    for (const auto& [i, worker] : targets) {
      Task& task = live->tasks[i];
      // A completed task keeps its status but still takes the retirement, so Done or Archive
      // reaches its chat too. Stop clears a retirement left by an earlier control.
      if (task.status != Status::Completed)
        task.status = Status::Cancelled;
      task.retirement = control.action == Action::Done      ? std::optional(Retirement::Done)
                        : control.action == Action::Archive ? std::optional(Retirement::Archive)
                                                            : std::nullopt;
    }
  }
  // The result is kept and reported only at the end: the workers are interrupted even when the
  // save fails.
  const bool saved_ok = window_.persist();
  if (ends) {
    for (const auto& [i, worker] : targets) {
      if (!worker)
        continue;
      chat::Record* chat = window_.live(*worker);
      if (!chat)
        continue;
      drop_message_questions(*chat);
      if (chat->retired() || chat->stop_requested)
        continue;
      if (busy_worker(*worker))
        window_.stop(*worker);
      // Looked up again because the stop may have changed the chat. A notice found now is passed
      // on as the reason the worker could not be stopped.
      if (chat::Record* again = window_.live(*worker); again && again->notice)
        worker_control_failed(*worker, *again->notice);
    }
    finish_worker_retirements();
  }
  if (!saved_ok) {
    if (Orchestrator* again = live_plan(coordinator))
      again->paused = true;
    return "Could not save the worker action. The queue is held; check workspace storage before "
           "restarting the app.";
  }
  return std::nullopt;
}

void Plans::control_plan(std::uint64_t coordinator, Control control) {
  if (std::optional<std::string> refused = apply_plan_control(coordinator, control))
    plan_error(coordinator, std::move(*refused));
  if (active_orchestrator() == coordinator)
    window_.show_tasks(std::nullopt);
  window_.persist();
  window_.notify();
}

// A toggle: a paused plan is resumed. The resume goes through the checks of `apply_plan_control`
// and can be refused, for example before approval.
void Plans::pause_plan(std::uint64_t coordinator) {
  const Orchestrator* plan = live_plan(coordinator);
  if (!plan)
    return;
  control_plan(coordinator, Control{plan->paused ? Action::Resume : Action::Pause, std::nullopt});
}

// Reports only when a task of this worker is Cancelled, so a notice on a worker whose work is
// completed does not become an error of the plan.
void Plans::worker_control_failed(std::uint64_t worker, const std::string& reason) {
  const agent::SavedChat* saved = record(worker);
  if (!saved || !saved->worker)
    return;
  const agent::SavedChat* parent = record(saved->worker->parent);
  if (!parent || !parent->orchestrator)
    return;
  for (const Task& task : parent->orchestrator->tasks) {
    if (task.worker == worker && task.status == Status::Cancelled) {
      plan_error(saved->worker->parent,
                 fmt::format("A worker could not be stopped: {}. The queue remains paused. Open "
                             "its chat to reconnect or retry Stop.",
                             reason));
      return;
    }
  }
}

// Carries out the retirements marked by Done and Archive. A worker that is not idle yet keeps its
// mark and is tried again on the next frame; a task without a worker has nothing to wait for and
// is cleared at once.
void Plans::finish_worker_retirements() {
  struct Pending {
    std::uint64_t coordinator;
    std::size_t position;
    std::optional<std::uint64_t> worker;
    Retirement retirement;
  };
  // Collected first, because retiring a chat or archiving a nested coordinator changes plans and
  // chats. Each plan is then looked up again and the position checked against its current length.
  std::vector<Pending> pending;
  for (const std::uint64_t id : window_.live_chats()) {
    const Orchestrator* plan = live_plan(id);
    if (!plan)
      continue;
    for (std::size_t i = 0; i < plan->tasks.size(); ++i) {
      if (plan->tasks[i].retirement)
        pending.push_back({id, i, plan->tasks[i].worker, *plan->tasks[i].retirement});
    }
  }
  for (const Pending& each : pending) {
    const agent::SavedChat* chat = each.worker ? record(*each.worker) : nullptr;
    if (chat) {
      if (!chat->worker || chat->worker->parent != each.coordinator)
        continue;
      // An archived chat satisfies both kinds, while one marked done satisfies only Done. A worker
      // that was marked done earlier can therefore still be archived.
      const bool already = chat->archived || (each.retirement == Retirement::Done && chat->done_at);
      if (!already) {
        if (!window_.live(*each.worker) || !idle(*each.worker))
          continue;
        if (each.retirement == Retirement::Done) {
          window_.mark_done(*each.worker, window_.now());
        } else if (window_.can_request_archive(*each.worker)) {
          // A worker that is itself a coordinator has workers of its own to stop first, so it
          // takes the longer archive path.
          if (chat->orchestrator) {
            request_orchestrator_archive(*each.worker);
          } else {
            window_.retire(*each.worker);
            window_.persist();
            window_.notify();
          }
        }
      }
    }
    Orchestrator* plan = live_plan(each.coordinator);
    if (!plan || each.position >= plan->tasks.size())
      continue;
    Task& task = plan->tasks[each.position];
    task.retirement.reset();
    if (each.retirement == Retirement::Archive)
      task.archived = true;
    // The notice waits for the last mark: with three tasks retiring, it changes only when the
    // third is cleared, and its wording follows that one.
    const bool more = std::any_of(plan->tasks.begin(), plan->tasks.end(),
                                  [](const Task& t) { return t.retirement.has_value(); });
    if (!more)
      plan->notice = each.retirement == Retirement::Archive
                         ? "Selected tasks archived. Find their chats in Board → Archive."
                         : "Selected worker chats marked done.";
    window_.persist();
    window_.notify();
  }
}

void Plans::request_orchestrator_archive(std::uint64_t coordinator) {
  Orchestrator* plan = live_plan(coordinator);
  if (!plan)
    return;
  // Set before the Stop below, which would otherwise be refused on a closed coordinator. The old
  // error is cleared because `finish_orchestrator_archives` passes over a plan that has one.
  plan->archive_requested = true;
  plan->paused = true;
  plan->error.reset();
  // An empty plan is saved directly, since `apply_plan_control` refuses a plan without tasks.
  if (!plan->tasks.empty()) {
    if (std::optional<std::string> refused =
            apply_plan_control(coordinator, Control{Action::Stop, std::nullopt})) {
      plan_error(coordinator, std::move(*refused));
      window_.persist();
      window_.notify();
      return;
    }
  } else if (!window_.persist()) {
    plan_error(coordinator,
               "Could not save the archive request. Check workspace storage and retry Archive.");
    window_.notify();
    return;
  }
  // The Stop above interrupts only the workers. The coordinator's own turn has to end as well
  // before `idle` lets it be archived.
  if (chat::Record* live = window_.live(coordinator)) {
    drop_message_questions(*live);
    if (!live->stop_requested &&
        (live->running || live->starting || !live->requests.empty() ||
         live->saved.session.pending_user_id || !live->saved.session.pending_steers.empty()))
      window_.stop(coordinator);
  }
  finish_orchestrator_archives();
  window_.notify();
}

void Plans::finish_orchestrator_archives() {
  for (const std::uint64_t id : window_.live_chats()) {
    const Orchestrator* plan = live_plan(id);
    // A lost connection does not hold the coordinator back, but the workers below are tested with
    // the default, so a disconnected worker does.
    if (!plan || !plan->archive_requested || plan->error || !idle(id, false))
      continue;
    std::vector<std::uint64_t> workers;
    bool waiting = false;
    // Goes by the parent stored in each chat and not by the task list, so workers that no current
    // task refers to are archived too.
    for (const std::uint64_t other : window_.all_chats()) {
      const agent::SavedChat* saved = record(other);
      if (!saved || !saved->worker || saved->worker->parent != id)
        continue;
      workers.push_back(other);
      chat::Record* live = window_.live(other);
      if (!live || live->retired())
        continue;
      if (!idle(other) || !settled(*live)) {
        waiting = true;
        // Only a resumed conversation shows whether the agent is still at work.
        if (!live->connection.client && !live->connection.disconnected && !live->notice &&
            window_.has_store())
          window_.connect(other);
      }
    }
    // All or nothing: one worker that is still busy keeps the coordinator and its other workers
    // open until a later frame.
    if (waiting)
      continue;
    Orchestrator* again = live_plan(id);
    again->archive_requested = false;
    // Tasks in `previous` are marked as well. Clearing the retirements leaves
    // `finish_worker_retirements` nothing to do for this plan.
    for (auto* list : {&again->tasks, &again->previous}) {
      for (Task& task : *list) {
        task.archived = true;
        task.retirement.reset();
      }
    }
    for (const std::uint64_t worker : workers) {
      const agent::SavedChat* saved = record(worker);
      if (saved && !saved->archived)
        window_.retire(worker);
    }
    window_.retire(id);
    window_.persist();
    window_.notify();
  }
}

// Sends the coordinator's follow-ups to blocked workers as one batch. Every message is checked
// before anything changes, so one that fails refuses them all.
std::optional<std::string> Plans::recover_workers(
    std::uint64_t coordinator, const std::vector<orchestration::WorkerMessage>& messages) {
  const agent::SavedChat* saved = record(coordinator);
  if (!saved)
    return "Orchestrator is unavailable";
  if (!saved->orchestrator)
    return "This chat is not an orchestrator";
  const Orchestrator& plan = *saved->orchestrator;
  if (saved->retired() || !plan.approved || plan.paused || plan.archive_requested)
    return "Recovery requires an approved, open task list with its queue resumed.";
  std::set<std::uint64_t> listed;
  for (const orchestration::WorkerMessage& message : messages) {
    if (message.task == 0 || message.task > plan.tasks.size())
      return "That task is not in this plan.";
    const Task& task = plan.tasks[message.task - 1];
    if (task.status != Status::NeedsYou || task.retirement || task.archived)
      return fmt::format("Task {} must be blocked and open before recovery.", message.task);
    if (!task.worker)
      return "This task has no worker. Revise the task list.";
    if (!listed.insert(*task.worker).second)
      return "A worker can receive only one recovery message per batch.";
    const agent::SavedChat* worker = record(*task.worker);
    if (!worker || !worker->worker || worker->worker->parent != coordinator)
      return "The worker does not belong to this orchestrator.";
    if (worker_send_error(*task.worker))
      return "Complete this worker's prerequisites before recovery.";
    chat::Record* live = window_.live(*task.worker);
    if (!live)
      return "Open or reconnect the worker before recovery.";
    if (!live->can_send() || live->running || live->saved.session.pending_user_id ||
        !live->saved.session.pending_steers.empty() || live->notice ||
        live->connection.disconnected || !window_.composer_text(*task.worker).empty() ||
        !live->saved.session.draft_images.empty())
      return fmt::format(
          "Task {} is not ready for recovery. Resolve its approval, connection, pending message, "
          "or saved draft first.",
          message.task);
  }
  // Blocked workers outside the batch that have no turn under way do not count here, although
  // `dispatch` gives them a slot. With two others running, one message makes 3 and is allowed; two
  // make 4 and are refused.
  std::size_t others = 0;
  for (const Task& task : plan.tasks) {
    if (task.worker && !listed.contains(*task.worker) &&
        (task.status == Status::Running || busy_turn(*task.worker)))
      ++others;
  }
  if (others + messages.size() > kMaxRunning)
    return "Wait for a running worker before recovering more tasks; at most three workers may run "
           "together.";
  Orchestrator* live = live_plan(coordinator);
  if (!live)
    return "Open or reconnect the worker before recovery.";
  // Restores statuses, error and notice together if the save fails. It also supplies the worker
  // ids for the sending loop, whatever happens to the live plan in the meantime.
  const Orchestrator copy = *live;
  for (const orchestration::WorkerMessage& message : messages)
    live->tasks[message.task - 1].status = Status::Running;
  live->error.reset();
  live->notice = "Recovery instructions sent to the existing workers. Waiting for fresh results.";
  if (!window_.persist()) {
    if (Orchestrator* again = live_plan(coordinator))
      *again = copy;
    return "Could not save recovery. No worker messages were sent.";
  }
  for (const orchestration::WorkerMessage& message : messages) {
    const std::uint64_t worker = *copy.tasks[message.task - 1].worker;
    send_assignment(worker, fmt::format("Orchestrator follow-up for your approved assignment:\n\n{}"
                                        "\n\nContinue in this chat and report fresh evidence "
                                        "against the acceptance criteria. Keep existing scope and "
                                        "permissions unless the user explicitly authorized the "
                                        "change relayed above.",
                                        message.message));
    // A message that was not taken blocks only this worker's task again. The rest of the batch is
    // still sent, and the call itself reports no error.
    chat::Record* chat = window_.live(worker);
    // A send that was taken shows as a turn starting or a message awaiting its echo.
    if (chat && !chat->running && !chat->starting && !chat->saved.session.pending_user_id)
      mark_worker_blocked(coordinator, worker,
                          chat->notice ? *chat->notice
                                       : std::string("Recovery was not sent. Open the worker to "
                                                     "continue."));
  }
  return std::nullopt;
}

}  // namespace quorvel::plans
