#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

// The Markdown files that agents of one workspace read about each other: `roster.md` and the
// finished-work notes under `memory/` with their `index.md`. They are evidence written by the
// application, never instructions, and quote user and agent text as data.

namespace quorvel::workspace_context {

// One roster row.
struct Member {
  std::uint64_t id = 0;  // the chat id
  std::string agent;
  std::string role;
  std::string provider;
  std::string status;  // the chat's status label, shown as it is
  std::optional<std::filesystem::path> project;
  std::string request;  // the latest request
};

// One finished task or chat.
struct Entry {
  std::string title;
  std::optional<std::int64_t> finished;  // seconds since 1970-01-01 UTC
  std::string status;
  std::string agent;
  std::optional<std::filesystem::path> project;
  std::vector<std::string> changed_files;
  std::vector<std::string> checks;
  std::string request;
  std::string outcome;
};

// The workspace's folder: the data folder, "workspaces", the id in decimal. Any thread.
Result<std::filesystem::path> folder(std::uint64_t workspace_id);

// The paragraph that points an agent at the files.
std::string note(std::uint64_t chat_id, const std::filesystem::path& folder);
// The text of `roster.md`; `label` is the workspace's label.
std::string roster(std::string_view label, std::span<const Member> members);
// The text of one note.
std::string entry(const Entry& entry);

// Texts this run has written, by path. Owned by the caller for the whole run.
using Written = std::map<std::filesystem::path, std::string>;

// Writes each file whose text differs from what this run last wrote (and from the disk), then
// rebuilds the index of every memory folder that got a new note, and once per run every
// existing index. Stops at the first failure. Main thread.
Result<> sync(std::span<const std::pair<std::filesystem::path, std::string>> files,
              Written& written);

// White-space runs made single spaces, ends trimmed, cut to `limit` characters with "…".
std::string clip(std::string_view text, std::size_t limit);
// A Markdown quotation ("> " lines) of the text cut to `limit` characters, control characters
// dropped; "> (none)" for no text.
std::string quoted(std::string_view text, std::size_t limit);

}  // namespace quorvel::workspace_context
