/*
 * Finds the log file of an agent session on disk. The sources are tried in order: Antigravity's
 * fixed path, then a search by conversation id in the provider's folders, and for Codex alone the
 * files held open by the terminal's process tree, each accepted only after its first record was
 * checked. Three outcomes are kept apart: a path, no path, which a caller can simply ask for
 * again, and an error, as for an id with forbidden characters or several matching logs. Locator
 * adds a time stamp shared by both of its entry points, so a forced lookup also postpones the next
 * polled one.
 */
#include "log/locate.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "base/folders.h"
#include "base/utf8.h"
#include "json/document.h"
#include "log/fields.h"
#include "log/text.h"

namespace quorvel::log {

namespace fs = std::filesystem;

namespace {

// The root's own entries are level 1, so a log is found in folders up to five levels below the
// root.
constexpr unsigned kSearchDepth = 6;
// Bounds the processes that are asked about, not those found: the list may grow longer, but
// entries past the 24th are not visited.
constexpr std::size_t kWalkLimit = 24;
// A rollout file's first line is its session record; one larger than a pull is not one.
constexpr std::size_t kFirstLineLimit = 8 * 1024 * 1024;

// Ids are joined into paths and matched against file names, so only plain names pass.
bool safe_id(std::string_view id) {
  // Slashes and dots are refused, so an id cannot lead out of a root, and an empty id would match
  // any ".jsonl" file.
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

// The order counts, since locate takes the first hit. The home folder must be known, which locate
// checks beforehand; Antigravity has no folders here because its path is built by transcript.
std::vector<fs::path> roots(agent::Provider provider, const Places& places) {
  const fs::path& home = *places.home;
  switch (provider) {
    case agent::Provider::Codex:
      return {home / ".codex/sessions", home / ".codex/archived_sessions"};
    case agent::Provider::Cursor:
      return {places.grok_home.value_or(home / ".grok") / "agent-host/projects",
              home / ".cursor/projects"};
    case agent::Provider::Claude:
      return {home / ".claude/projects"};
    case agent::Provider::Antigravity:
      break;
  }
  return {};
}

// The terminal's foreground process, else its shell; only a positive id can name a process.
std::optional<std::int64_t> start_pid(const json::Dynamic& terminal) {
  const auto pid = [](const json::Dynamic* value) -> std::optional<std::int64_t> {
    if (value == nullptr)
      return std::nullopt;
    if (value->is_number_unsigned()) {
      const auto n = value->get<std::uint64_t>();
      // A larger number, from 2^63 up, would turn negative in the cast; it reads as absent
      // instead.
      if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(n);
      return std::nullopt;
    }
    if (value->is_number_integer())
      return value->get<std::int64_t>();
    return std::nullopt;
  };
  const auto member = [](const json::Dynamic& object, const char* key) -> const json::Dynamic* {
    if (!object.is_object())
      return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
  };
  const json::Dynamic* foreground = member(terminal, "foreground");
  auto found = pid(foreground ? member(*foreground, "pid") : nullptr);
  if (!found)
    found = pid(member(terminal, "pid"));
  if (found && *found <= 0)
    return std::nullopt;
  return found;
}

// The first line of a rollout file (up to its line feed) as JSON; null when it does not parse.
// None when the file has gone since it was listed.
Result<std::optional<json::Document>> first_record(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT)
      return std::nullopt;
    return fail(Error::from_errno(errno));
  }
  std::string line;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      // close may change errno, so the read's code is saved first.
      const int code = errno;
      ::close(fd);
      return fail(Error::from_errno(code));
    }
    if (got == 0)
      break;
    const std::string_view chunk(buffer, static_cast<std::size_t>(got));
    const auto feed = chunk.find('\n');
    // Without a line feed `feed` is npos, and substr then takes the whole chunk; otherwise the
    // line feed itself is left out.
    line.append(chunk.substr(0, feed));
    if (feed != std::string_view::npos || line.size() > kFirstLineLimit)
      break;
  }
  ::close(fd);
  if (!utf8::valid(line))
    return fail("stream did not contain valid UTF-8");
  auto document = json::Document::parse(std::move(line));
  // A null document keeps "not JSON" apart from "file gone". main_rollout answers false to both,
  // as a null root has no "type".
  if (!document)
    return json::Document::from(json::Dynamic());
  return std::move(*document);
}

// A main conversation's rollout file, not a sub-agent's.
Result<bool> main_rollout(const fs::path& path) {
  auto record = first_record(path);
  if (!record)
    return fail(std::move(record.error()));
  if (!*record)
    return false;
  const json::Value root = (*record)->root();
  if (!fields::equals(root, {"type"}, "session_meta"))
    return false;
  // A record without a source counts as a main conversation. Sub-agents show up in two forms, the
  // plain string "subagent" or an object with a member of that name; any other source passes.
  const auto source = fields::at(root, {"payload", "source"});
  if (!source)
    return true;
  if (source->is_string() && source->string() == "subagent")
    return false;
  return !(source->is_object() && source->find("subagent"));
}

}  // namespace

Places Places::current() {
  Places places;
  places.home = folders::home();
  // An empty GROK_HOME counts as unset, so that roots falls back to ".grok" in the home folder; an
  // empty path would make the search relative to the working directory.
  if (const char* grok = std::getenv("GROK_HOME"); grok != nullptr && *grok != '\0')
    places.grok_home = fs::path(grok);
  return places;
}

