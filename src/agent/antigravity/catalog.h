#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/client.h"
#include "agent/model.h"
#include "base/error.h"

namespace quorvel::agent::antigravity {

// The models in the output of "agy models": one "id<TAB>display name" line each, an id with an
// effort suffix ("-low" ... "-max") adding that effort to its base model. In order of first
// appearance; the first model is the default. Never fails.
std::vector<Model> models(std::string_view output);

// The base id and effort of an id that ends in "-low", "-medium", "-high", "-xhigh" or "-max".
std::optional<std::pair<std::string, std::string>> variant(std::string_view id);

// The headless Antigravity connection: lists the models once with "agy models", then answers
// "model/list" from that list (and everything else with an error pointing to the runtime) until
// the chat closes its queue. On the connection thread.
boost::asio::awaitable<Result<>> serve_catalog(Connection& connection);

}  // namespace quorvel::agent::antigravity
