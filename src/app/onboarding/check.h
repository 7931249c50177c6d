#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "agent_records/provider.h"
#include "base/error.h"

namespace quorvel::app::onboarding {

// How long a provider has to answer with its models.
inline constexpr std::chrono::seconds kCheckLimit{45};

// Set to end a running check early.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Starts the provider's own program headless and asks it for its model list: success when it
// answers with at least one model within `limit`, else the sentence saying why not. Blocks; a
// background thread only.
Result<> check_provider(agent::Provider provider, const CancelFlag& cancel,
                        std::chrono::milliseconds limit = kCheckLimit);

}  // namespace quorvel::app::onboarding
