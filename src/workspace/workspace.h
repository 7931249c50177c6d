#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent_records/item.h"
#include "agent_records/saved_chat.h"
#include "base/error.h"
#include "json/read.h"
#include "json/writer.h"
#include "layout/layout.h"

// The workspace file `workspace.json` and the chat histories under `transcripts/` in the data
// folder. Main thread, except where a function says otherwise.

namespace quorvel::workspace {

// One chat's transcripts file: each session's items under its provider.
using ChatTranscripts = agent::Transcripts;
// Shared between the store and its writer; nobody changes one once it is made.
using SharedTranscripts = std::shared_ptr<const ChatTranscripts>;
// What is on disk (or handed to the writer) for each chat id.
using Snapshot = std::map<std::uint64_t, SharedTranscripts>;

// One workspace's identity and sidebar state.
struct WorkspaceInfo {
  std::uint64_t id = 1;
  std::string name;
  bool collapsed = false;
  bool closed = false;
  std::uint64_t order = 0;
  std::vector<std::filesystem::path> files;  // documents to reopen
  std::optional<std::filesystem::path> file;
  bool meetings = false;  // the Meetings workspace

  // The name when it is not blank, else the project folder's last component, else "Workspace".
  std::string label(const std::optional<std::filesystem::path>& project) const;
  // Worth showing as a real workspace: a project, a name, or a tab other than settings.
  bool is_present(const layout::Layout& layout,
                  const std::optional<std::filesystem::path>& project) const;

  bool operator==(const WorkspaceInfo&) const = default;
};

// A stored (inactive) workspace.
struct WorkspaceState {
  WorkspaceInfo info;
  layout::Layout layout;
  std::optional<std::filesystem::path> project;
  bool operator==(const WorkspaceState&) const = default;
};

// What a workspace picker offers.
struct Choice {
  std::uint64_t id = 0;
  std::optional<std::filesystem::path> project;
  std::string label;  // `WorkspaceInfo::label` with that project
  bool operator==(const Choice&) const = default;
};

// The active workspace and then the stored ones, leaving out closed workspaces and the Meetings
// workspace; the active one only when it is present or has a project.
std::vector<Choice> choices(const WorkspaceInfo& info, const layout::Layout& layout,
                            const std::optional<std::filesystem::path>& project,
                            std::span<const WorkspaceState> inactive);

// The root of `workspace.json`.
struct Workspace {
  WorkspaceInfo info;
  std::vector<WorkspaceState> inactive;
  layout::Layout layout = layout::Layout::initial();
  std::map<std::uint64_t, agent::SavedChat> agents;
  std::optional<std::filesystem::path> project;
  // Terminal tab id → the address of the runtime terminal its view is attached to.
  std::map<std::uint64_t, std::string> terminals;

  // Only in memory: the notice for chat histories that could not be read, and the transcripts
  // as they were read, for the store.
  std::optional<std::string> warning;
  Snapshot saved;

  // Reads and checks `workspace.json` and the transcripts in the data folder; the empty
  // workspace when there is no file. A file that fails the load is set aside first, and the
  // error names the kept copy.
  static Result<Workspace> load();
  static Result<Workspace> load(const std::filesystem::path& folder);

  // The checks of a freshly read file: workspace and pane ids, layouts, coordinator links.
  // Closes terminal tabs without a terminal record and raises the active `next_id` past every
  // id of every layout and every chat.
  Result<> validate();
};

// The transcripts of a chat as they stand, with `current` for its current session.
ChatTranscripts transcripts_of(const agent::SavedChat& chat, std::span<const agent::Item> current);
// Whether `saved` holds exactly those transcripts.
bool same_transcripts(const ChatTranscripts& saved, const agent::SavedChat& chat,
                      std::span<const agent::Item> current);

Result<> read(json::Value value, WorkspaceInfo& out);
Result<> read(json::Value value, WorkspaceState& out);
Result<> read(json::Value value, Workspace& out);
// A transcripts file: the four provider names as keys, none twice.
Result<ChatTranscripts> read_transcripts(std::string text);

void write(json::Writer& out, const WorkspaceInfo& info);
void write(json::Writer& out, const WorkspaceState& state);

}  // namespace quorvel::workspace
