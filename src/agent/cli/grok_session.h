#pragma once

#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/cli/process.h"
#include "agent/headless.h"
#include "agent_records/model.h"
#include "agent_records/saved_session.h"
#include "base/error.h"

namespace quorvel::agent::cli {

// The `modeId` of `session/set_mode` for the session's permission mode.
std::string_view grok_mode(const SavedSession& session);

// Introduces Quorvel to Grok Build, opens or loads the conversation (taking Grok Build's own
// session id into `start`) and sets its mode; gives the catalogue of the session's answer. Fails
// with the sign-in sentence when Grok Build wants a login.
boost::asio::awaitable<Result<std::vector<Model>>> start_grok_session(Process& process,
                                                                      const SavedSession& session,
                                                                      HeadlessStart& start);

}  // namespace quorvel::agent::cli
