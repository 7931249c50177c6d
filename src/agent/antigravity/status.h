#pragma once

#include "base/error.h"

namespace quorvel::agent::antigravity {

// The status-line mode of the main executable (`quorvel --antigravity-status`).
Result<> publish_status();

}  // namespace quorvel::agent::antigravity
