#pragma once

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/client.h"
#include "agent/native/driver.h"
#include "agent_records/model.h"
#include "base/error.h"
#include "core/config.h"

namespace quorvel::agent::native {

// The model catalogue from a headless connection: `model/list` page by page until a reply has
// no cursor, or `deadline`. On the connection thread.
boost::asio::awaitable<Result<std::vector<Model>>> catalog(Client& client, EventReceiver& events,
                                                           const Timing& timing,
                                                           Timing::Clock::time_point deadline);

// The body of an in-terminal connection once its earlier connections have ended: the catalogue
// from a short-lived headless connection, which has fully ended before the runtime is contacted,
// then the runtime client and the driver. A catalogue that times out is reported to the chat at
// once, as the connection's failure; the body then waits for the headless connection and
// succeeds, having nothing more to report. Takes `inputs` over before it first waits. On the
// connection thread.
boost::asio::awaitable<Result<>> serve(const core::Config& config, Inputs& inputs,
                                       Connection& connection);

}  // namespace quorvel::agent::native
