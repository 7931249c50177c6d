/*
 * Runs the opening handshake with Grok Build over an already started Process: initialize, then
 * session/new or session/load, then session/set_mode. Each step waits for its answer, and the
 * first failure ends the handshake with that error. The session answer serves twice: its id goes
 * into `start` for the mode request, and its catalogue becomes the returned models.
 */
#include "agent/cli/grok_session.h"

#include "agent/cli/command_line.h"
#include "agent/cli/fields.h"
#include "agent/codex.h"
#include "version/version.h"

namespace quorvel::agent::cli {

namespace {
constexpr std::string_view kSignIn =
    "Grok Build isn't signed in. Run `grok login` in a terminal, then reconnect.";
}

// The missing folder is tested first, so even FullAccess gives "ask" without one. The modes that
// fall to the last case look the same to Grok Build here.
std::string_view grok_mode(const SavedSession& session) {
  if (!session.cwd)
    return "ask";
  switch (session.permissions) {
    case Permissions::Plan:
      return "plan";
    case Permissions::ReadOnly:
      return "ask";
    default:
      return "default";
  }
}

boost::asio::awaitable<Result<std::vector<Model>>> start_grok_session(Process& process,
                                                                      const SavedSession& session,
                                                                      HeadlessStart& start) {
  json::Dynamic info = json::Dynamic::object();
  info["name"] = "quorvel";
  // Codex is told the application's version too.
  info["version"] = version::application();
  json::Dynamic hello = json::Dynamic::object();
  hello["protocolVersion"] = 1;
  hello["clientCapabilities"] = json::Dynamic::object();
  hello["clientInfo"] = std::move(info);
  // The three requests use different ids because rpc finds its answer by id alone.
  if (auto done = co_await process.rpc("initialize", "initialize", std::move(hello)); !done)
    co_return fail(std::move(done.error()));

  json::Dynamic open = json::Dynamic::object();
  // A conversation without a thread id sends null here, as does a missing folder below; the
  // members themselves are sent either way.
  open["sessionId"] = session.thread_id ? json::Dynamic(*session.thread_id) : json::Dynamic();
  open["cwd"] = start.cwd ? json::Dynamic(start.cwd->native()) : json::Dynamic();
  open["mcpServers"] = json::Dynamic::array();
  auto opened = co_await process.rpc("session", start.resumed ? "session/load" : "session/new",
                                     std::move(open));
  if (!opened) {
    // The login case is recognised by its wording, since response_error keeps an error's message
    // and data but not its code.
    if (opened.error().message().find("Authentication required") != std::string::npos)
      co_return fail(std::string(kSignIn));
    co_return fail(std::move(opened.error()));
  }
  // Must come before the mode request, which sends this id. When the answer names none, `start`
  // keeps the id it came with.
  if (const auto& id = field(*opened, "sessionId"); id.is_string())
    start.session_id = id.get<std::string>();

  json::Dynamic mode = json::Dynamic::object();
  mode["sessionId"] = start.session_id;
  mode["modeId"] = grok_mode(session);
  if (auto done = co_await process.rpc("mode", "session/set_mode", std::move(mode)); !done)
    co_return fail(std::move(done.error()));
  co_return grok_models(*opened);
}

}  // namespace quorvel::agent::cli
