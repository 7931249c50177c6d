/*
 * Checks, adds and removes a connector in one of four agents, by running the agent's own program
 * or by working on its JSON settings directly. The public calls look up the installed program and
 * build a short-lived Agent, whose methods switch on the provider. The status steers the rest:
 * connecting adds only what is missing and signs in only where the status asks for it, and
 * removing leaves a server at another address alone. Nothing is cached between calls, so the next
 * check sees what the user changed in the meantime.
 */
#include "connectors/agents.h"

#include <fmt/format.h>

#include "base/folders.h"
#include "base/utf8.h"
#include "connectors/config.h"
#include "environment/environment.h"

namespace quorvel::connectors {

namespace fs = std::filesystem;
using agent::Provider;

namespace {

// Addresses match when they differ only in trailing slashes.
bool same_address(std::string_view a, std::string_view b) {
  // All trailing slashes go, on both sides, so "host/mcp" equals "host/mcp//". Nothing else is
  // evened out: a different letter case counts as another address, which the callers report as a
  // conflict.
  while (a.ends_with('/'))
    a.remove_suffix(1);
  while (b.ends_with('/'))
    b.remove_suffix(1);
  return a == b;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The server entry `name` of a configuration's `mcpServers`; none when absent or null.
const json::Dynamic* server_entry(const json::Dynamic& config, const std::string& name) {
  // The result points into `config`, which must outlive it. Each level is tested for being an
  // object before it is searched, so the null value of a missing file yields no entry.
  if (!config.is_object())
    return nullptr;
  auto servers = config.find("mcpServers");
  if (servers == config.end() || !servers->is_object())
    return nullptr;
  auto entry = servers->find(name);
  if (entry == servers->end() || entry->is_null())
    return nullptr;
  return &*entry;
}

// The trimmed rest of the first line whose trimmed text starts with `key`.
std::optional<std::string_view> field_line(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    // Without a further newline `end` is npos and the whole remainder is taken, so an unfinished
    // last line is searched too.
    std::string_view line = utf8::trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // With the key "URL:", the line "  URL: abc" gives "abc". The result is a view into `text`,
    // and the key must match in letter case.
    if (line.starts_with(key))
      return utf8::trim(line.substr(key.size()));
  }
  return std::nullopt;
}

bool letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// One agent's program with the conditions for running it. `cancel` and `limits` are held by
// reference, so an instance must not outlive the call that made it.
class Agent final {
 public:
  Agent(Provider provider, fs::path program, const Flag& cancel, const Limits& limits)
      : provider_(provider), program_(std::move(program)), cancel_(cancel), limits_(limits) {}

  // The limit holds for one run, not for a whole operation: a check, an add and a second check may
  // each use it up.
  Result<Ran> answer(std::vector<std::string> arguments) const {
    return run(command(program_, std::move(arguments)), limits_.answer, cancel_);
  }
  Result<Ran> wait_for_user(std::vector<std::string> arguments) const {
    return run(command(program_, std::move(arguments)), limits_.sign_in, cancel_);
  }

  Status status(const Connector& connector) const {
    switch (provider_) {
      case Provider::Codex:
        return codex(connector);
      case Provider::Cursor:
        return grok(connector);
      case Provider::Claude:
        return claude(connector);
      case Provider::Antigravity:
        return antigravity(connector);
    }
    return Status::failed("Unknown agent");
  }

  Result<> add(const Connector& connector) const {
    const std::string& name = connector.name;
    const std::string& url = connector.url;
    // A placeholder that the cases running a program overwrite; the Cursor case returns on its
    // own.
    Result<Ran> ran = fail("");
    switch (provider_) {
      case Provider::Codex:
        // Takes the longer limit, because this add can include the sign-in in the browser.
        ran = wait_for_user({"mcp", "add", name, "--url", url});
        break;
      case Provider::Claude:
        ran = answer({"mcp", "add", "--scope", "user", "--transport", "http", name, url});
        break;
      case Provider::Antigravity:
        ran = answer({"mcp", "add", "--type", "http", name, url});
        break;
      case Provider::Cursor:
        // No program runs here: the entry goes straight into the settings file.
        return edit_grok(
            [&](json::Dynamic config) { return with_server(std::move(config), connector); });
    }
    return expect(ran);
  }

  // Reached only after a status of NeedsSignIn, which antigravity() does not return.
  Result<> sign_in(const Connector& connector) const {
    return expect(wait_for_user({"mcp", "login", connector.name}));
  }

