/*
 * Locates a Mivok index on disk and tells whether an agent's own settings already name a Mivok
 * server. `find` walks from a folder towards the root, stops at the first marker and pairs it with
 * the result of `program`. `configured` picks the provider's settings file and hands its text to
 * the Codex line scanner or the Claude JSON check. Failures to find, read or parse come out as an
 * empty result or false, not as errors. Nothing is kept between calls.
 */
#include "agent_records/code_index.h"

#include <cstdlib>
#include <system_error>

#include "base/atomic_file.h"
#include "base/folders.h"
#include "base/utf8.h"
#include "environment/environment.h"
#include "json/document.h"

namespace quorvel::agent::code_index {

namespace fs = std::filesystem;

namespace {

// Trims white space as `utf8::trim` does, without decoding the whole line: the ends of a
// configuration line are nearly always ASCII.
std::string_view trimmed(std::string_view line) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t first = 0, last = line.size();
  while (first < last && space(line[first]))
    ++first;
  while (last > first && space(line[last - 1]))
    --last;
  line = line.substr(first, last - first);
  // After the ASCII pass, an end byte of 0x80 or more may belong to a multi-byte white space
  // character, which needs the decoding trim.
  if (!line.empty() && (static_cast<unsigned char>(line.front()) >= 0x80 ||
                        static_cast<unsigned char>(line.back()) >= 0x80)) {
    return utf8::trim(line);
  }
  return line;
}

// A case-sensitive search anywhere in the text: "/opt/mivok-mcp" matches, "Mivok" does not.
bool mentions_mivok(std::string_view text) {
  return text.find("mivok") != std::string_view::npos;
}

std::optional<std::string> read_text(const fs::path& file) {
  Result<std::optional<std::string>> read = read_if_exists(file);
  if (!read || !*read)
    return std::nullopt;
  return std::move(**read);
}

// Looks at two server lists: the one at the top of the settings, then the one under `projects` for
// this folder. Members of an unexpected type are passed over as if absent.
bool claude_has_mivok(const json::Dynamic& config, const fs::path& folder) {
  auto servers_mention = [](const json::Dynamic* servers) {
    if (!servers || !servers->is_object())
      return false;
    for (auto server = servers->begin(); server != servers->end(); ++server) {
      // The name alone is enough; otherwise the command or a string argument must mention it,
      // which catches a server started through a launcher, such as "npx" with "mivok" among its
      // args.
      if (mentions_mivok(server.key()))
        return true;
      const json::Dynamic& entry = server.value();
      if (!entry.is_object())
        continue;
      if (auto command = entry.find("command");
          command != entry.end() && command->is_string() &&
          mentions_mivok(command->get_ref<const std::string&>())) {
        return true;
      }
      if (auto args = entry.find("args"); args != entry.end() && args->is_array()) {
        for (const json::Dynamic& arg : *args) {
          if (arg.is_string() && mentions_mivok(arg.get_ref<const std::string&>()))
            return true;
        }
      }
    }
    return false;
  };
  if (!config.is_object())
    return false;
  auto member = [](const json::Dynamic& object, const std::string& key) -> const json::Dynamic* {
    if (!object.is_object())
      return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
  };
  if (servers_mention(member(config, "mcpServers")))
    return true;
  const json::Dynamic* projects = member(config, "projects");
  // The project key must equal the folder's path text exactly; an entry for a parent folder does
  // not count.
  const json::Dynamic* project = projects ? member(*projects, folder.string()) : nullptr;
  return project && servers_mention(member(*project, "mcpServers"));
}

}  // namespace

std::optional<fs::path> program() {
  Result<fs::path> found = environment::find_program("mivok");
  std::error_code error;
  if (!found || !fs::is_regular_file(*found, error))
    return std::nullopt;
  return *found;
}

