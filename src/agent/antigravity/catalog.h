#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/client.h"
#include "agent_records/antigravity_models.h"
#include "agent_records/model.h"
#include "base/error.h"

namespace quorvel::agent::antigravity {

// The headless Antigravity connection: lists the models once with "agy models", then answers
// "model/list" from that list (and everything else with an error pointing to the runtime) until
// the chat closes its queue. On the connection thread.
boost::asio::awaitable<Result<>> serve_catalog(Connection& connection);

}  // namespace quorvel::agent::antigravity
