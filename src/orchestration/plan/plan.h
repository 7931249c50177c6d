#pragma once

#include <string_view>

#include "orchestration/blocks.h"

namespace quorvel::orchestration::plan {

// The task table of a coordinator's message (with the Goal line before it) as a proposal, not
// yet checked for the limits every plan shares; nothing when the message holds no task table.
// Tables inside code blocks are no tables. Pure; any thread.
Reading<Proposal> parse(std::string_view text);

}  // namespace quorvel::orchestration::plan
