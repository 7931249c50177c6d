#include "agent_records/context_usage.h"

namespace quorvel::agent {

Result<> read(json::Value value, ContextUsage& out) {
  out = ContextUsage{};
  // As an array both values must be given, `window` too (null for none).
  return json::ObjectReader("ContextUsage")
      .required("used", out.used)
      .optional("window", out.window)
      .positional(2)
      .read_from(value);
}

void write(json::Writer& out, const ContextUsage& usage) {
  out.begin_object();
  out.member("used", usage.used);
  out.member("window", usage.window);
  out.end_object();
}

}  // namespace quorvel::agent
