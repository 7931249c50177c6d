#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent_records/item.h"
#include "agent_records/orchestration.h"
#include "agent_records/provider.h"
#include "agent_records/saved_session.h"
#include "base/error.h"
#include "json/read.h"
#include "json/writer.h"

// The records a chat saves (this folder) sit below the agents' connections, so that the session
// log readers, the guidance and the workspace file read them without reaching up into the
// drivers. They keep the namespaces the protocol and the stored files know them by:
// `quorvel::agent`, and `quorvel::orchestration` for the plan a coordinator and its workers keep.
namespace quorvel::agent {

// One provider switch of a chat; `at` is in seconds since the Unix epoch.
struct Switch {
  Provider from = Provider::Codex;
  Provider to = Provider::Codex;
  // The last transcript item of the session that was left.
  std::optional<std::string> last;
  std::int64_t at = 0;
  bool operator==(const Switch&) const = default;
};

// What a chat's transcript file holds: each session's items under its provider.
using Transcripts = std::map<Provider, std::vector<Item>>;

// The saved part of one agent chat. Its current session is written flat into the chat object;
// sessions of the other providers are parked in `conversations`.
struct SavedChat {
  std::optional<std::int64_t> attention_since;
  std::optional<std::uint64_t> command_terminal;
  std::optional<std::uint64_t> run_terminal;
  std::vector<std::string> pending_outputs;
  bool fennow = false;
  // The chat coordinates workers, or works for a coordinator.
  std::optional<orchestration::Orchestrator> orchestrator;
  std::optional<orchestration::Worker> worker;
  Provider provider = Provider::Codex;
  bool archived = false;
  bool closed = false;
  // Seconds since the Unix epoch.
  std::optional<std::int64_t> done_at;
  // Archived, closed or done: read-only, its agent not to be started again.
  bool retired() const { return archived || closed || done_at.has_value(); }
  std::string name;
  std::optional<std::filesystem::path> meeting;
  SavedSession session;
  std::map<Provider, SavedSession> conversations;
  std::vector<Switch> switches;

  // Makes `to`'s session current (a new one when none is parked) and parks the current one.
  // (`switch` itself is a keyword.)
  void switch_to(Provider to);
  // Brings the current session's Fennow role flags up to date; an orchestrator becomes
  // read-only.
  void update_fennow_permissions();

  // Takes each session's items from the transcript file. A session for which the file holds no
  // items keeps those read inline from an older workspace file; answers whether any did, so the
  // caller writes the transcript file before the inline copy is dropped.
  bool adopt_transcripts(Transcripts file);

  bool operator==(const SavedChat&) const = default;
};

Result<> read(json::Value value, Switch& out);
Result<> read(json::Value value, SavedChat& out);
void write(json::Writer& out, const Switch& entry);
void write(json::Writer& out, const SavedChat& chat);
// The transcript file's object: the items of every session of the chat under its provider, in
// provider order. Read it back as Transcripts.
void write_transcripts(json::Writer& out, const SavedChat& chat);

}  // namespace quorvel::agent
