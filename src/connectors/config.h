#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "connectors/connector.h"
#include "json/document.h"

// The agents' configuration files that are read or edited directly: member order is kept, and a
// file that cannot be parsed is never rewritten.
namespace quorvel::connectors {

// The file's JSON; null when it does not exist. Any thread.
Result<json::Dynamic> read_config(const std::filesystem::path& path);

// Replaces the file with the value, pretty (two spaces, a final newline), through a temporary
// file that gets the old file's permission bits (0600 for a new one); missing folders are made.
// Any thread.
Result<> write_json(const std::filesystem::path& path, const json::Dynamic& value);

// Grok Build's "~/.cursor/mcp.json"; fails when the home folder is unknown. Any thread.
Result<std::filesystem::path> grok_file();

// The Grok Build configuration with the connector's server set in `mcpServers` (in its place
// when there, else at the end); a null value starts empty. Fails when the value or its
// `mcpServers` is not an object.
Result<json::Dynamic> with_server(json::Dynamic value, const Connector& connector);

// The Grok Build configuration without the server `name`: the last server takes its place, the
// others keep theirs. Any other shape comes back as it was.
json::Dynamic without_server(json::Dynamic value, std::string_view name);

}  // namespace quorvel::connectors
