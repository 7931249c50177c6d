#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent_records/context_usage.h"
#include "agent_records/item.h"
#include "agent_records/model.h"
#include "agent_records/provider.h"
#include "agent_records/saved_session.h"
#include "base/error.h"
#include "json/document.h"

namespace quorvel::log {

struct Places;
class File;

// A pull reads at most this much of the file, counted from `offset`.
inline constexpr std::uint64_t kPullLimit = 8 * 1024 * 1024;
// The transcript keeps about this many items; running background items are never dropped.
inline constexpr std::size_t kItemLimit = 2000;

// The incremental reader of one agent session's log, the JSON-lines file the agent's own program
// appends to while it works. Each pull reads only what was appended since the previous one.
// Owned by one connection thread and used only there.
class Log final {
 public:
  Log() = default;
  // A reader of the session's log and conversation; everything else starts empty.
  explicit Log(const agent::SavedSession& session);

  // Reads the complete lines appended since the last pull (at most kPullLimit bytes) and applies
  // each record. A line still being written is left for a later pull; a file that became shorter
  // than `offset`, or another file put in its place, is read again from its start. True when at
  // least one line parsed as JSON.
  Result<bool> pull(agent::Provider provider);
  // Pulls until the file's end as it stood when the last pull began; true as for `pull`. A log
  // read afresh is read only from as far back from its end as the transcript's items need (and
  // its first line), however long it is.
  Result<bool> read_to_end(agent::Provider provider);

  // Applies one record whose line starts at byte `line_start`. Never fails: records it does not
  // understand change nothing.
  void record(agent::Provider provider, json::Value value, std::uint64_t line_start);

  // Adds or replaces a completed transcript item; nothing when text and description are empty.
  void item(std::string_view id, std::string_view kind, std::string text, std::string description,
            std::optional<std::int64_t> time);
  // A tool's output for the item of the call `id`; answers a pending question of that call.
  void result(std::string_view id, std::string output);

  // Follows Antigravity's status record (null when there is none): switches to the conversation
  // it names, with a fresh reader, and takes the model, effort and context usage from it.
  void sync_antigravity(const json::Dynamic& status, std::span<const agent::Model> catalogue,
                        const Places& places);

  // The item with `id`, or null.
  agent::Item* find(std::string_view id);

  // Notes of lines that could not be read and were skipped, each reported once; the caller
  // takes them after a pull.
  std::vector<std::string> take_notices();

  std::optional<agent::ContextUsage> context_usage;
  std::vector<agent::Item> items;
  std::optional<std::filesystem::path> path;
  std::optional<std::string> thread_id;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  // {id, questions}: a question the agent asked through a tool and that is not answered yet.
  std::optional<json::Dynamic> pending_question;
  // Claude Code models that run with the long context window.
  std::set<std::string, std::less<>> long_context_models;
  // Background task or shell id to the id of the item that shows it.
  std::map<std::string, std::string, std::less<>> tasks;
  // Tool-call id of a stopping tool to the id of the task or shell it stops.
  std::map<std::string, std::string, std::less<>> stops;
  std::uint64_t offset = 0;
  bool working = false;

 private:
  void codex(json::Value value, std::uint64_t line_start);
  void claude(agent::Provider provider, json::Value value, std::uint64_t line_start);
  bool task_notification(json::Value value, std::optional<std::int64_t> time);
  void tool_result_effects(json::Value value, std::string_view tool_use_id,
                           std::optional<std::int64_t> time);
  void stop_result(json::Value value, json::Value block, std::string_view tool_use_id,
                   std::optional<std::int64_t> time);
  void antigravity(json::Value value, std::uint64_t line_start);

  Result<bool> pull_while_behind(agent::Provider provider);
  Result<bool> read_end(agent::Provider provider);
  Result<> pull_head(const File& file, agent::Provider provider);
  void reset();
  void trim();
  void reindex();
  std::optional<std::uint64_t> window_for(agent::Provider provider, json::Value usage) const;

  // Position of each item in `items`, by id.
  std::unordered_map<std::string, std::size_t> index_;
  // The file last read (device and inode): another file under the same path is read afresh.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> identity_;
  // A line longer than kPullLimit is being skipped: everything up to its line feed is dropped.
  bool skipping_ = false;
  // The last pull stopped at its limit before the end of the file.
  bool behind_ = false;
  std::vector<std::string> notices_;
};

// A JSON string itself; the string `text` members of an array's elements joined by line feeds;
// anything else the empty text.
std::string text_content(json::Value value);
// The trimmed text between the first "<name>" and the next "</name>"; none when either mark is
// missing or nothing but white space stands between them.
std::optional<std::string> tag(std::string_view text, std::string_view name);
// Claude Code's pasted-content wrappers replaced by their contents; none without a wrapper.
std::optional<std::string> unwrap_pasted(std::string_view text);
// The output of a local command ("<local-command-stdout>" or "-stderr" element), trimmed.
std::optional<std::string> local_command_output(std::string_view text);
// A slash command as typed, from Claude Code's "<command-name>" ... elements.
std::optional<std::string> command_text(std::string_view text);

// The context usage of a Claude Code log no agent is attached to, read to its end.
Result<std::optional<agent::ContextUsage>> saved_claude_usage(const std::filesystem::path& path);

}  // namespace quorvel::log