std::optional<CodeIndex> find(const fs::path& folder) {
  std::error_code error;
  for (fs::path at = folder;; at = at.parent_path()) {
    if (fs::is_directory(at / "mivok" / ".graph", error)) {
      // The nearest marker decides; a missing program does not send the search further up.
      std::optional<fs::path> mivok = program();
      // `write` puts both paths into JSON text, so a path that is not UTF-8 gives no index.
      if (!mivok || !utf8::valid(mivok->native()) || !utf8::valid(at.native()))
        return std::nullopt;
      return CodeIndex{*mivok, at, false};
    }
    // The root is its own parent and a relative path ends up empty; without this test the loop
    // would not end.
    if (at == at.parent_path() || at.empty())
      return std::nullopt;
  }
}

bool codex_has_mivok(std::string_view config) {
  constexpr std::string_view kServer = "[mcp_servers.";
  bool any = false;
  // The table being read: a server table, and what its lines said.
  bool server = false, mivok = false, off = false;
  // A table is judged when it ends, not when "mivok" is seen, as `enabled = false` may follow the
  // command.
  auto leave = [&] {
    if (server && mivok && !off)
      any = true;
  };
  while (!config.empty() && !any) {
    const auto end = config.find('\n');
    const std::string_view line = trimmed(config.substr(0, end));
    config = end == std::string_view::npos ? std::string_view() : config.substr(end + 1);
    if (line.starts_with('[')) {
      leave();
      server = mivok = off = false;
      if (line.size() > kServer.size() && line.starts_with(kServer) && line.ends_with(']')) {
        // "[mcp_servers.mivok]" has 19 characters and the prefix 13, so the name is 19 - 13 - 1 =
        // 5 characters long.
        const std::string_view name = line.substr(kServer.size(), line.size() - kServer.size() - 1);
        // A dotted name is a sub-table of a server, not a server.
        if (name.find('.') == std::string_view::npos) {
          server = true;
          mivok = mentions_mivok(name);
        }
      }
      continue;
    }
    if (!server)
      continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos)
      continue;
    const std::string_view key = trimmed(line.substr(0, equals));
    const std::string_view value = trimmed(line.substr(equals + 1));
    if ((key == "command" || key == "args") && mentions_mivok(value))
      mivok = true;
    else if (key == "enabled" && value == "false")
      off = true;
  }
  // No header follows the last table, so it is judged here.
  leave();
  return any;
}

bool configured(Provider provider, const fs::path& folder) {
  const std::optional<fs::path> home = folders::home();
  switch (provider) {
    case Provider::Codex: {
      // A non-empty CODEX_HOME wins over the home folder, so it works even when `home` is empty.
      const char* codex_home = std::getenv("CODEX_HOME");
      fs::path file;
      if (codex_home && *codex_home)
        file = fs::path(codex_home) / "config.toml";
      else if (home)
        file = *home / ".codex" / "config.toml";
      else
        return false;
      const std::optional<std::string> text = read_text(file);
      return text && codex_has_mivok(*text);
    }
    case Provider::Claude: {
      if (!home)
        return false;
      const std::optional<std::string> text = read_text(*home / ".claude.json");
      if (!text)
        return false;
      // With exceptions turned off, broken JSON gives a discarded value, which counts as not
      // configured.
      const json::Dynamic config = json::Dynamic::parse(*text, nullptr, false);
      return !config.is_discarded() && claude_has_mivok(config, folder);
    }
    case Provider::Cursor:
    case Provider::Antigravity:
      return false;
  }
  return false;
}

}  // namespace quorvel::agent::code_index

namespace quorvel::agent {

Result<> read(json::Value value, CodeIndex& out) {
  // Clears what the caller passed in, so an absent `configured` reads as false.
  out = CodeIndex{};
  return json::ObjectReader("CodeIndex")
      .required("program", out.program)
      .required("root", out.root)
      .optional("configured", out.configured)
      .read_from(value);
}

void write(json::Writer& out, const CodeIndex& index) {
  out.begin_object();
  out.member("program", index.program);
  out.member("root", index.root);
  out.member("configured", index.configured);
  out.end_object();
}

}  // namespace quorvel::agent
