/*
 * Prepares what an agent session needs before it runs: guidance text and files, the code index,
 * the prompt with skill commands resolved, and the chat's entry in the workspace roster. `prepare`
 * gathers the whole guidance text first, then installs it and writes the context and handoff
 * files, and last may start an index build in the background. That build does not hold up the
 * session, which goes on without an index. `building_` is the state kept between calls, and it
 * stops a folder from being queued twice.
 */
#include "chat/session_prep.h"

#include <algorithm>
#include <array>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "agent/client.h"
#include "base/threads.h"
#include "handoff/handoff.h"
#include "lookup/mivok.h"
#include "orchestration/display.h"
#include "orchestration/skills.h"

namespace quorvel::chat {

namespace fs = std::filesystem;

// Begins with a blank line because `prepare` appends it directly to guidance text that is already
// there.
const std::string_view kCodeIndexNote =
    "\n\nThis project has a Mivok code index. To find, understand or trace code, use the Mivok "
    "tools (mivok_find_code, mivok_find_all, mivok_trace_calls, mivok_file_api, mivok_repo_map) "
    "before searching or reading whole files: they answer with exact file:line spans for far "
    "fewer tokens. Read source files to edit them or to confirm what Mivok showed.";

namespace {

// Plan counts as read-only too, both for index eligibility and for the artifact folder check.
bool read_only(agent::Permissions permissions) {
  return permissions == agent::Permissions::ReadOnly || permissions == agent::Permissions::Plan;
}

}  // namespace

CodeIndexer CodeIndexer::real() {
  CodeIndexer out;
  out.find = agent::code_index::find;
  out.configured = agent::code_index::configured;
  out.installed = [] { return agent::code_index::program().has_value(); };
  out.build = [](const fs::path& folder, const Stop& stop) {
    // The program is looked up when the build runs, not when it is queued. If there is none by
    // then, an empty path is passed on.
    std::optional<fs::path> program = agent::code_index::program();
    (void)lookup::build_index(program ? *program : fs::path(), folder, stop);
  };
  return out;
}

// Antigravity is the one provider whose answer depends on permissions: a chat in Plan mode gets no
// index, while one in AutoReview does.
bool code_index_eligible(bool mivok, const agent::SavedChat& chat) {
  if (!mivok || chat.provider == agent::Provider::Cursor)
    return false;
  if (chat.provider == agent::Provider::Antigravity && read_only(chat.session.permissions))
    return false;
  return true;
}

SessionPrep::SessionPrep(CodeIndexer indexer) : indexer_(std::move(indexer)) {}

// The first failing step ends the preparation with its error, and files put down by earlier steps
// are not removed. A failed index build is no such step: it never fails the session.
Result<Prepared> SessionPrep::prepare(const SessionInput& input) {
  if (!input.chat)
    return fail(std::string(kAgentClosed));
  const agent::SavedChat& chat = *input.chat;

  const handoff::Texts texts{orchestration::chat_text, [](std::string_view text) {
                               return orchestration::is_skill_context(text);
                             }};
  const std::optional<handoff::Note> note = handoff::note(chat, input.items, texts);
  // The guidance gets only the handoff file's name at this point. The file itself is written
  // further down, into the folder that this call returns.
  Result<session_guidance::Guidance> guidance = session_guidance::setup(
      input.id, chat, note ? std::optional<std::string>(note->file_name) : std::nullopt);
  if (!guidance)
    return std::unexpected(std::move(guidance.error()));

  if (input.workspace) {
    Result<fs::path> folder = workspace_context::folder(*input.workspace);
    if (!folder)
      return std::unexpected(std::move(folder.error()));
    guidance->text += workspace_context::note(input.id, *folder);
  }

  // Both notes go in before the skill is written, so SKILL.md and the turn carry the same text.
  const bool eligible = code_index_eligible(input.mivok, chat);
  const std::optional<fs::path>& working = chat.session.cwd;
  std::optional<agent::CodeIndex> index;
  if (eligible && working) {
    index = indexer_.find(*working);
    if (index) {
      // Filled in separately because `find` works from the folder alone, while being configured
      // also depends on the provider.
      index->configured = indexer_.configured(chat.provider, *working);
      guidance->text += kCodeIndexNote;
    }
  }

  if (Result<> installed = session_guidance::install(*guidance); !installed)
    return std::unexpected(std::move(installed.error()));
  if (Result<> written = session_guidance::write(guidance->folder / "context.md", input.context);
      !written)
    return std::unexpected(std::move(written.error()));
  if (note) {
    if (Result<> written = session_guidance::write(guidance->folder / note->file_name, note->text);
        !written)
      return std::unexpected(std::move(written.error()));
  }
  // `installed` comes last, so it is asked only when a build is otherwise due. This call still
  // returns without an index; a later one picks it up through `find` once it exists.
  if (eligible && !index && working && !building_.contains(*working) && indexer_.installed()) {
    // Inserted before the thread starts and kept if starting fails, so later calls do not try the
    // same folder again.
    building_.insert(*working);
    // The build reports nothing back and touches no application state; quit stops it.
    auto stop = std::make_shared<Stop>();
    try {
      // The job owns copies of the build function and the folder, so it does not depend on this
      // object or the input staying alive. The stop callback holds only a weak pointer and does
      // nothing once the job has released its `Stop`.
      threads().start(
          "code-index", [build = indexer_.build, folder = *working, stop] { build(folder, *stop); },
          [weak = std::weak_ptr<Stop>(stop)] {
            if (auto held = weak.lock())
              held->request();
          });
    } catch (const std::system_error&) {
      // No thread: the folder stays without an index in this run, as after a failed build.
    }
  }
  return Prepared{std::move(*guidance), std::move(index)};
}

Result<std::string> fen_prompt(const agent::SavedChat* chat, std::string_view text) {
  if (!chat)
    return fail(std::string(kAgentClosed));
  const agent::SavedSession& session = chat->session;
  // Only a session that can write needs the artifact folder, so a read-only one is not refused
  // over it.
  if (session.cwd && session.artifacts && !read_only(session.permissions)) {
    std::error_code error;
    // The error code overload keeps a file system error from throwing; such an error counts as a
    // missing folder.
    if (!fs::is_directory(*session.artifacts, error))
      return fail(fmt::format(
          "Could not create the artifact folder {}. Choose another location in Settings → Agents.",
          session.artifacts->string()));
  }
  std::optional<orchestration::SkillCommand> command = orchestration::skill_command(text);
  if (!command)
    return std::string(text);
  // Has to come before the orchestrator branch, which replaces the argument with the whole typed
  // text and would hide that it was empty.
  if (command->id == "fw-refine" && command->argument.empty())
    return fail(std::string("Describe the idea to refine after /fw-refine."));
  std::string skill = std::move(command->id);
  std::string argument = std::move(command->argument);
  if (chat->orchestrator) {
    // A coordinator plans and delegates; any other skill is routed through the guide with the
    // request as typed.
    constexpr std::array<std::string_view, 4> kept{"fw-plan", "fw-refine", "fw-compass",
                                                   "fennow-guide"};
    if (std::find(kept.begin(), kept.end(), skill) == kept.end())
      skill = "fennow-guide";
    // Applies to the kept skills as well: for "/fw-plan add tests" an orchestrator's skill gets
    // the full line, while another chat's skill gets only the argument.
    argument = std::string(text);
  }
  return orchestration::skill_invocation(chat->provider, skill, argument, session.cwd);
}

std::string session_context(std::uint64_t id, const agent::SavedChat& chat,
                            const agent::SavedChat* parent) {
  if (!chat.worker)
    return session_guidance::context(chat);
  return session_guidance::worker_context(id, chat, parent);
}

// A finished or archived chat has no entry. The worker test comes first, so a chat with both
// records is listed as a worker, for example "Worker for 7".
std::optional<workspace_context::Member> roster_member(std::uint64_t id,
                                                       const agent::SavedChat& chat,
                                                       std::span<const agent::Item> items,
                                                       const AgentDetails& details,
                                                       const agent::SavedChat* parent) {
  if (details.status == AgentStatus::Done || details.status == AgentStatus::Archived)
    return std::nullopt;
  workspace_context::Member member;
  member.id = id;
  member.agent = details.title;
  if (chat.worker)
    member.role = fmt::format("Worker for {}", chat.worker->parent);
  else if (chat.orchestrator)
    member.role = "Orchestrator";
  else
    member.role = "Chat";
  member.provider = std::string(agent::display_name(chat.provider));
  if (!details.model.empty())
    member.provider += " · " + details.model;
  member.status = std::string(label(details.status));
  member.project = chat.session.cwd;

  // For a worker, the title of the task its parent assigned to it is preferred over the chat's
  // messages. If the parent has no task for this id, the search below is used.
  if (chat.worker && parent && parent->orchestrator) {
    const auto& tasks = parent->orchestrator->tasks;
    const auto task = std::find_if(tasks.begin(), tasks.end(),
                                   [&](const orchestration::Task& t) { return t.worker == id; });
    if (task != tasks.end()) {
      member.request = task->assignment.title;
      return member;
    }
  }
  // Searches from the end to find the newest user message. Without one, `request` is left as it
  // was created.
  const auto request = std::find_if(items.rbegin(), items.rend(), [](const agent::Item& item) {
    return item.kind == "userMessage";
  });
  if (request != items.rend())
    member.request = request->text;
  return member;
}

}  // namespace quorvel::chat