std::optional<fs::path> find_named(const fs::path& root, std::string_view id, unsigned depth) {
  // This also ends the descent when followed links form a cycle.
  if (depth == 0)
    return std::nullopt;
  std::error_code error;
  // With the error code a missing or unreadable folder is just a place without a hit, as when an
  // agent has not made its folder yet.
  fs::directory_iterator entries(root, error);
  if (error)
    return std::nullopt;
  // Only the end of the name has to match: the id "abc" finds "abc.jsonl" as well as
  // "rollout-7-abc.jsonl".
  const std::string suffix = std::string(id) + ".jsonl";
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error)
      return std::nullopt;
    const fs::path& path = entries->path();
    // Links are followed; an entry that is gone by now (or a dangling link) is skipped.
    std::error_code kind_error;
    const auto status = fs::status(path, kind_error);
    if (kind_error)
      continue;
    if (fs::is_directory(status)) {
      if (auto hit = find_named(path, id, depth - 1))
        return hit;
    } else if (utf8::lossy(path.filename().native()).ends_with(suffix)) {
      return path;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> transcript(const Places& places, std::string_view id) {
  if (!places.home || !is_uuid(id))
    return std::nullopt;
  return *places.home / ".gemini/antigravity-cli/brain" / std::string(id) /
         ".system_generated/logs/transcript.jsonl";
}

Result<std::optional<fs::path>> locate(const std::optional<std::string>& thread_id,
                                       agent::Provider provider, const json::Dynamic& terminal,
                                       const Places& places, Processes& processes) {
  // Needed on every route, even for open files, because roots dereferences the home folder
  // unchecked.
  if (!places.home)
    return fail("Could not locate the agent's conversation directory");
  if (provider == agent::Provider::Antigravity) {
    if (!thread_id)
      return std::nullopt;
    auto path = transcript(places, *thread_id);
    std::error_code error;
    // transcript only builds the path. A file not there yet gives no path rather than an error, so
    // the caller can go on polling.
    if (path && fs::is_regular_file(*path, error))
      return path;
    return std::nullopt;
  }
  if (thread_id) {
    if (!safe_id(*thread_id))
      return fail("Invalid agent conversation ID");
    // An id without a hit is no error: Codex goes on to the open files below, the others end with
    // no path.
    for (const auto& root : roots(provider, places)) {
      if (auto hit = find_named(root, *thread_id, kSearchDepth))
        return hit;
    }
  }
  // Only Codex's rollout files can be told apart by their contents, so the other providers'
  // open files would never qualify.
  if (provider != agent::Provider::Codex)
    return std::nullopt;
  const auto start = start_pid(terminal);
  if (!start)
    return std::nullopt;

  // Serves as both queue and list of the processes seen, giving a breadth-first walk: the start,
  // its children, then theirs.
  std::vector<std::string> walk{std::to_string(*start)};
  std::vector<std::string> candidates;
  for (std::size_t i = 0; i < walk.size() && i < kWalkLimit; ++i) {
    // A copy, because adding children may reallocate `walk` and leave a reference dangling; the
    // loop goes by index for the same reason.
    const std::string pid = walk[i];
    for (auto& child : processes.children(pid)) {
      if (std::find(walk.begin(), walk.end(), child) == walk.end())
        walk.push_back(std::move(child));
    }
    for (auto& file : processes.open_files(pid)) {
      const std::string name = fs::path(file).filename().string();
      // These checks come before main_rollout, which has to open the file. Parent and child may
      // hold the same log open, and counting it twice would look like two conversations.
      if (!name.starts_with("rollout-") || !name.ends_with(".jsonl") ||
          std::find(candidates.begin(), candidates.end(), file) != candidates.end())
        continue;
      auto main = main_rollout(file);
      // An unreadable log could be the right one or a second match, so the lookup fails instead of
      // choosing among the rest.
      if (!main)
        return fail(std::move(main.error()));
      if (*main)
        candidates.push_back(std::move(file));
    }
  }
  if (candidates.empty())
    return std::nullopt;
  if (candidates.size() > 1)
    return fail("This agent has several conversation logs; its chat cannot be identified safely");
  return fs::path(candidates.front());
}

Locator::Locator(Places places, std::unique_ptr<Processes> processes,
                 std::function<Clock::time_point()> clock)
    : places_(std::move(places)), processes_(std::move(processes)), clock_(std::move(clock)) {}

Result<std::optional<fs::path>> Locator::poll(const std::optional<std::string>& thread_id,
                                              agent::Provider provider,
                                              const json::Dynamic& terminal) {
  const auto time = clock_ ? clock_() : Clock::now();
  if (last_ && time - *last_ < kInterval)
    return std::nullopt;
  // Only now() moves the stamp; a poll that is turned away leaves it alone. Polled every second,
  // the lookups therefore run at 0, 5 and 10 seconds instead of being put off each time.
  return now(thread_id, provider, terminal);
}

Result<std::optional<fs::path>> Locator::now(const std::optional<std::string>& thread_id,
                                             agent::Provider provider,
                                             const json::Dynamic& terminal) {
  // Stamped before the lookup, so one that fails or finds nothing also starts a new interval.
  last_ = clock_ ? clock_() : Clock::now();
  return locate(thread_id, provider, terminal, places_, *processes_);
}

}  // namespace quorvel::log