  Result<> take_out(const Connector& connector) const {
    const std::string& name = connector.name;
    switch (provider_) {
      // The logout comes first, while the agent still knows the server by this name. Its result is
      // ignored so that a connector that was never signed in can still be removed.
      case Provider::Codex:
        (void)answer({"mcp", "logout", name});
        return expect(answer({"mcp", "remove", name}));
      case Provider::Claude:
        (void)answer({"mcp", "logout", name});
        return expect(answer({"mcp", "remove", name, "--scope", "user"}));
      case Provider::Antigravity:
        return expect(answer({"mcp", "remove", name}));
      case Provider::Cursor:
        // The return type is spelled out because without_server gives a plain value, while
        // edit_grok tests a Result.
        return edit_grok([&](json::Dynamic config) -> Result<json::Dynamic> {
          return without_server(std::move(config), name);
        });
    }
    return {};
  }

 private:
  // Reads the file, passes its value through `edit` and writes what comes back. An error in
  // reading or editing returns before the write, so the file then stays untouched.
  template <typename Edit>
  static Result<> edit_grok(Edit edit) {
    Result<fs::path> file = grok_file();
    if (!file)
      return std::unexpected(std::move(file.error()));
    Result<json::Dynamic> config = read_config(*file);
    if (!config)
      return std::unexpected(std::move(config.error()));
    Result<json::Dynamic> edited = edit(std::move(*config));
    if (!edited)
      return std::unexpected(std::move(edited.error()));
    return write_json(*file, *edited);
  }

  // Finds the connector in the JSON list of all servers. The address is compared before the other
  // fields, so a foreign server of the same name is a conflict even when it is turned off or
  // signed out.
  Status codex(const Connector& connector) const {
    Result<Ran> ran = answer({"mcp", "list", "--json"});
    if (!ran)
      return Status::failed(ran.error().text());
    if (!ran->success)
      return Status::failed(summary(ran->text));
    // The last argument turns exceptions off: text that is not JSON comes back as a discarded
    // value.
    const json::Dynamic list = json::Dynamic::parse(ran->text, nullptr, false);
    if (list.is_discarded() || !list.is_array())
      return Status::failed("Codex’s answer couldn’t be read.");
    for (const json::Dynamic& server : list) {
      // The object test must come first, since value() throws on other types. A missing name
      // becomes null, which equals no string, so that server is skipped.
      if (!server.is_object() || server.value("name", json::Dynamic()) != connector.name)
        continue;
      const json::Dynamic* url = nullptr;
      if (auto transport = server.find("transport");
          transport != server.end() && transport->is_object()) {
        if (auto at = transport->find("url"); at != transport->end() && at->is_string())
          url = &*at;
      }
      // A server without a text address under `transport` is taken for one that is started by a
      // command.
      if (!url)
        return Status::conflict("a local command");
      if (!same_address(url->get_ref<const std::string&>(), connector.url))
        return Status::conflict(url->get<std::string>());
      if (server.value("enabled", json::Dynamic()) == false)
        return Status::failed("Turned off in Codex’s settings.");
      if (server.value("auth_status", json::Dynamic()) == "not_logged_in")
        return {Status::Kind::NeedsSignIn, {}};
      return {Status::Kind::Connected, {}};
    }
    return {Status::Kind::NotAdded, {}};
  }

  // The file settles whether the server is there and is this connector; only then does the program
  // run, to learn whether the server answers.
  Status grok(const Connector& connector) const {
    Result<fs::path> file = grok_file();
    if (!file)
      return Status::failed(file.error().text());
    Result<json::Dynamic> config = read_config(*file);
    if (!config)
      return Status::failed(config.error().text());
    const json::Dynamic* entry = server_entry(*config, connector.name);
    if (!entry)
      return {Status::Kind::NotAdded, {}};
    const json::Dynamic* url = nullptr;
    if (entry->is_object()) {
      if (auto at = entry->find("url"); at != entry->end() && at->is_string())
        url = &*at;
    }
    if (!url)
      return Status::conflict("a local command");
    if (!same_address(url->get_ref<const std::string&>(), connector.url))
      return Status::conflict(url->get<std::string>());
    // Listing the tools needs a working connection, so its success stands for Connected, and a
    // missing sign-in is recognised by the wording of the output.
    Result<Ran> ran = answer({"mcp", "list-tools", connector.name});
    if (!ran)
      return Status::failed(ran.error().text());
    if (ran->success)
      return {Status::Kind::Connected, {}};
    if (contains(ran->text, "requires authentication"))
      return {Status::Kind::NeedsSignIn, {}};
    return Status::failed(summary(ran->text));
  }

