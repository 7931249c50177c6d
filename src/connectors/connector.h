#pragma once

#include <string>

#include "base/error.h"
#include "json/read.h"
#include "json/writer.h"

namespace quorvel::connectors {

// A remote MCP server the user added.
struct Connector {
  std::string name;
  std::string url;
  bool operator==(const Connector&) const = default;
};

// Both keys are required.
Result<> read(json::Value value, Connector& out);
void write(json::Writer& out, const Connector& connector);

}  // namespace quorvel::connectors
