/*
 * Loads, changes and saves the JSON settings of agents. Reading, editing and writing are separate
 * steps: the two editing functions work on a value in memory and touch no file, so a caller can
 * stop at an error before anything is saved.
 */
#include "connectors/config.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/folders.h"

namespace quorvel::connectors {

namespace fs = std::filesystem;

// A missing file is a success with null, while unreadable or malformed text is an error. Callers
// rely on this difference to start a new file without overwriting a damaged one.
Result<json::Dynamic> read_config(const fs::path& path) {
  Result<std::optional<std::string>> read = read_if_exists(path);
  if (!read)
    return fail(fmt::format("Couldn’t read {}: {}", path.string(), read.error().chain().back()));
  if (!*read)
    return json::Dynamic();
  json::Dynamic value = json::Dynamic::parse(**read, nullptr, false);
  if (value.is_discarded())
    return fail(fmt::format("Couldn’t read {}. Fix it, then try again.", path.string()));
  return value;
}

Result<> write_json(const fs::path& path, const json::Dynamic& value) {
  auto failed = [&](std::string_view cause) {
    return fail(fmt::format("Couldn’t save {}: {}", path.string(), cause));
  };
  if (!path.has_parent_path())
    return failed("no folder");
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error)
    return failed(error.message());
  struct stat old {};
  // The mask drops the file type and keeps the permission bits: 0100644 becomes 0644. When stat
  // fails, the file is treated as new.
  const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0600;
  // Invalid UTF-8 in a string is written as the replacement character; the default handler would
  // throw.
  const std::string text =
      value.dump(2, ' ', false, json::Dynamic::error_handler_t::replace) + "\n";
  if (Result<> written = atomic_write(path, text, {.mode = mode, .exact_mode = true}); !written)
    return failed(written.error().text());
  return {};
}

Result<fs::path> grok_file() {
  std::optional<fs::path> home = folders::home();
  if (!home)
    return fail("Couldn’t find your home folder.");
  return *home / ".cursor" / "mcp.json";
}

Result<json::Dynamic> with_server(json::Dynamic value, const Connector& connector) {
  if (value.is_null())
    value = json::Dynamic::object();
  auto servers = value.is_object() ? value.find("mcpServers") : value.end();
  if (!value.is_object() || (servers != value.end() && !servers->is_object()))
    return fail("Grok Build’s MCP settings in ~/.cursor/mcp.json aren’t in the expected shape.");
  // The subscript adds a null member when `mcpServers` is missing, which then becomes an empty
  // object.
  json::Dynamic& table = value["mcpServers"];
  if (table.is_null())
    table = json::Dynamic::object();
  // Replaces the whole entry, so other members stored under this name are lost.
  table[connector.name] = json::Dynamic{{"url", connector.url}};
  return value;
}

json::Dynamic without_server(json::Dynamic value, std::string_view name) {
  if (!value.is_object())
    return value;
  auto servers = value.find("mcpServers");
  if (servers == value.end() || !servers->is_object() || !servers->contains(std::string(name)))
    return value;
  const json::Dynamic& old = *servers;
  json::Dynamic kept = json::Dynamic::object();
  // The check above guarantees at least one member, so stepping back from the end is valid.
  const auto last = std::prev(old.end());
  // Removing b from a, b, c, d gives a, d, c: d is written in b's place and skipped at its own.
  // Removing d just leaves a, b, c. `old` refers to the table itself, so the result is built apart
  // and assigned after the loop.
  for (auto member = old.begin(); member != old.end(); ++member) {
    if (member.key() == name) {
      if (member != last)
        kept[last.key()] = last.value();
    } else if (member != last || last.key() == name) {
      kept[member.key()] = member.value();
    }
  }
  *servers = std::move(kept);
  return value;
}

}  // namespace quorvel::connectors
