/*
 * Maps each provider to the name shown to users, falling back to "Codex" for a value outside the
 * enumeration.
 */
#include "agent_records/provider.h"

namespace quorvel::agent {

std::string_view display_name(Provider provider) {
  switch (provider) {
    case Provider::Codex:
      return "Codex";
    case Provider::Cursor:
      return "Grok Build";
    case Provider::Claude:
      return "Claude";
    case Provider::Antigravity:
      return "Antigravity";
  }
  return "Codex";
}

}  // namespace quorvel::agent
