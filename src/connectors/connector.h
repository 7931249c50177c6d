#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "agent_records/provider.h"
#include "base/error.h"
#include "json/read.h"
#include "json/writer.h"

namespace quorvel::connectors {

// A remote MCP server the user added, installed into each agent through the agent's own program.
struct Connector {
  std::string name;
  std::string url;
  bool operator==(const Connector&) const = default;

  // Trims both texts and checks them: a name of 1 to 64 ASCII letters, digits, "-" and "_" that
  // does not start with "-" (it reaches the agents' command lines as a bare argument), and an
  // https address (http only for this computer) without sign-in details. The address is kept as
  // typed. Any thread.
  static Result<Connector> create(std::string_view name, std::string_view url);
};

// Both keys are required; the array of the two strings is read as well.
Result<> read(json::Value value, Connector& out);
void write(json::Writer& out, const Connector& connector);

// The state of one connector in one agent.
struct Status {
  enum class Kind : std::uint8_t {
    NotInstalled,  // the agent's program is not on this computer
    NotAdded,      // the agent has no server of that name
    Conflict,      // it has one that is something else; `text` says what
    Configured,    // configured, and its sign-in cannot be checked from outside
    NeedsSignIn,
    Connected,
    Failed,  // the check failed; `text` says why
  };
  Kind kind = Kind::NotAdded;
  std::string text;

  static Status conflict(std::string what) { return {Kind::Conflict, std::move(what)}; }
  static Status failed(std::string why) { return {Kind::Failed, std::move(why)}; }
  bool operator==(const Status&) const = default;
};

}  // namespace quorvel::connectors
