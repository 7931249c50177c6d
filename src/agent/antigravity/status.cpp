#include "agent/antigravity/status.h"

namespace quorvel::agent::antigravity {

Result<> publish_status() {
  return fail("The Antigravity status line is not available yet");
}

}  // namespace quorvel::agent::antigravity