  // Reads the program's plain text output, so the result depends on its exact wording and letter
  // case.
  Status claude(const Connector& connector) const {
    Result<Ran> ran = answer({"mcp", "get", connector.name});
    if (!ran)
      return Status::failed(ran.error().text());
    if (!ran->success) {
      // An unknown name also ends the program without success, so this text is what tells a
      // missing server from a real failure.
      if (contains(ran->text, "No MCP server named"))
        return {Status::Kind::NotAdded, {}};
      return Status::failed(summary(ran->text));
    }
    std::optional<std::string_view> url = field_line(ran->text, "URL:");
    if (!url)
      return Status::conflict("a local command");
    if (!same_address(*url, connector.url))
      return Status::conflict(std::string(*url));
    std::optional<std::string_view> state = field_line(ran->text, "Status:");
    if (!state)
      return Status::failed(summary(ran->text));
    if (contains(*state, "Connected"))
      return {Status::Kind::Connected, {}};
    if (contains(*state, "Needs authentication"))
      return {Status::Kind::NeedsSignIn, {}};
    // Strips a leading symbol byte by byte: "✗ Failed to connect" becomes "Failed to connect".
    // Bytes of a multi-byte character are never ASCII letters or digits, so it goes completely.
    std::string_view rest = *state;
    while (!rest.empty() && !letter_or_digit(rest.front()))
      rest.remove_prefix(1);
    return Status::failed(std::string(rest));
  }

  // Judges by the settings file alone and runs no program. Whether the server answers or needs a
  // sign-in stays unknown, so Configured is the best result.
  static Status antigravity(const Connector& connector) {
    std::optional<fs::path> home = folders::home();
    if (!home)
      return Status::failed("Could not locate Antigravity settings");
    Result<json::Dynamic> config = read_config(*home / ".gemini" / "config" / "mcp_config.json");
    if (!config)
      return Status::failed(config.error().text());
    const json::Dynamic* entry = server_entry(*config, connector.name);
    if (!entry)
      return {Status::Kind::NotAdded, {}};
    if (entry->is_object()) {
      auto url = entry->find("serverUrl");
      if (url != entry->end() && url->is_string() &&
          same_address(url->get_ref<const std::string&>(), connector.url)) {
        return {Status::Kind::Configured, {}};
      }
    }
    return Status::conflict("a different configuration");
  }

  Provider provider_;
  fs::path program_;
  const Flag& cancel_;
  const Limits& limits_;
};

Result<> not_installed() {
  return fail("It isn’t installed on this computer.");
}

}  // namespace

Status status(Provider provider, const Connector& connector, const Flag& cancel,
              const Limits& limits) {
  std::optional<fs::path> program = installed(provider);
  if (!program)
    return {Status::Kind::NotInstalled, {}};
  return Agent(provider, *program, cancel, limits).status(connector);
}

// The status is taken twice: first to decide whether to add, then to see whether a sign-in is
// still due. For example, NotAdded leads to the add, and a second status of NeedsSignIn leads to
// the sign-in, while Connected ends the call because the add already signed in.
Result<> connect(Provider provider, const Connector& connector, const Flag& cancel,
                 const Limits& limits) {
  std::optional<fs::path> program = installed(provider);
  if (!program)
    return not_installed();
  const Agent agent(provider, *program, cancel, limits);
  const Status before = agent.status(connector);
  switch (before.kind) {
    case Status::Kind::Failed:
      return fail(before.text);
    case Status::Kind::Conflict:
      return fail(fmt::format("{} already has a server named {}.", agent::display_name(provider),
                              connector.name));
    case Status::Kind::NotAdded:
      if (Result<> added = agent.add(connector); !added)
        return added;
      break;
    case Status::Kind::NotInstalled:
      return not_installed();
    case Status::Kind::Configured:
    case Status::Kind::NeedsSignIn:
    case Status::Kind::Connected:
      break;
  }
  // A server added by now stays added; only the second check and the sign-in are left out.
  if (cancel.load())
    return {};
  // Any kind other than NeedsSignIn ends in success here.
  if (agent.status(connector).kind == Status::Kind::NeedsSignIn)
    return agent.sign_in(connector);
  return {};
}

Result<> remove(Provider provider, const Connector& connector, const Flag& cancel,
                const Limits& limits) {
  const Status found = status(provider, connector, cancel, limits);
  switch (found.kind) {
    // With nothing of this connector in the agent, removal counts as done.
    case Status::Kind::NotInstalled:
    case Status::Kind::NotAdded:
    case Status::Kind::Conflict:
      return {};
    case Status::Kind::Failed:
      // This provider's status comes from its file alone, so a failure means that the settings
      // could not be read. For the others it may only mean that the server does not answer, which
      // must not prevent its removal.
      if (provider == Provider::Antigravity)
        return fail(found.text);
      break;
    case Status::Kind::Configured:
    case Status::Kind::NeedsSignIn:
    case Status::Kind::Connected:
      break;
  }
  // Looked up again because the status carries no path, and the program may have gone since the
  // check.
  std::optional<fs::path> program = installed(provider);
  if (!program)
    return not_installed();
  return Agent(provider, *program, cancel, limits).take_out(connector);
}

}  // namespace quorvel::connectors
