#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_records/provider.h"
#include "base/error.h"
#include "json/document.h"

namespace quorvel::log {

// Where the agents keep their logs: the home folder and GROK_HOME. Tests pass a temporary home.
struct Places {
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> grok_home;

  // This process's HOME (else the password database) and GROK_HOME.
  static Places current();
};

// The processes of a terminal and the files they hold open.
class Processes {
 public:
  virtual ~Processes() = default;
  // The ids of the direct children of `pid`, in ascending order.
  virtual std::vector<std::string> children(std::string_view pid) = 0;
  // The paths of the files `pid` holds open.
  virtual std::vector<std::string> open_files(std::string_view pid) = 0;
};

// Asks "pgrep -P" and "lsof -nP -p PID -Fn", found on the merged search path; a tool that cannot
// be run reports nothing.
std::unique_ptr<Processes> tool_processes();
// The operating system's own view where there is one (/proc on Linux), else the tools.
std::unique_ptr<Processes> system_processes();

// The first file under `root`, depth first, whose name ends with `id` followed by ".jsonl",
// looking at most `depth` folder levels deep (1: the root's own entries).
std::optional<std::filesystem::path> find_named(const std::filesystem::path& root,
                                                std::string_view id, unsigned depth);

// Antigravity's transcript of a conversation, whether or not it exists yet; none when the id is
// not a UUID or the home folder is unknown.
std::optional<std::filesystem::path> transcript(const Places& places, std::string_view id);

// Finds an agent session's log: by the conversation id under the provider's folders, else
// through the files that the terminal's processes hold open (`terminal` is the runtime's record
// of the agent's terminal). No path is the ordinary answer while the agent has not written its
// log. Blocks while it asks the operating system; on the connection thread.
Result<std::optional<std::filesystem::path>> locate(const std::optional<std::string>& thread_id,
                                                    agent::Provider provider,
                                                    const json::Dynamic& terminal,
                                                    const Places& places, Processes& processes);

// `locate` at most once in any interval, for the driver's polling while the log is unknown.
class Locator final {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kInterval{5};

  // Empty clock: the steady clock.
  Locator(Places places, std::unique_ptr<Processes> processes,
          std::function<Clock::time_point()> clock = {});

  // Locates when the last attempt is at least kInterval ago (the first attempt at once); no path
  // without looking otherwise.
  Result<std::optional<std::filesystem::path>> poll(const std::optional<std::string>& thread_id,
                                                    agent::Provider provider,
                                                    const json::Dynamic& terminal);
  // Locates now, for a request that needs the log before it can be answered.
  Result<std::optional<std::filesystem::path>> now(const std::optional<std::string>& thread_id,
                                                   agent::Provider provider,
                                                   const json::Dynamic& terminal);

  const Places& places() const { return places_; }

 private:
  Places places_;
  std::unique_ptr<Processes> processes_;
  std::function<Clock::time_point()> clock_;
  std::optional<Clock::time_point> last_;
};

}  // namespace quorvel::log
