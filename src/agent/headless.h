#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "agent/client.h"
#include "agent_records/provider.h"
#include "agent_records/saved_session.h"
#include "base/error.h"

namespace quorvel::agent {

// Where and as which conversation a headless Claude Code or Grok Build program starts.
struct HeadlessStart {
  // The session's folder, else the home folder, else none (the application's own).
  std::optional<std::filesystem::path> cwd;
  // The saved thread id, else a fresh version-4 UUID.
  std::string session_id;
  // A saved thread id is resumed.
  bool resumed = false;
};

HeadlessStart headless_start(const SavedSession& session);

// The body of a headless connection: the driver of the provider's own program. On the
// connection thread.
boost::asio::awaitable<Result<>> connect_headless(Provider provider, SavedSession session,
                                                  Connection& connection);

}  // namespace quorvel::agent
