/*
 * Runs an in-terminal agent connection in two stages: a short-lived headless client fetches the
 * model list, then a runtime client carries the driver. in_terminal fills the inputs and hands
 * serve to the connection as its body. serve calls catalog, shuts the headless client down and
 * waits for its end before it connects to the runtime. Errors travel back as results, except for a
 * failed catalogue past its deadline, which is pushed as an event while the body itself succeeds.
 */
#include "agent/native/serve.h"

// GCC 12 takes the frames of inlined asio coroutines for mismatched allocations.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/native/runtime.h"
#include "agent_records/model.h"
#include "base/folders.h"
#include "core/api.h"
#include "json/read.h"

namespace quorvel::agent {

namespace asio = boost::asio;
using json::Dynamic;

namespace native {

namespace {

// Until the headless connection's thread, and so its program, has ended.
asio::awaitable<void> ended(const ShutdownReceiver& shutdown) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!shutdown.finished()) {
    timer.expires_after(std::chrono::milliseconds(20));
    // as_tuple hands back a timer error as a value instead of throwing, so an interrupted wait
    // just leads to the next check.
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}
}  // namespace

asio::awaitable<Result<std::vector<Model>>> catalog(Client& client, EventReceiver& events,
                                                    const Timing& timing,
                                                    Timing::Clock::time_point deadline) {
  std::vector<Model> models;
  for (;;) {
    std::optional<Event> event;
    // The test takes at most one event before the wait ends. No event after a successful wait
    // therefore means that the stream has ended. The one deadline covers all pages together.
    const bool got = co_await wait_until(timing, deadline, [&] {
      event = events.try_pop();
      return event.has_value() || events.ended();
    });
    if (!got)
      co_return std::unexpected(Error("deadline has elapsed").context("Model discovery timed out"));
    if (!event)
      co_return fail("Model discovery closed");
    // The first request has to wait for this event; later ones are sent as replies bring a cursor.
    if (std::holds_alternative<event::Connected>(*event)) {
      if (auto sent = client.request("model/list", agent::model_list_params()); !sent)
        co_return std::unexpected(sent.error());
      continue;
    }
    if (const auto* failed = std::get_if<event::Failed>(&*event))
      co_return fail(failed->text);
    const Dynamic& message = std::get<event::Message>(*event).value;
    if (!message.is_object())
      continue;
    if (const auto result = message.find("result"); result != message.end()) {
      const auto document = json::Document::from(*result);
      const auto data = document.root().find("data");
      std::vector<Model> page;
      if (!data)
        co_return fail("missing field `data`");
      if (auto read_page = read(*data, page); !read_page)
        co_return std::unexpected(read_page.error());
      models.insert(models.end(), page.begin(), page.end());
      // A reply with cursor "p2" leads to a second request carrying it, and its models are added
      // after the first page's. A missing, null or other non-string cursor ends the paging.
      const auto cursor = result->is_object() ? result->find("nextCursor") : result->end();
      if (result->is_object() && cursor != result->end() && cursor->is_string()) {
        if (auto sent = client.request("model/list", agent::model_list_params(&*cursor)); !sent)
          co_return std::unexpected(sent.error());
        continue;
      }
      co_return models;
    }
    if (const auto error = message.find("error"); error != message.end())
      co_return fail("Model discovery: " + error->dump());
  }
}

asio::awaitable<Result<>> serve(const core::Config& given, Inputs& given_inputs,
                                Connection& connection) {
  // A coroutine does not copy what its reference parameters refer to, so both are taken into
  // locals before the first wait. `connection` stays a reference and must outlive the body.
  const core::Config config = given;
  Inputs inputs = std::move(given_inputs);
  // Only the folder and permissions are handed over, so the headless client is not given the
  // conversation that the terminal will use.
  SavedSession catalogue_session;
  catalogue_session.cwd = inputs.session.cwd;
  catalogue_session.permissions = inputs.session.permissions;
  const Timing timing = inputs.launch.timing;
  auto headless = Client::after_shutdown(inputs.provider, std::move(catalogue_session), {}, timing);
  const auto deadline = timing.now() + inputs.limits.catalogue;
  auto models = co_await catalog(headless.client, headless.events, timing, deadline);
  ShutdownReceiver shutdown = std::move(headless.client).shutdown();
  headless.events = EventReceiver();
  // The clock decides here, not the error's text, so any catalogue failure noticed after the
  // deadline is reported this way. An earlier failure is returned below, once the headless program
  // has ended.
  if (!models && timing.now() >= deadline) {
    // A program that never answered (one waiting for its sign-in, say) may take as long again
    // to give up. The chat hears of the time-out now; this thread still ends only after that
    // program, so the chat's next connection never meets it.
    Event failed = event::Failed{models.error().text()};
    co_await connection.events.push(std::move(failed));
    co_await ended(shutdown);
    co_return Result<>{};
  }
  // The headless program has ended before the runtime is contacted.
  co_await ended(shutdown);
  if (!models)
    co_return std::unexpected(models.error());
  inputs.catalogue = std::move(*models);

  auto api = co_await core::api::Api::connect(config);
  if (!api)
    co_return std::unexpected(api.error());
  ApiRuntime runtime(std::move(*api));
  // Awaiting here keeps `runtime` and `inputs`, which live in this frame, alive until the driver
  // is done.
  co_return co_await serve_connected(runtime, inputs, connection);
}

}  // namespace native

Started Client::in_terminal(Provider provider, SavedSession session,
                            std::vector<ShutdownReceiver> earlier, core::Config config,
                            std::optional<session_guidance::Guidance> guidance, Timing timing) {
  return start(
      [provider, session = std::move(session), config = std::move(config),
       guidance = std::move(guidance),
       timing](Connection& connection) -> asio::awaitable<Result<>> {
        // The captures are const in this lambda, so they are copied. The home folder and log
        // places are read when the body runs, not when in_terminal is called.
        native::Inputs inputs;
        inputs.provider = provider;
        inputs.session = session;
        inputs.launch.guidance = guidance;
        inputs.launch.home = folders::home();
        inputs.launch.timing = timing;
        inputs.places = log::Places::current();
        co_return co_await native::serve(config, inputs, connection);
      },
      std::move(earlier), timing);
}

}  // namespace quorvel::agent
