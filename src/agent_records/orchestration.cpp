/*
 * Works out which tasks of a plan may start, installs new plans and converts the plan's records to
 * and from JSON. Both readiness checks build on dependencies(), which turns stored one-based
 * numbers into zero-based positions and keeps unusable ones, so each check must test a position
 * against the index before using it. Assignment and Report are each read through one helper, whose
 * flag separates the saved form from the looser form used in agents' blocks.
 */
#include "agent_records/orchestration.h"

#include <limits>
#include <utility>

namespace quorvel::orchestration {

std::string_view label(Status status) {
  switch (status) {
    case Status::Pending:
      return "Queued";
    case Status::Running:
      return "Working";
    case Status::NeedsYou:
      return "Needs you";
    case Status::Completed:
      return "Completed";
    case Status::Cancelled:
      return "Cancelled";
    case Status::Superseded:
      return "Superseded";
  }
  // Reached only for a value outside the enumeration, which is shown like Pending.
  return "Queued";
}

std::vector<std::size_t> Orchestrator::dependencies(std::size_t index) const {
  std::vector<std::size_t> out;
  const auto& depends_on = tasks[index].assignment.depends_on;
  // An absent list and an empty one differ. For index 3, an absent list gives 0, 1, 2, an empty
  // list gives nothing, and {1, 3} gives 0, 2.
  if (!depends_on) {
    for (std::size_t i = 0; i < index; ++i)
      out.push_back(i);
    return out;
  }
  out.reserve(depends_on->size());
  // Numbers start at one, so zero becomes the largest size_t, which is below no index. For the
  // task at index 2, {1, 0, 5} gives 0, that largest value and 4; only the first is usable.
  for (const std::size_t number : *depends_on)
    out.push_back(number == 0 ? std::numeric_limits<std::size_t>::max() : number - 1);
  return out;
}

// Looks only at the prerequisites, not at the task's own status or at approved and paused. A task
// without prerequisites is ready at once, while a Superseded or Cancelled prerequisite holds it
// back.
bool Orchestrator::dependencies_ready(std::size_t index) const {
  for (const std::size_t position : dependencies(index)) {
    // The range test must come first, because it keeps an unusable position from indexing tasks.
    if (position >= index || tasks[position].status != Status::Completed)
      return false;
  }
  return true;
}

bool Orchestrator::dependency_cancelled(std::size_t index) const {
  // Only earlier tasks are followed, so a hand-edited file with cycles still ends.
  std::vector<std::size_t> stack = dependencies(index);
  // Positions at or above index are never followed, so index entries are enough. The marks also
  // keep the walk short: when no task has a list, each one depends on all earlier ones, and the
  // same tasks would otherwise be expanded again and again.
  std::vector<bool> visited(index, false);
  while (!stack.empty()) {
    const std::size_t position = stack.back();
    stack.pop_back();
    // The bound is tested before visited is indexed; it also drops the entries from the starting
    // task that name no earlier task.
    if (position >= index || visited[position])
      continue;
    visited[position] = true;
    if (tasks[position].status == Status::Cancelled)
      return true;
    for (const std::size_t next : dependencies(position)) {
      // The limit here is the task being expanded, not index: if the task at position 1 names task
      // 3, position 2 is skipped even when index is 5.
      if (next < position)
        stack.push_back(next);
    }
  }
  return false;
}

// Takes the proposal by value, so its strings can be moved out. The members previous, approved,
// last_message and archive_requested keep their values.
void Orchestrator::propose(Proposal proposal) {
  goal = std::move(proposal.goal);
  tasks.clear();
  tasks.reserve(proposal.tasks.size());
  for (Assignment& assignment : proposal.tasks) {
    // Copied before the assignment is moved from. Task::minutes is the copy that gets saved, as
    // Assignment's own estimate is not written.
    const auto minutes = assignment.minutes;
    tasks.push_back(Task{.assignment = std::move(assignment), .minutes = minutes});
  }
  error.reset();
  notice.reset();
  paused = false;
  summary_sent = false;
}

namespace {

Result<> read_assignment(json::Value value, Assignment& out, bool positional) {
  out = Assignment{};
  json::ObjectReader reader("Assignment");
  // Refusing unknown keys matters most for depends_on: a misspelled key would otherwise read as no
  // list, which means every earlier task. The estimate is not listed, so a "minutes" key is
  // refused as well.
  reader.required("title", out.title)
      .required("instructions", out.instructions)
      .required("skill", out.skill)
      .optional("depends_on", out.depends_on)
      .refuse_unknown();
  if (positional)
    reader.positional();
  return reader.read_from(value);
}

Result<> read_report(json::Value value, Report& out, bool positional) {
  out = Report{};
  json::ObjectReader reader("Report");
  // All four keys must be present, so a report without changes still needs an empty changed_files
  // array.
  reader.required("status", out.status)
      .required("summary", out.summary)
      .required("changed_files", out.changed_files)
      .required("checks", out.checks)
      .refuse_unknown();
  if (positional)
    reader.positional();
  return reader.read_from(value);
}

}  // namespace

Result<> read(json::Value value, Assignment& out) {
  return read_assignment(value, out, false);
}

Result<> read(json::Value value, Report& out) {
  return read_report(value, out, false);
}

Result<> read_block(json::Value value, Assignment& out) {
  return read_assignment(value, out, true);
}

Result<> read_block(json::Value value, Report& out) {
  return read_report(value, out, true);
}

Result<> read(json::Value value, Task& out) {
  out = Task{};
  // Only the assignment and the status are required; a task without the other keys reads as not
  // dispatched, without result or retirement.
  return json::ObjectReader("Task")
      .required("assignment", out.assignment)
      .optional("worker", out.worker)
      .required("status", out.status)
      .optional("result", out.result)
      .optional("retirement", out.retirement)
      .optional("archived", out.archived)
      .optional("blocker_notified", out.blocker_notified)
      .optional("minutes", out.minutes)
      .read_from(value);
}

Result<> read(json::Value value, Orchestrator& out) {
  out = Orchestrator{};
  // Every key is optional, so an empty object reads as an empty, unapproved plan.
  return json::ObjectReader("Orchestrator")
      .optional("goal", out.goal)
      .optional("tasks", out.tasks)
      .optional("previous", out.previous)
      .optional("approved", out.approved)
      .optional("paused", out.paused)
      .optional("summary_sent", out.summary_sent)
      .optional("last_message", out.last_message)
      .optional("error", out.error)
      .optional("notice", out.notice)
      .optional("archive_requested", out.archive_requested)
      .read_from(value);
}

Result<> read(json::Value value, Worker& out) {
  out = Worker{};
  return json::ObjectReader("Worker")
      .required("parent", out.parent)
      .required("skill", out.skill)
      .optional("last_message", out.last_message)
      .read_from(value);
}

void write(json::Writer& out, const Assignment& assignment) {
  out.begin_object();
  out.member("title", assignment.title);
  out.member("instructions", assignment.instructions);
  out.member("skill", assignment.skill);
  // Leaving the key out keeps "every earlier task" distinct from an empty array, which means
  // independent, when the record is read back.
  if (assignment.depends_on)
    out.member("depends_on", *assignment.depends_on);
  out.end_object();
}

void write(json::Writer& out, const Report& report) {
  out.begin_object();
  out.member("status", report.status);
  out.member("summary", report.summary);
  out.member("changed_files", report.changed_files);
  out.member("checks", report.checks);
  out.end_object();
}

void write(json::Writer& out, const Task& task) {
  out.begin_object();
  out.member("assignment", task.assignment);
  out.member("worker", task.worker);
  out.member("status", task.status);
  out.member("result", task.result);
  out.member("retirement", task.retirement);
  out.member("archived", task.archived);
  out.member("blocker_notified", task.blocker_notified);
  if (task.minutes)
    out.member("minutes", *task.minutes);
  out.end_object();
}

void write(json::Writer& out, const Orchestrator& orchestrator) {
  out.begin_object();
  out.member("goal", orchestrator.goal);
  out.member("tasks", orchestrator.tasks);
  out.member("previous", orchestrator.previous);
  out.member("approved", orchestrator.approved);
  out.member("paused", orchestrator.paused);
  out.member("summary_sent", orchestrator.summary_sent);
  out.member("last_message", orchestrator.last_message);
  out.member("error", orchestrator.error);
  out.member("notice", orchestrator.notice);
  out.member("archive_requested", orchestrator.archive_requested);
  out.end_object();
}

void write(json::Writer& out, const Worker& worker) {
  out.begin_object();
  out.member("parent", worker.parent);
  out.member("skill", worker.skill);
  out.member("last_message", worker.last_message);
  out.end_object();
}

}  // namespace quorvel::orchestration
