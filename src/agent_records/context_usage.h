#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "json/read.h"
#include "json/writer.h"

namespace quorvel::agent {

// How full an agent session's context window is, in tokens.
struct ContextUsage {
  std::uint64_t used = 0;
  std::optional<std::uint64_t> window;
  bool operator==(const ContextUsage&) const = default;
};

Result<> read(json::Value value, ContextUsage& out);
void write(json::Writer& out, const ContextUsage& usage);

}  // namespace quorvel::agent
