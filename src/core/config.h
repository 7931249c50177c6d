#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/error.h"

namespace quorvel::core {

using Json = nlohmann::ordered_json;

// A child process not yet started: the program, its arguments and its whole environment.
struct Command {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;  // "NAME=value"
};

// How to reach the runtime. Made once with its defaults and cloned, never shared mutably.
struct Config {
  std::string session = "quorvel";
  std::filesystem::path config_home;
  std::optional<std::filesystem::path> state_home;
  std::optional<std::filesystem::path> runtime_dir;

  // The defaults: session "quorvel", the runtime's configuration in "Quorvel/core" of the data
  // folder (the relative path "Quorvel/core" when there is no data folder).
  static Config defaults();

  // The command for `program` with the runtime's environment and no arguments. Any thread.
  Command command_for(const std::filesystem::path& program) const;

  // The command for the runtime program the installer resolves, which runs on the blocking pool
  // so the calling thread's loop never waits on it. Connection threads.
  boost::asio::awaitable<Result<Command>> command() const;
};

// The environment every runtime terminal gets: TERM, PATH and, when there is one, GH_CONFIG_DIR,
// in this order. Any thread.
Json terminal_env();

}  // namespace quorvel::core
