#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "agent_records/provider.h"
#include "base/error.h"
#include "json/read.h"
#include "json/writer.h"

namespace quorvel {
class Stop;
}

namespace quorvel::agent {

// The code-index tool's state handed to a turn (`quorvelCodeIndex`); read from objects only.
struct CodeIndex {
  std::filesystem::path program;
  std::filesystem::path root;
  bool configured = false;
  bool operator==(const CodeIndex&) const = default;
};

Result<> read(json::Value value, CodeIndex& out);
void write(json::Writer& out, const CodeIndex& index);

// Finding, recognising and building the Mivok index (`CodeIndex::find`, `configured` and `build`;
// free functions here, as `configured` is also the record's field).
namespace code_index {

// The Mivok program on the merged search path, when it is a regular file there. Any thread.
std::optional<std::filesystem::path> program();

// The Mivok index of `folder` or of its nearest ancestor that has one ("mivok/.graph"), when the
// Mivok program is installed; `configured` is false. Reads files only. Any thread.
std::optional<CodeIndex> find(const std::filesystem::path& folder);

// Whether the agent's own settings already have a Mivok MCP server (for Claude: at the top or
// for `folder`). Unreadable settings count as none. Any thread.
bool configured(Provider provider, const std::filesystem::path& folder);

// Whether a Codex config.toml text has a Mivok server table that is not turned off. Read line by
// line, not as TOML.
bool codex_has_mivok(std::string_view config);

}  // namespace code_index
}  // namespace quorvel::agent
