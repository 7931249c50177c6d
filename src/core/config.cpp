/*
 * Works out how to start the runtime's client and what environment its terminals get. `command`
 * finds the program off the calling thread and `command_for` adds the environment; `terminal_env`
 * stands apart and reads this process's own variables.
 */
#include "core/config.h"

#include <cstdlib>

#include "base/folders.h"
#include "base/process.h"
#include "base/utf8.h"
#include "core/blocking.h"
#include "core/install.h"
#include "environment/environment.h"

namespace quorvel::core {

namespace fs = std::filesystem;

Config Config::defaults() {
  Config config;
  auto data = folders::data_home();
  config.config_home = data ? *data / "Quorvel" / "core" : fs::path("Quorvel/core");
  return config;
}

Command Config::command_for(const fs::path& program) const {
  std::vector<std::pair<std::string, std::string>> set = {
      {"PATH", environment::PATH()},
      {"FW_SESSION", session},
      {"XDG_CONFIG_HOME", config_home.string()},
  };
  if (state_home)
    set.emplace_back("XDG_STATE_HOME", state_home->string());
  if (runtime_dir)
    set.emplace_back("XDG_RUNTIME_DIR", runtime_dir->string());
  Command command;
  command.program = program;
  command.environment =
      process::environment_with(set, {"FW_SOCKET", "FW_TERMINAL_ID", "FW_CORE_ID"});
  return command;
}

boost::asio::awaitable<Result<Command>> Config::command() const {
  auto program = co_await blocking([] { return install::resolve(); });
  if (!program)
    co_return std::unexpected(program.error());
  // Reads this Config after the wait, so it must outlive the coroutine; the callers keep theirs in
  // a coroutine frame or a session.
  co_return command_for(*program);
}

Json terminal_env() {
  Json env = Json::object();
  env["TERM"] = "xterm-256color";
  env["PATH"] = utf8::lossy(environment::PATH());
  // An empty variable counts as unset, so an empty GH_CONFIG_DIR falls through to XDG_CONFIG_HOME.
  auto nonempty = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
      return std::nullopt;
    return std::string(value);
  };
  // A folder name that is not valid UTF-8 is passed with its invalid bytes replaced.
  if (auto gh = nonempty("GH_CONFIG_DIR")) {
    env["GH_CONFIG_DIR"] = utf8::lossy(*gh);
  } else if (auto xdg = nonempty("XDG_CONFIG_HOME")) {
    // Taken from this process, since `command_for` points the client's XDG_CONFIG_HOME at the
    // runtime's folder: /x here gives /x/gh.
    env["GH_CONFIG_DIR"] = utf8::lossy((fs::path(*xdg) / "gh").string());
  } else if (auto home = folders::home()) {
    env["GH_CONFIG_DIR"] = utf8::lossy((*home / ".config/gh").string());
  }
  return env;
}

}  // namespace quorvel::core
