#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "agent_records/code_index.h"
#include "agent_records/item.h"
#include "agent_records/provider.h"
#include "agent_records/saved_chat.h"
#include "app/chat/chat.h"
#include "base/error.h"
#include "base/stop.h"
#include "session_guidance/session_guidance.h"
#include "workspace_context/workspace_context.h"

// Preparing an agent session before it connects and before each turn: the guidance with its
// workspace and code-index notes, the files of the session folder, and the text a skill command
// becomes. The functions here take the chat records they need, so tests drive them without a
// window; the root view's methods look the chats up and call them.
namespace quorvel::app::chat {

inline constexpr std::string_view kAgentClosed = "Agent was closed";
extern const std::string_view kCodeIndexNote;

// The code-index tool as the preparation sees it; tests replace it.
struct CodeIndexer {
  // The index of a folder or its nearest ancestor, when there is one and the tool is installed.
  std::function<std::optional<agent::CodeIndex>(const std::filesystem::path&)> find;
  // Whether the provider's own program has the tool's server configured for the folder.
  std::function<bool(agent::Provider, const std::filesystem::path&)> configured;
  // The tool's program resolves to an existing file.
  std::function<bool()> installed;
  // Builds the folder's index; blocks until done or until the stop is requested. Run on a thread
  // of its own, its result dropped.
  std::function<void(const std::filesystem::path&, const Stop&)> build;

  static CodeIndexer real();
};

// What a preparation leaves on the live chat.
struct Prepared {
  session_guidance::Guidance guidance;
  std::optional<agent::CodeIndex> code_index;
};

// One chat to prepare, looked up by the caller.
struct SessionInput {
  std::uint64_t id = 0;
  const agent::SavedChat* chat = nullptr;
  // The chat's current items (for the hand-off note).
  std::span<const agent::Item> items;
  // The id of the workspace whose layout holds the chat's tab.
  std::optional<std::uint64_t> workspace;
  // The text of `context.md`.
  std::string context;
  // The settings switch of the code index.
  bool mivok = true;
};

// The chat may use the code index: not Grok Build, and Antigravity only when it may write.
bool code_index_eligible(bool mivok, const agent::SavedChat& chat);

// The session preparation with the folders whose index build was started in this run (only
// added to, so a folder is built at most once per run). Main thread only.
class SessionPrep {
 public:
  explicit SessionPrep(CodeIndexer indexer = CodeIndexer::real());

  // Computes the guidance, writes the session folder and may start an index build.
  Result<Prepared> prepare(const SessionInput& input);

  const std::set<std::filesystem::path>& building() const { return building_; }
  CodeIndexer& indexer() { return indexer_; }

 private:
  CodeIndexer indexer_;
  std::set<std::filesystem::path> building_;
};

// The text to send for a composer text: the text itself, or what makes the agent run the skill
// it names. `chat` is the looked-up record (none: "Agent was closed").
Result<std::string> fen_prompt(const agent::SavedChat* chat, std::string_view text);
// The `context.md` text of a chat; `parent` is a worker's coordinator, when found.
std::string session_context(std::uint64_t id, const agent::SavedChat& chat,
                            const agent::SavedChat* parent);
// The roster row of a chat; none for finished and archived agents.
std::optional<workspace_context::Member> roster_member(std::uint64_t id,
                                                       const agent::SavedChat& chat,
                                                       std::span<const agent::Item> items,
                                                       const AgentDetails& details,
                                                       const agent::SavedChat* parent);

}  // namespace quorvel::app::chat
