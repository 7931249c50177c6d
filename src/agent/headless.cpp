#include "agent/headless.h"

#include <fmt/format.h>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "agent/antigravity/catalog.h"
#include "agent/codex.h"
#include "agent/permissions.h"
#include "base/folders.h"

namespace quorvel::agent {

HeadlessStart headless_start(const SavedSession& session) {
  HeadlessStart start;
  start.cwd = session.cwd ? session.cwd : folders::home();
  start.resumed = session.thread_id.has_value();
  start.session_id = session.thread_id
                         ? *session.thread_id
                         : boost::uuids::to_string(boost::uuids::random_generator()());
  return start;
}

boost::asio::awaitable<Result<>> connect_headless(Provider provider, SavedSession session,
                                                  Connection& connection) {
  switch (provider) {
    case Provider::Codex:
      co_return co_await serve(connection);
    case Provider::Antigravity:
      co_return co_await antigravity::serve_catalog(connection);
    case Provider::Claude:
    case Provider::Cursor:
      break;
  }
  if (!supported(session.permissions, provider)) {
    co_return fail(fmt::format("{} is unavailable for this {} connection.",
                               name(session.permissions, provider), display_name(provider)));
  }
  // The Claude Code stream-json and Grok Build ACP adapters start their programs here, from
  // headless_start(session).
  co_return fail(fmt::format("{} cannot be connected without a runtime terminal yet.",
                             display_name(provider)));
}

}  // namespace quorvel::agent
