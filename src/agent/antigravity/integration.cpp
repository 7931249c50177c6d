/*
 * Sets up a run of the Antigravity CLI and later tells what it is doing. args builds the arguments
 * with the settings as inline JSON; prepare, given the full command with the program in front,
 * merges in the user's own permissions and writes the session's files. bind puts the helper, a
 * launch id and a status file path into the terminal's environment and labels. Once it runs, state
 * judges the screen first and falls back to the status file, which status accepts only when its
 * launch id matches the label.
 */
#include "agent/antigravity/integration.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "agent/cli/adapter.h"
#include "base/atomic_file.h"
#include "base/folders.h"
#include "base/utf8.h"
#include "json/read.h"
#include "log/text.h"
#include "orchestration/skills.h"
#include "session_guidance/session_guidance.h"
#include "workspace/folder.h"

namespace quorvel::agent::antigravity {

namespace fs = std::filesystem;
using json::Dynamic;

namespace {

// The variable is expanded when the status line runs, with the value bind put in the environment;
// the quotes keep a path with spaces whole.
constexpr std::string_view kHelperCommand = "\"$QUORVEL_AGY_HELPER\" --antigravity-status";

// The parts of the user's settings that prepare carries into the session. Permissions default to
// an empty object so that rules can be added even when the user has none.
struct UserSettings {
  Dynamic permissions = Dynamic::object();
  std::optional<std::string> tool_permission;
};

Result<> read(json::Value value, UserSettings& out) {
  return json::ObjectReader("UserSettings")
      .optional_with("permissions",
                     [&out](json::Value v) -> Result<> {
                       if (!v.is_object())
                         return fail(v.error(json::invalid_type(v, "a map")));
                       out.permissions = v.to_dynamic();
                       return {};
                     })
      .optional("toolPermission", out.tool_permission)
      .read_from(value);
}

Result<UserSettings> user_settings(const fs::path& home) {
  const fs::path file = home / ".gemini/antigravity-cli/settings.json";
  std::ifstream in(file, std::ios::binary);
  UserSettings settings;
  if (!in) {
    // No file means the user has set nothing. Any other error has to fail, or the user's deny
    // rules would silently be left out.
    if (errno == ENOENT)
      return settings;
    return fail(Error::from_errno(errno, "Could not read " + file.string()));
  }
  std::ostringstream content;
  content << in.rdbuf();
  auto document = json::Document::parse(content.str());
  if (!document)
    return fail(document.error().context("Could not read Antigravity permissions"));
  if (auto done = read(document->root(), settings); !done)
    return fail(done.error().context("Could not read Antigravity permissions"));
  return settings;
}

// Splits the screen into lines without their line ends. Trailing whitespace goes first, so the
// last element is the last line with text: "a\r\nb\n\n" gives "a" and "b". A blank screen gives
// one empty line, never an empty list, so back() on the result is valid.
std::vector<std::string> lines_of(std::string_view screen) {
  std::vector<std::string> lines;
  std::string_view rest = screen;
  while (!rest.empty() && utf8::is_whitespace(static_cast<unsigned char>(rest.back())))
    rest.remove_suffix(1);
  std::size_t start = 0;
  while (start <= rest.size()) {
    const std::size_t end = rest.find('\n', start);
    std::string_view line = rest.substr(start, end == std::string_view::npos ? end : end - start);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  return lines;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Follows symlinks to the real path and fails if the path doesn't exist.
Result<fs::path> resolved(const fs::path& path) {
  std::error_code ec;
  fs::path found = fs::canonical(path, ec);
  if (ec)
    return fail(Error::from_code(ec, "Could not resolve " + path.string()));
  return found;
}

}  // namespace

std::vector<std::string> args(const SavedSession& session, Permissions mode) {
  Dynamic settings = Dynamic::object();
  settings["agentMode"] = mode == Permissions::AcceptEdits ? "accept-edits"
                          : mode == Permissions::Plan      ? "plan"
                                                           : "";
  settings["colorScheme"] = "terminal";
  settings["statusLine"] = {
      {"type", "command"}, {"command", kHelperCommand}, {"stack_with_default", true}};
  // These two modes carry the same deny rules and differ only in agentMode. prepare later adds the
  // rules to the user's own.
  if (mode == Permissions::ReadOnly || mode == Permissions::Plan) {
    settings["permissions"] = {
        {"deny", {"write_file(*)", "command(*)", "unsandboxed(*)", "mcp(*)", "execute_url(*)"}}};
  }
  std::vector<std::string> out{"--settings", settings.dump()};
  if (!session.model.empty()) {
    out.push_back("--model");
    // The effort is part of the model name: "m" with effort "high" becomes "m-high".
    out.push_back(session.effort.empty() ? session.model : session.model + "-" + session.effort);
  }
  if (session.thread_id) {
    out.push_back("--conversation");
    out.push_back(*session.thread_id);
  }
  return out;
}

// Appends a rule unless the list already has it, creating a missing list. A list that isn't an
// array is an error rather than being overwritten, since that would lose what the user wrote.
Result<> add_rule(Dynamic& lists, std::string_view list, std::string_view rule) {
  const std::string name(list);
  if (!lists.contains(name))
    lists[name] = Dynamic::array();
  Dynamic& rules = lists[name];
  if (!rules.is_array())
    return fail("Invalid Antigravity permission list");
  for (const auto& present : rules)
    if (present.is_string() && present.get<std::string>() == rule)
      return {};
  rules.push_back(std::string(rule));
  return {};
}

Result<> prepare(const SavedSession& session, const std::optional<SessionFiles>& guidance,
                 const std::optional<Dynamic>& mivok, std::vector<std::string>& command) {
  const auto home = folders::home();
  if (!home)
    return fail("Could not locate Antigravity settings");
  auto user = user_settings(*home);
  if (!user)
    return fail(user.error());
  // args puts the JSON second, so with the program in front it sits at index 2.
  if (command.size() < 3)
    return fail("Could not read the Antigravity settings");
  // With exceptions turned off, a parse error comes back as a discarded value.
  Dynamic settings = Dynamic::parse(command[2], nullptr, false);
  if (settings.is_discarded() || !settings.is_object())
    return fail("Could not read the Antigravity settings");
  // Only the user's "strict" is kept; a missing value or any other becomes "request-review".
  settings["toolPermission"] = user->tool_permission == "strict" ? "strict" : "request-review";

  // The merge starts from the user's lists and adds the mode's deny rules to them. It has to
  // happen before the assignment further down, which replaces the permissions in settings as a
  // whole.
  Dynamic& lists = user->permissions;
  if (const auto own = settings.find("permissions"); own != settings.end()) {
    if (const auto deny = own->find("deny"); deny != own->end() && deny->is_array()) {
      for (const auto& rule : *deny)
        if (rule.is_string())
          if (auto added = add_rule(lists, "deny", rule.get<std::string>()); !added)
            return added;
    }
  }

  if (guidance) {
    const fs::path folder = guidance->folder / "antigravity";
    if (auto written = session_guidance::write(folder / "AGENTS.md", guidance->text); !written)
      return written;
    auto session_folder = resolved(guidance->folder);
    if (!session_folder)
      return fail(session_folder.error());
    // Lets the agent read the files of its own session folder without asking.
    if (auto added = add_rule(lists, "allow", "read_file(" + session_folder->string() + ")");
        !added)
      return added;
    Dynamic entries = Dynamic::array();
    const auto roots = orchestration::skill_roots(session.cwd);
    for (const auto& skill : orchestration::SKILLS) {
      // The roots are tried in order and the first with a SKILL.md wins; the break keeps a skill
      // found in several roots from being listed twice.
      for (const auto& root : roots) {
        std::error_code ec;
        if (!fs::is_regular_file(root / skill.id / "SKILL.md", ec))
          continue;
        // The resolved path goes into both the rule and the entry, so a skill behind a symlink has
        // the same name in both.
        auto found = resolved(root / skill.id);
        if (!found)
          return fail(found.error());
        if (auto added = add_rule(lists, "allow", "read_file(" + found->string() + ")"); !added)
          return added;
        Dynamic entry = Dynamic::object();
        entry["path"] = found->string();
        entries.push_back(std::move(entry));
        break;
      }
    }
    const Dynamic skills{{"entries", entries}};
    if (auto written = session_guidance::write(folder / ".agents/skills.json", skills.dump());
        !written)
      return written;
    // With code_index off or no server given, the file is still written, with an empty server map.
    Dynamic servers = Dynamic::object();
    if (session.code_index && mivok)
      servers["quorvel-mivok"] = *mivok;
    const Dynamic mcp{{"mcpServers", servers}};
    if (auto written = session_guidance::write(folder / ".agents/mcp_config.json", mcp.dump());
        !written)
      return written;
  }

  settings["permissions"] = lists;
  // Without a session folder there is nowhere to put a file, so the settings stay inline.
  if (!guidance) {
    command[2] = settings.dump();
    return {};
  }
  const fs::path file = guidance->folder / "antigravity-settings.json";
  if (auto written = session_guidance::write(file, settings.dump()); !written)
    return written;
  // From here the argument is a path and no longer JSON, so a second prepare on the same command
  // would fail to parse it.
  command[2] = file.string();
  return {};
}

// Adds to params what ties a terminal to its status file. The launch id goes both to the
// environment, for the program, and to a label, for status to compare with the id in the file.
Result<> bind(Dynamic& params, const std::optional<SessionFiles>& guidance) {
  const auto helper = folders::executable();
  std::error_code ec;
  if (!helper || !fs::is_regular_file(*helper, ec))
    return fail("Build Quorvel before running the native Antigravity check");
  fs::path folder;
  if (guidance) {
    folder = guidance->folder;
  } else {
    auto data = workspace::folder();
    if (!data)
      return fail(data.error());
    folder = *data / "antigravity";
  }
  // Owner-only, as everything of ours in the data folder: the status names the conversation.
  if (auto made = create_private_folder(folder); !made)
    return made;
  const std::string launch = cli::random_uuid();
  // A session folder has one fixed file name, reused by every start, so there only the launch id
  // tells runs apart. The shared folder puts the id in the name, which keeps terminals from
  // overwriting each other.
  const fs::path file =
      guidance ? folder / "antigravity-status.json" : folder / ("agy-" + launch + ".json");
  // Only what is missing is created, so environment entries and labels the caller already set are
  // kept.
  if (!params.is_object())
    params = Dynamic::object();
  if (!params.contains("env"))
    params["env"] = Dynamic::object();
  if (!params.contains("labels"))
    params["labels"] = Dynamic::object();
  params["env"]["QUORVEL_AGY_HELPER"] = helper->string();
  params["env"]["QUORVEL_AGY_LAUNCH"] = launch;
  params["labels"]["quorvel.antigravityLaunch"] = launch;
  params["env"]["QUORVEL_ANTIGRAVITY_STATUS"] = file.string();
  params["labels"]["quorvel.antigravityStatus"] = file.string();
  return {};
}

// Gives nothing whenever a label, the file or its launch id is missing or doesn't fit; state then
// reports "starting".
std::optional<Dynamic> status(const Dynamic& terminal) {
  if (!terminal.is_object())
    return std::nullopt;
  const auto labels = terminal.find("labels");
  if (labels == terminal.end() || !labels->is_object())
    return std::nullopt;
  const auto path = labels->find("quorvel.antigravityStatus");
  if (path == labels->end() || !path->is_string())
    return std::nullopt;
  std::ifstream in(fs::path(path->get<std::string>()), std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  // A file caught half written fails to parse and counts as no status yet.
  Dynamic record = Dynamic::parse(content.str(), nullptr, false);
  if (record.is_discarded() || !record.is_object())
    return std::nullopt;
  const auto launch = labels->find("quorvel.antigravityLaunch");
  const auto written = record.find("launch");
  // A file left by an earlier start is never believed.
  if (launch == labels->end() || written == record.end() || *launch != *written)
    return std::nullopt;
  return record;
}

// Looks for the input box: a horizontal rule, a line starting with ">" and another rule, with the
// shortcuts hint on the last line.
bool input_ready(std::string_view screen) {
  auto lines = lines_of(screen);
  // Only the bottom ten lines count, so a similar box further up in the output isn't taken for the
  // prompt. Of 12 lines, indexes 2 to 11 remain.
  if (lines.size() > 10)
    lines.erase(lines.begin(), lines.end() - 10);
  if (lines.size() < 3 || !contains(lines.back(), "? for shortcuts"))
    return false;
  for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
    const auto top = utf8::trim_start(lines[i]);
    const auto prompt = utf8::trim_start(lines[i + 1]);
    const auto bottom = utf8::trim_start(lines[i + 2]);
    if (top.starts_with("\u2500") && prompt.starts_with(">") && bottom.starts_with("\u2500"))
      return true;
  }
  return false;
}

// Goes from the surest sign to the weakest: an open menu, the input box, the cancel hint, then the
// status file. The first match decides, so the file is read only when the screen settles nothing.
std::string_view state(std::string_view screen, const Dynamic& terminal) {
  const auto lines = lines_of(screen);
  const std::size_t count = lines.size();
  // Covers the last four lines. The comparison guards the unsigned subtraction: 30 lines start at
  // 26, while 3 lines start at 0 instead of wrapping around.
  for (std::size_t i = count > 4 ? count - 4 : 0; i < count; ++i) {
    const std::string& line = lines[i];
    // "Navigate" alone may be ordinary output, so without the arrows it needs another menu word on
    // the same line.
    if (contains(line, "\u2191/\u2193 Navigate") ||
        (contains(line, "Navigate") && (contains(line, "Confirm") || contains(line, "diff") ||
                                        contains(line, "Amend") || contains(line, "enter"))))
      return "blocked";
  }
  if (input_ready(screen))
    return "idle";
  for (std::size_t i = count > 3 ? count - 3 : 0; i < count; ++i)
    if (contains(lines[i], "esc to cancel"))
      return "working";
  const auto record = status(terminal);
  if (!record)
    return "starting";
  const auto agent = record->find("agent_state");
  if (agent == record->end() || !agent->is_string())
    return "starting";
  const std::string value = agent->get<std::string>();
  if (value == "error")
    return "error";
  if (value == "working" || value == "tool_use" || value == "reviewing" ||
      value == "authenticating")
    return "working";
  // Other values count as starting, since "idle" is reported only when the input box is on screen.
  return "starting";
}

std::optional<fs::path> transcript(std::string_view conversation) {
  const auto home = folders::home();
  // The id becomes a folder name in the path, so only a UUID is let through; text such as "../x"
  // could lead outside the brain folder. Whether the transcript exists is not checked here.
  if (!log::is_uuid(conversation) || !home)
    return std::nullopt;
  return *home / ".gemini/antigravity-cli/brain" / std::string(conversation) /
         ".system_generated/logs/transcript.jsonl";
}

}  // namespace quorvel::agent::antigravity
