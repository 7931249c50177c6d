/*
 * Writes the workspace, its agents' context files and the settings, and turns failures into a
 * notice. A workspace save goes in a fixed order: the context file of each guided chat, then the
 * store, then the roster and memory files built from layouts, chats and plans. Failure in the
 * first two steps ends the save with false, while failure in the last only sets a notice.
 * Workspace and settings each remember the text of their own failed save, so that a later success
 * takes down that notice and no other.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <span>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "app/chat/hub.h"
#include "app/orchestration/orchestration.h"
#include "app/quorvel.h"
#include "app/shell.h"
#include "app/terminals/terminals.h"
#include "app/workspaces/workspaces.h"
#include "session_guidance/session_guidance.h"

namespace quorvel::app {

namespace {

constexpr std::chrono::milliseconds kDraftDelay{350};

// Eight lower-case hex digits: the first four bytes of the SHA-256 of the task's title and
// instructions.
std::string task_digest(const orchestration::Assignment& assignment) {
  const std::string text = assignment.title + "\n" + assignment.instructions;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  // Bytes 10, 255, 0 and 7 give "0aff0007"; the zero padding keeps the length at eight.
  return fmt::format("{:02x}{:02x}{:02x}{:02x}", digest[0], digest[1], digest[2], digest[3]);
}

// The latest item time, in whole seconds; none when no item has one.
std::optional<std::int64_t> latest_time(std::span<const agent::Item> items) {
  std::optional<std::int64_t> latest;
  for (const agent::Item& item : items) {
    // A completion time wins over the item's timestamp, even when it is earlier: 5000 beside a
    // timestamp of 9000 counts as 5000.
    const std::optional<std::int64_t> at = item.completed_at ? item.completed_at : item.timestamp;
    if (at && (!latest || *at > *latest))
      latest = at;
  }
  if (!latest)
    return std::nullopt;
  return *latest / 1000;
}

// True for empty text too, since all_of holds on an empty range. The span from tab to carriage
// return takes in line breaks, and unsigned char keeps bytes above 127 from comparing as negative.
bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

}  // namespace

bool Quorvel::persist_workspace() {
  return shell().persist_workspace();
}

void Quorvel::save_preferences() {
  shell().save_preferences();
}

bool Quorvel::write_workspace() {
  pending_save_.reset();
  // Without a core nothing is written, and the caller still gets true.
  if (!terminals().core())
    return true;

  // The agents' session context, before anything else is written.
  for (const auto& [id, chat] : hub().chats()) {
    if (!chat.guidance)
      continue;
    Result<std::string> text = orchestration().session_context(id);
    Result<> written = text ? session_guidance::write(chat.guidance->folder / "context.md", *text)
                            : Result<>(std::unexpected(text.error()));
    // The first failure ends the save before the store is touched. The notice's text is copied so
    // that a later good save can recognise it.
    if (!written) {
      set_notice(written.error().context("Could not save workspace"));
      workspace_notice_ = notice_;
      return false;
    }
  }

  if (store_) {
    // Must outlive saving: the transcripts added below are spans over these items, not copies.
    const chat::Persisted persisted = hub().persisted();
    workspace::Saving saving{workspaces().workspace(), workspaces().inactive_workspaces(),
                             workspaces().layout(),    terminals().addresses(),
                             persisted.chats,          workspaces().project()};
    for (const auto& [id, items] : persisted.transcripts)
      saving.transcripts.emplace(id, std::span<const agent::Item>(items));
    if (Result<> saved = store_->save(saving); !saved) {
      set_notice(saved.error().context("Could not save workspace"));
      workspace_notice_ = notice_;
      return false;
    }
  }
  // A writer failure of this save comes back through the error queue and shows again.
  if (workspace_notice_ && notice_ == workspace_notice_)
    notice_.reset();
  workspace_notice_.reset();

  // Runs after the old notice is cleared, so a failure here stays visible. The result is true all
  // the same, because the steps above have already gone through.
  Result<std::vector<std::pair<std::filesystem::path, std::string>>> files = context_files();
  if (!files) {
    set_notice(files.error().context("Could not update workspace files"));
    return true;
  }
  if (Result<> synced = workspace_context::sync(*files, context_texts_); !synced)
    set_notice(synced.error().context("Could not update workspace files"));
  return true;
}

Result<std::vector<std::pair<std::filesystem::path, std::string>>> Quorvel::context_files() const {
  std::vector<std::pair<std::filesystem::path, std::string>> out;
  auto items_of = [this](std::uint64_t id) -> std::span<const agent::Item> {
    // A live chat comes before its saved copy, and an unknown id gives an empty span. The span
    // points into the hub's own storage, so use it before the chats change.
    if (auto live = hub().chats().find(id); live != hub().chats().end())
      return live->second.items;
    if (auto kept = hub().saved().find(id); kept != hub().saved().end())
      return kept->second.session.transcript;
    return {};
  };

  // Adds one workspace's files to out: a roster, an entry per task with a result and an entry per
  // retired chat. A workspace without Agent tabs adds nothing, not even a roster.
  auto visit = [&](const workspace::WorkspaceInfo& info, const layout::Layout& tree,
                   const std::optional<std::filesystem::path>& folder) -> Result<> {
    std::vector<const layout::Tab*> agents;
    for (const layout::Pane* pane : tree.root.panes())
      for (const layout::Tab& tab : pane->tabs)
        if (tab.kind == layout::ViewKind::Agent)
          agents.push_back(&tab);
    if (agents.empty())
      return {};
    Result<std::filesystem::path> place = workspace_context::folder(info.id);
    if (!place)
      return std::unexpected(place.error());

    // A tab with no roster member is left out, yet the roster is written even if the list ends up
    // empty.
    std::vector<workspace_context::Member> members;
    for (const layout::Tab* tab : agents)
      if (std::optional<workspace_context::Member> member = orchestration().roster_member(*tab))
        members.push_back(std::move(*member));
    out.emplace_back(*place / "roster.md", workspace_context::roster(info.label(folder), members));

    for (const layout::Tab* tab : agents) {
      const agent::SavedChat* chat = hub().record(tab->id);
      if (!chat)
        continue;
      auto note = [&](const std::string& name, const workspace_context::Entry& entry) {
        out.emplace_back(*place / "memory" / fmt::format("{}.md", name),
                         workspace_context::entry(entry));
      };
      if (const orchestration::Orchestrator* plan = orchestrator_of(*chat)) {
        for (const std::vector<orchestration::Task>* list : {&plan->previous, &plan->tasks}) {
          for (const orchestration::Task& task : *list) {
            if (!task.result)
              continue;
            // Null when the task has no worker or the worker has no record; the entry then names
            // only the tab that ran the plan and has no finish time.
            const agent::SavedChat* worker = task.worker ? hub().record(*task.worker) : nullptr;
            workspace_context::Entry entry;
            entry.title = task.assignment.title;
            entry.agent = worker ? fmt::format("Worker {} for {} ({})", *task.worker, tab->id,
                                               agent::display_name(worker->provider))
                                 : fmt::format("Worker for {}", tab->id);
            entry.status =
                task.result->status == orchestration::Outcome::Blocked ? "Blocked" : "Completed";
            if (worker)
              entry.finished = latest_time(items_of(*task.worker));
            entry.project = chat->session.cwd;
            entry.request = task.assignment.instructions;
            entry.outcome = task.result->summary;
            entry.changed_files = task.result->changed_files;
            entry.checks = task.result->checks;
            // The name rests on the tab and the task's text alone, so a task keeps its file when
            // it moves from tasks to previous. Tab 7 with digest 0aff0007 gives
            // task-7-0aff0007.md.
            note(fmt::format("task-{}-{}", tab->id, task_digest(task.assignment)), entry);
          }
        }
      }
      // Worker chats get no entry of their own; the task entries above carry their results.
      if (!chat->worker && chat->retired()) {
        const chat::AgentDetails details = hub().workspace_agent_details(*tab);
        const std::span<const agent::Item> items = items_of(tab->id);
        workspace_context::Entry entry;
        entry.title = details.title;
        entry.agent =
            details.model.empty()
                ? fmt::format("Agent {} ({})", tab->id, agent::display_name(chat->provider))
                : fmt::format("Agent {} ({} · {})", tab->id, agent::display_name(chat->provider),
                              details.model);
        entry.status = std::string(chat::label(details.status));
        entry.finished = chat->done_at ? chat->done_at : latest_time(items);
        entry.project = chat->session.cwd;
        const auto request = std::find_if(items.begin(), items.end(), [](const agent::Item& i) {
          return i.kind == "userMessage";
        });
        if (request != items.end())
          entry.request = request->text;
        // Searching from the end finds the last answer with visible text, passing over blank ones,
        // while the request is the first user message. Either stays empty when nothing matches.
        const auto outcome = std::find_if(items.rbegin(), items.rend(), [](const agent::Item& i) {
          return i.kind == "agentMessage" && !blank(i.text);
        });
        if (outcome != items.rend())
          entry.outcome = outcome->text;
        note(fmt::format("chat-{}", tab->id), entry);
      }
    }
    return {};
  };

  if (Result<> done =
          visit(workspaces().workspace(), workspaces().layout(), workspaces().project());
      !done)
    return std::unexpected(done.error());
  for (const workspace::WorkspaceState& stored : workspaces().inactive_workspaces())
    if (Result<> done = visit(stored.info, stored.layout, stored.project); !done)
      return std::unexpected(done.error());
  return out;
}

void Quorvel::save_draft_later() {
  // The callback may run after this object is gone; the QPointer is then null and the save is
  // dropped. Only a failed save calls notify here.
  pending_save_ = environment_.timers->after(kDraftDelay, [weak = QPointer<Quorvel>(this)] {
    if (!weak)
      return;
    if (!weak->persist_workspace())
      weak->notify();
  });
}

void Quorvel::write_preferences() {
  if (!terminals().core())
    return;
  if (Result<> saved = preferences_.save(); !saved) {
    set_notice(saved.error().context("Could not save settings"));
    settings_notice_ = notice_;
    return;
  }
  // Only the notice of an earlier failed settings save goes; a workspace or load failure stays.
  if (settings_notice_ && notice_ == settings_notice_)
    notice_.reset();
  settings_notice_.reset();
}

void Quorvel::set_notice(std::string text) {
  notice_ = std::move(text);
}

void Quorvel::set_notice(const Error& error) {
  notice_ = error.text();
}

}  // namespace quorvel::app
