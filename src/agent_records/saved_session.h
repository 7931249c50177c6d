#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent_records/code_index.h"
#include "agent_records/context_usage.h"
#include "agent_records/item.h"
#include "agent_records/model.h"
#include "agent_records/permissions.h"
#include "base/error.h"
#include "json/read.h"
#include "json/writer.h"

namespace quorvel::agent {

// One agent session of a chat: the conversation with one provider's agent. Members are in
// declaration order, which is the written order and that of the positional form.
struct SavedSession {
  bool fennow_read_only = false;
  bool fennow_research = false;
  bool fennow_worker = false;
  std::optional<std::string> thread_id;
  std::optional<std::string> terminal;
  std::optional<std::filesystem::path> log;
  std::optional<std::filesystem::path> cwd;
  std::string model;
  std::string effort;
  std::string draft;
  std::optional<std::string> dismissed_suggestion;
  std::vector<std::filesystem::path> draft_images;
  std::optional<std::string> pending_user_id;
  std::vector<std::string> pending_steers;
  // The transcript items. Saved in the chat's transcript file, never in the session; read here
  // from older files that kept them inline.
  std::vector<Item> transcript;
  std::string title;
  bool fast = false;
  std::string context;
  std::optional<ContextUsage> context_usage;
  Permissions permissions = Permissions::Ask;
  std::optional<std::filesystem::path> artifacts;

  // Kept in memory only.
  // The selected model offers fast mode.
  bool fast_available = false;
  std::optional<CodeIndex> code_index;

  // No terminal, thread, transcript items or pending user messages yet.
  bool fresh() const;
  // Makes model, effort, fast mode and context valid for the provider's catalogue, first
  // unpacking a Grok Build id with options ("model[context=1m,fast=true]").
  void select_model(std::span<const Model> catalogue);
  // Sets the Codex turn parameters that enforce the permission mode. Fails, leaving `params`
  // as it was, when a folder to be made writable is not valid UTF-8.
  Result<> turn_options(json::Dynamic& params) const;
  // The model id with options that Grok Build takes.
  std::string grok_model() const;

  bool operator==(const SavedSession&) const = default;
};

// A session object, or the positional form (an array of the values in declared order).
Result<> read(json::Value value, SavedSession& out);
// The session from members of another object (a chat's flattened current session); members
// with other keys are left alone. `owner` is the object they came from.
Result<> read_session(std::span<const json::Member> members, json::Value owner, SavedSession& out);

// The session as an object, every key but `transcript`.
void write(json::Writer& out, const SavedSession& session);
// The same keys into an object the caller has opened.
void write_members(json::Writer& out, const SavedSession& session);

}  // namespace quorvel::agent
