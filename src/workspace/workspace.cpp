/*
 * Turns the saved files into a usable workspace and tells which chats have changed since. `load`
 * reads `workspace.json` through the `read` overloads, has `validate` check and repair the result,
 * and then gives each chat its history from a file of its own. Histories read that way become the
 * snapshot in `saved`; `transcripts_of` and `same_transcripts` build and compare such snapshots,
 * so that a save can skip unchanged chats. A workspace file that cannot be read fails the load,
 * while an unreadable history only adds to `warning`.
 */
#include "workspace/workspace.h"

#include <sys/stat.h>
#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agent_records/orchestration.h"
#include "base/atomic_file.h"
#include "base/utf8.h"
#include "layout/saved_layout.h"
#include "workspace/folder.h"

namespace quorvel::workspace {

namespace fs = std::filesystem;

namespace {

std::optional<std::uint64_t> parent_of(const orchestration::Worker& worker) {
  return worker.parent;
}

// Transcripts of the sessions other than the current one, in provider order.
template <typename F>
void each_parked(const agent::SavedChat& chat, F&& visit) {
  for (const auto& [provider, session] : chat.conversations) {
    if (provider != chat.provider)
      visit(provider, session.transcript);
  }
}

}  // namespace

std::string WorkspaceInfo::label(const std::optional<fs::path>& project) const {
  // The name comes back untrimmed; a name of spaces alone counts as none.
  if (!utf8::trim(name).empty())
    return name;
  if (project) {
    // A path that ends in a slash has an empty filename, so `/home/me/` takes `me` from its
    // parent. For `/` both are empty and the fixed label is used.
    const fs::path last =
        project->filename().empty() ? project->parent_path().filename() : project->filename();
    if (!last.empty()) {
      // Invalid UTF-8 shows as U+FFFD.
      const std::string& text = last.native();
      std::string clean;
      for (std::size_t at = 0; at < text.size();)
        utf8::append(clean, utf8::next(text, at));
      return clean;
    }
  }
  return "Workspace";
}

// Settings tabs alone do not make a workspace present. The name is not trimmed here, so one of
// spaces counts, though `label` passes over it.
bool WorkspaceInfo::is_present(const layout::Layout& layout,
                               const std::optional<fs::path>& project) const {
  if (project || !name.empty())
    return true;
  for (const layout::Pane* pane : layout.root.panes()) {
    for (const layout::Tab& tab : pane->tabs) {
      if (tab.kind != layout::ViewKind::Settings)
        return true;
    }
  }
  return false;
}

std::vector<Choice> choices(const WorkspaceInfo& info, const layout::Layout& layout,
                            const std::optional<fs::path>& project,
                            std::span<const WorkspaceState> inactive) {
  std::vector<Choice> out;
  const auto offer = [&](const WorkspaceInfo& entry, const std::optional<fs::path>& folder) {
    if (entry.closed || entry.meetings)
      return;
    // Only the current workspace is left out for having nothing in it; an inactive one, whose id
    // differs, is offered even when empty.
    if (entry.id == info.id && !info.is_present(layout, project) && !folder)
      return;
    out.push_back({entry.id, folder, entry.label(folder)});
  };
  offer(info, project);
  for (const WorkspaceState& state : inactive)
    offer(state.info, state.project);
  return out;
}

ChatTranscripts transcripts_of(const agent::SavedChat& chat, std::span<const agent::Item> current) {
  ChatTranscripts out;
  // The current session's items come from `current`, not from the record's own transcript, which
  // may be behind the live one.
  out.emplace(chat.provider, std::vector<agent::Item>(current.begin(), current.end()));
  each_parked(chat, [&](agent::Provider provider, const std::vector<agent::Item>& items) {
    out.emplace(provider, items);
  });
  return out;
}

bool same_transcripts(const ChatTranscripts& saved, const agent::SavedChat& chat,
                      std::span<const agent::Item> current) {
  // Counts the sessions looked up, the current one included. Every lookup can match while `saved`
  // still holds a session the chat has lost: two saved against one compared means changed.
  std::size_t compared = 1;
  const auto matches = [&](agent::Provider provider, std::span<const agent::Item> items) {
    const auto found = saved.find(provider);
    return found != saved.end() && std::ranges::equal(found->second, items);
  };
  if (!matches(chat.provider, current))
    return false;
  bool same = true;
  each_parked(chat, [&](agent::Provider provider, const std::vector<agent::Item>& items) {
    ++compared;
    same = same && matches(provider, items);
  });
  return same && saved.size() == compared;
}

Result<> read(json::Value value, WorkspaceInfo& out) {
  // Clearing first keeps a member missing from the document from leaving its old value in `out`.
  out = WorkspaceInfo{};
  return json::ObjectReader("WorkspaceInfo")
      .optional("id", out.id)
      .optional("name", out.name)
      .optional("collapsed", out.collapsed)
      .optional("closed", out.closed)
      .optional("order", out.order)
      .optional("files", out.files)
      .optional("file", out.file)
      .optional("meetings", out.meetings)
      .read_from(value);
}

Result<> read(json::Value value, WorkspaceState& out) {
  out = WorkspaceState{};
  return json::ObjectReader("WorkspaceState")
      .required("info", out.info)
      .required("layout", out.layout)
      .optional("project", out.project)
      .read_from(value);
}

// Checks the shape only; ids and relationships wait for `validate`. A document without "agents"
// has no chats, while "terminals" has to be there.
Result<> read(json::Value value, Workspace& out) {
  out = Workspace{};
  return json::ObjectReader("Workspace")
      .optional("info", out.info)
      .optional("inactive", out.inactive)
      .required("layout", out.layout)
      .optional_with("agents",
                     [&out](json::Value v) { return json::read_unique_keys(v, out.agents); })
      .optional("project", out.project)
      .required_with("terminals",
                     [&out](json::Value v) { return json::read_unique_keys(v, out.terminals); })
      .read_from(value);
}

Result<ChatTranscripts> read_transcripts(std::string text) {
  auto document = json::Document::parse(std::move(text));
  if (!document)
    return std::unexpected(std::move(document.error()));
  ChatTranscripts out;
  if (auto done = json::read_unique_keys(document->root(), out); !done)
    return std::unexpected(std::move(done.error()));
  return out;
}

// The names here and in `read` belong together: a member renamed on one side alone would not come
// back at the next load.
void write(json::Writer& out, const WorkspaceInfo& info) {
  out.begin_object();
  out.member("id", info.id);
  out.member("name", info.name);
  out.member("collapsed", info.collapsed);
  out.member("closed", info.closed);
  out.member("order", info.order);
  out.member("files", info.files);
  out.member("file", info.file);
  out.member("meetings", info.meetings);
  out.end_object();
}

void write(json::Writer& out, const WorkspaceState& state) {
  out.begin_object();
  out.member("info", state.info);
  out.member("layout", state.layout);
  out.member("project", state.project);
  out.end_object();
}

// Changes the workspace as well as checking it: it closes terminal tabs that have no entry in
// `terminals` and raises `layout.next_id`. The first broken rule ends it, with earlier repairs
// left in place.
Result<> Workspace::validate() {
  // Workspaces are numbered apart from panes and tabs: a workspace 3 and a tab 3 may both exist,
  // but a pane and a tab may not share a number, even in different workspaces.
  std::set<std::uint64_t> workspace_ids;
  std::set<std::uint64_t> ids;
  const auto check = [&](const WorkspaceInfo& owner, layout::Layout& tree) -> Result<> {
    if (owner.id == 0 || !workspace_ids.insert(owner.id).second)
      return fail("Duplicate saved workspace");
    if (auto broken = tree.validate())
      return fail(std::string(*broken));
    // Collected first and closed after the walk, because closing changes the panes and tabs being
    // walked.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> unattached;
    for (const layout::Pane* pane : tree.root.panes()) {
      if (!ids.insert(pane->id).second)
        return fail("Duplicate identifier across workspaces");
      for (const layout::Tab& tab : pane->tabs) {
        if (!ids.insert(tab.id).second)
          return fail("Duplicate identifier across workspaces");
        if (tab.kind == layout::ViewKind::Terminal && !terminals.contains(tab.id))
          unattached.emplace_back(pane->id, tab.id);
      }
    }
    for (const auto& [pane, tab] : unattached)
      tree.close(pane, tab);
    return {};
  };
  if (auto done = check(info, layout); !done)
    return done;
  for (WorkspaceState& state : inactive) {
    if (auto done = check(state.info, state.layout); !done)
      return done;
  }

  // The current layout's counter must not fall behind the others: with 12 here, 20 in an inactive
  // layout and 25 as the highest chat id, it ends at 26.
  for (const WorkspaceState& state : inactive)
    layout.next_id = std::max(layout.next_id, state.layout.next_id);
  // A deleted agent tab leaves its chat record behind, and a chat's id is its tab's: a new tab
  // must not take it.
  if (!agents.empty())
    layout.next_id = std::max(layout.next_id, agents.rbegin()->first + 1);

  // Agent tab → the workspace that holds it.
  std::map<std::uint64_t, std::uint64_t> holder;
  const auto collect = [&](const WorkspaceInfo& owner, const layout::Layout& tree) {
    for (const layout::Pane* pane : tree.root.panes()) {
      for (const layout::Tab& tab : pane->tabs) {
        if (tab.kind == layout::ViewKind::Agent)
          holder.emplace(tab.id, owner.id);
      }
    }
  };
  collect(info, layout);
  for (const WorkspaceState& state : inactive)
    collect(state.info, state.layout);
  for (const auto& [id, chat] : agents) {
    if (!chat.worker)
      continue;
    const auto parent = parent_of(*chat.worker);
    const auto own = holder.find(id);
    const auto coordinator_tab = parent ? holder.find(*parent) : holder.end();
    const auto coordinator = parent ? agents.find(*parent) : agents.end();
    // Only one level is allowed: a worker coordinates nobody, and its parent is an orchestrator
    // and no worker. For chat 9 with parent 4, both need agent tabs in the same workspace. A
    // missing parent gives end iterators and fails here.
    const bool sound = !chat.orchestrator && own != holder.end() &&
                       coordinator_tab != holder.end() && coordinator_tab->second == own->second &&
                       coordinator != agents.end() && coordinator->second.orchestrator &&
                       !coordinator->second.worker;
    if (!sound)
      return fail("Invalid orchestrator relationship");
  }
  return {};
}

Result<Workspace> Workspace::load() {
  auto data = folder();
  if (!data)
    return std::unexpected(std::move(data.error()));
  return load(*data);
}

Result<Workspace> Workspace::load(const fs::path& folder) {
  const fs::path file = folder / "workspace.json";
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0)
    return Workspace{};

