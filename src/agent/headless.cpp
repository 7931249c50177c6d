/*
 * Runs a headless connection from start to end for the chosen provider. Codex and Antigravity hand
 * the whole connection to a serve function of their own. Claude and Cursor share one path: check
 * the permission, spawn the program, obtain its models, announce Connected, then let cli::serve
 * work on an Adapter that takes over the process. A failure before that announcement is returned
 * as the error, so on this path Connected means that the program gave at least one model.
 */
#include "agent/headless.h"

#include <fmt/format.h>

#include "agent/antigravity/catalog.h"
#include "agent/cli/adapter.h"
#include "agent/cli/command_line.h"
#include "agent/cli/grok_session.h"
#include "agent/codex.h"
#include "agent_records/permissions.h"
#include "base/folders.h"

namespace quorvel::agent {

namespace asio = boost::asio;

HeadlessStart headless_start(const SavedSession& session) {
  HeadlessStart start;
  start.cwd = session.cwd ? session.cwd : folders::home();
  // Set from the same thread id as `session_id`, so a freshly made UUID is never marked as
  // resumed.
  start.resumed = session.thread_id.has_value();
  start.session_id = session.thread_id ? *session.thread_id : cli::random_uuid();
  return start;
}

asio::awaitable<Result<>> connect_headless(Provider provider, SavedSession session,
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
  // Checked before spawning, so a refused permission starts no process.
  if (!supported(session.permissions, provider)) {
    co_return fail(fmt::format("{} is unavailable for this {} connection.",
                               name(session.permissions, provider), display_name(provider)));
  }
  HeadlessStart start = headless_start(session);
  // Empty until one of the two branches has spawned its program; the adapter then takes it over.
  std::optional<cli::Process> program;
  std::vector<Model> models;
  if (provider == Provider::Claude) {
    auto args = cli::claude_args(session, start.session_id, start.resumed);
    auto spawned = co_await cli::Process::spawn(cli::kClaudeProgram, std::move(args), start.cwd,
                                                connection.timing);
    if (!spawned)
      co_return fail(std::move(spawned.error()));
    program.emplace(std::move(*spawned));
    auto answer = co_await program->claude_initialize();
    if (!answer)
      co_return fail(std::move(answer.error()));
    models = cli::claude_models(*answer);
  } else {
    // Unlike Claude, whose session id goes on the command line, this program gets one fixed
    // argument, and the session is set up after the spawn.
    std::vector<std::string> args{std::string(cli::kGrokArgument)};
    auto spawned = co_await cli::Process::spawn(cli::kGrokProgram, std::move(args), start.cwd,
                                                connection.timing);
    if (!spawned)
      co_return fail(std::move(spawned.error()));
    program.emplace(std::move(*spawned));
    auto found = co_await cli::start_grok_session(*program, session, start);
    if (!found)
      co_return fail(std::move(found.error()));
    models = std::move(*found);
  }
  if (models.empty()) {
    co_return fail(fmt::format("{} returned no models. Check its CLI setup and reconnect.",
                               display_name(provider)));
  }
  Event connected = event::Connected{};
  // A failed push means that the channel is closed, so the connection ends before serving begins.
  if (!co_await connection.events.push(std::move(connected)))
    co_return fail(std::string(kChannelClosed));

  cli::Adapter adapter{.connection = connection,
                       .program = std::move(program),
                       .models = std::move(models),
                       .session_id = start.session_id,
                       .provider = provider,
                       .session = std::move(session),
                       .resumed = start.resumed,
                       .cwd = start.cwd};
  // The result is held back so that the program is stopped whether serving succeeded or returned
  // an error.
  auto result = co_await cli::serve(adapter);
  co_await adapter.program->stop();
  co_return result;
}

}  // namespace quorvel::agent
