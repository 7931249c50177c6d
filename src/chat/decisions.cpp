/*
 * Picks the one prompt shown for a chat that needs the user, with the time it has waited since,
 * and words that wait for display. `decision` tests the possible causes in a fixed order and
 * returns the first that holds: the live chat's own state, then its plan, its worker task,
 * messages whose delivery is open, and last a general prompt. It reads the live items where there
 * is a live chat and the saved transcript otherwise, and changes neither.
 */
#include "chat/decisions.h"

#include <algorithm>

#include <fmt/format.h>

#include "chat/answers.h"

namespace quorvel::chat {

std::optional<std::string> Decision::waiting(std::int64_t now) const {
  if (!since)
    return std::nullopt;
  // A start later than `now`, as after a clock change, counts as no wait instead of a negative
  // one.
  const std::int64_t elapsed = now > *since ? now - *since : 0;
  // Units in milliseconds. The divisions below drop the remainder, so 5,400,000 ms, or 90 minutes,
  // reads "1h waiting".
  constexpr std::int64_t minute = 60'000, hour = 60 * minute, day = 24 * hour;
  if (elapsed < minute)
    return "Just now";
  if (elapsed < hour)
    return std::to_string(elapsed / minute) + "m waiting";
  if (elapsed < day)
    return std::to_string(elapsed / hour) + "h waiting";
  return std::to_string(elapsed / day) + "d waiting";
}

std::optional<Decision> decision(std::uint64_t id, const Chats& chats,
                                 const std::function<bool(std::uint64_t)>& has_tab) {
  if (chats.status(id) != AgentStatus::NeedsYou)
    return std::nullopt;
  const Record* live = chats.live(id);
  const agent::SavedChat* record = chats.record(id);
  if (!record)
    return std::nullopt;
  // The live state is tested first, and a queued request first within it, so an older notice
  // cannot hide a question that awaits an answer.
  if (live) {
    const Record& chat = *live;
    if (!chat.requests.empty()) {
      const Request& front = chat.requests.front();
      return Decision{inbox_prompt(front, chat.items), front.received_at, false};
    }
    if (chat.native_state == "blocked")
      return Decision{"Choose an option in the agent\u2019s controls", record->attention_since,
                      false};
    if (chat.notice)
      return Decision{*chat.notice, record->attention_since, false};
    if (chat.connection.error)
      return Decision{*chat.connection.error, record->attention_since, false};
  }
  const std::vector<agent::Item>& items = live ? live->items.all() : record->session.transcript;
  // Searches from the newest item back. A missing item, or one without times, falls back to the
  // record's `attention_since`.
  auto time_of = [&](const std::string& item_id) -> std::optional<std::int64_t> {
    const auto found = std::find_if(items.rbegin(), items.rend(),
                                    [&](const agent::Item& item) { return item.id == item_id; });
    if (found != items.rend()) {
      if (found->completed_at)
        return found->completed_at;
      if (found->timestamp)
        return found->timestamp;
    }
    return record->attention_since;
  };
  using orchestration::Status;
  if (const auto& plan = record->orchestrator) {
    const auto since = plan->last_message ? time_of(*plan->last_message) : record->attention_since;
    // An error comes before the approval test, so a plan that failed is not offered for approval.
    if (plan->error)
      return Decision{*plan->error, since, true};
    if (plan->approved) {
      for (std::size_t i = 0; i < plan->tasks.size(); ++i) {
        if (plan->tasks[i].status == Status::Pending && plan->dependency_cancelled(i))
          return Decision{fmt::format("Revise \u201c{}\u201d? A prerequisite was cancelled.",
                                      plan->tasks[i].assignment.title),
                          since, true};
      }
      const auto waiting = [&](const orchestration::Task& task) {
        return task.status == Status::NeedsYou;
      };
      if (std::any_of(plan->tasks.begin(), plan->tasks.end(), waiting)) {
        for (const auto& task : plan->tasks) {
          if (!waiting(task))
            continue;
          // A worker that shows the question in its own tab answers it there.
          const bool shown_on_worker = task.worker && has_tab(*task.worker) &&
                                       chats.status(*task.worker) == AgentStatus::NeedsYou;
          if (!shown_on_worker)
            return Decision{task.result ? task.result->summary : task.assignment.title, since,
                            true};
        }
        // Each waiting task is already shown in its worker's tab, so the orchestrator's chat asks
        // for nothing, and the checks below are skipped too.
        return std::nullopt;
      }
    } else if (!plan->tasks.empty()) {
      return Decision{fmt::format("Approve the plan for {}?", plan->goal), since, true};
    }
  }
  if (const auto& worker = record->worker) {
    if (const agent::SavedChat* parent = chats.record(worker->parent);
        parent && parent->orchestrator) {
      for (const auto& task : parent->orchestrator->tasks) {
        // A task without a worker also differs from `id` and is skipped.
        if (task.worker != id || task.status != Status::NeedsYou)
          continue;
        const auto since =
            worker->last_message ? time_of(*worker->last_message) : record->attention_since;
        return Decision{task.result ? task.result->summary
                                    : fmt::format("Resolve blocker for {}", task.assignment.title),
                        since, false};
      }
    }
  }
  const auto& session = record->session;
  if (session.pending_user_id)
    return Decision{"Check delivery of your pending message", time_of(*session.pending_user_id),
                    false};
  if (!session.pending_steers.empty())
    return Decision{"Check delivery of your pending message",
                    time_of(session.pending_steers.front()), false};
  if (live && live->native_state == "exited")
    return Decision{"The agent exited. Review its controls", record->attention_since, false};
  // Reached when the status says the user is needed but no cause above matched.
  return Decision{"Review the agent\u2019s connection", record->attention_since, false};
}

}  // namespace quorvel::chat