  // Whatever refuses the file, the application then starts empty and its next save would
  // replace what the user had: the file goes aside first.
  const auto refuse = [&](const Error& error) { return fail(keep_unreadable(file, error)); };
  auto text = read_if_exists(file);
  if (!text)
    return refuse(text.error());
  // The file went away after the `stat`, which counts as missing.
  if (!*text)
    return Workspace{};
  auto parsed = json::parse_as<Workspace>(std::move(**text));
  if (!parsed)
    return refuse(parsed.error());
  Workspace workspace = std::move(*parsed);
  // Comes before the histories are read, so a refused workspace leaves the transcript files where
  // they are.
  if (auto valid = workspace.validate(); !valid)
    return refuse(valid.error());

  // One unreadable history does not cost the user the rest: failures are gathered here while the
  // loop goes on.
  std::size_t failed = 0;
  std::optional<Error> first;
  std::vector<std::string> kept;
  std::vector<std::string> not_kept;
  for (auto& [id, chat] : workspace.agents) {
    const fs::path history = folder / "transcripts" / fmt::format("{}.json", id);
    auto content = read_if_exists(history);
    // A chat without a file gets no snapshot, so `Store::save` takes it as changed and writes one.
    if (content && !*content)
      continue;
    Result<ChatTranscripts> transcripts = std::unexpected(Error(""));
    if (content)
      transcripts = read_transcripts(std::move(**content));
    else
      transcripts = std::unexpected(std::move(content.error()));
    if (!transcripts) {
      ++failed;
      if (!first)
        first = transcripts.error();
      // The file goes aside because a later save of this chat would replace it; when that fails
      // too, the reason joins the warning.
      if (auto aside = set_aside(history))
        kept.push_back(aside->string());
      else
        not_kept.push_back(aside.error().text());
    } else if (chat.adopt_transcripts(std::move(*transcripts))) {
      // Items read inline from an older workspace file are not in the transcript file yet: no
      // snapshot, so that the next save writes them there.
      continue;
    }
    // Also reached after a failed history: the snapshot then holds what the chat has without it,
    // so no new file is written until the chat changes.
    workspace.saved.emplace(
        id, std::make_shared<const ChatTranscripts>(transcripts_of(chat, chat.session.transcript)));
  }
  if (failed > 0) {
    // Gives the number of failures but only the first cause; one failure reads "1 chat", two read
    // "2 chats".
    std::string warning = first
                              ->context(fmt::format("Could not read the history of {} chat{}",
                                                    failed, failed == 1 ? "" : "s"))
                              .text();
    if (!kept.empty()) {
      warning += fmt::format(" (the unreadable {} kept as {})",
                             kept.size() == 1 ? "file was" : "files were", fmt::join(kept, ", "));
    }
    for (const std::string& why : not_kept)
      warning += fmt::format(" ({})", why);
    workspace.warning = std::move(warning);
  }
  return workspace;
}

}  // namespace quorvel::workspace
