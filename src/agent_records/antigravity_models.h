#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent_records/model.h"

namespace quorvel::agent::antigravity {

// The models in the output of "agy models": one "id<TAB>display name" line each, an id with an
// effort suffix ("-low" ... "-max") adding that effort to its base model. In order of first
// appearance; the first model is the default. Never fails.
std::vector<Model> models(std::string_view output);

// The base id and effort of an id that ends in "-low", "-medium", "-high", "-xhigh" or "-max".
std::optional<std::pair<std::string, std::string>> variant(std::string_view id);

}  // namespace quorvel::agent::antigravity
