#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "agent_records/provider.h"
#include "base/error.h"
#include "connectors/connector.h"
#include "connectors/installed.h"
#include "connectors/run.h"

// A connector in each agent, through the agent's own program (or, for Grok Build, its file).
// Every call reads the agent's configuration anew and blocks while its programs run: never on
// the main thread.
namespace quorvel::connectors {

// How long the agents' programs may take.
struct Limits {
  std::chrono::milliseconds answer{std::chrono::seconds(60)};
  // Sign-ins and Codex's add, which may wait for the user in the browser.
  std::chrono::milliseconds sign_in{std::chrono::seconds(600)};
};

// The connector's state in the agent. Never fails: a failed check is `Status::Failed`. `cancel`
// ends its program early (quit sets it).
Status status(agent::Provider provider, const Connector& connector, const Flag& cancel = never(),
              const Limits& limits = {});

// Adds the connector to the agent when it is missing, then starts the agent's sign-in when it
// needs one; `cancel` ends the add and the sign-in ("Cancelled.").
Result<> connect(agent::Provider provider, const Connector& connector, const Flag& cancel,
                 const Limits& limits = {});

// Signs out of the connector and takes it out of the agent; a server of that name that is not
// this connector stays as it is.
Result<> remove(agent::Provider provider, const Connector& connector, const Flag& cancel = never(),
                const Limits& limits = {});

}  // namespace quorvel::connectors
