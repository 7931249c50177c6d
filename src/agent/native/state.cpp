/*
 * Works out one state word for an agent in a terminal. `state` first trusts the terminal record,
 * and only when that settles nothing does it read the screen and hand the text to `state_of`,
 * which weighs it against the log. `accepts_message` then turns such a word into a yes or no for
 * typing.
 */
#include "agent/native/state.h"

#include "agent/antigravity/integration.h"
#include "agent/native/screens.h"
#include "log/log.h"

namespace quorvel::agent::native {

using json::Dynamic;

std::string state_of(std::string_view screen, const log::Log& log, Provider provider,
                     const Dynamic& record) {
  const auto activity = startup_activity(provider, screen);
  if (provider == Provider::Cursor) {
    // Whatever word the start-up activity carries, Cursor reports it as "blocked".
    if (activity)
      return "blocked";
    if (grok::working(screen))
      return "working";
    return input_ready(provider, screen) ? "idle" : "starting";
  }
  if (provider == Provider::Antigravity)
    return std::string(antigravity::state(screen, record));
  const bool ready = input_ready(provider, screen);
  // The log outranks the screen: a working log gives "working" even when the input looks ready.
  if (log.working)
    return "working";
  if (activity)
    return *activity;
  if (ready)
    return "idle";
  // Nothing on the screen was recognised. Without a log path the agent counts as "starting"; with
  // one it counts as "blocked".
  if (!log.path)
    return "starting";
  return "blocked";
}

boost::asio::awaitable<Result<std::string>> state(Runtime& runtime, const Dynamic& record,
                                                  const log::Log& log, Provider provider) {
  const auto live = record.find("state");
  if (live == record.end() || *live != "live")
    co_return std::string("exited");
  if (provider != Provider::Antigravity) {
    const auto status = record.find("status");
    if (status != record.end() && status->is_object()) {
      const auto word = status->find("state");
      // "starting" is not final, so it falls through to the screen.
      if (word != status->end() && word->is_string() && *word != "starting")
        co_return word->get<std::string>();
    }
  }
  Dynamic params = Dynamic::object();
  const auto address = record.find("address");
  params["terminal"] = address == record.end() ? Dynamic() : *address;
  auto screen = co_await runtime.request("terminal.read", params);
  if (!screen)
    co_return std::unexpected(screen.error().error());
  const auto text = screen->is_object() ? screen->find("text") : screen->end();
  const std::string shown = screen->is_object() && text != screen->end() && text->is_string()
                                ? text->get<std::string>()
                                : std::string();
  co_return state_of(shown, log, provider, record);
}

bool accepts_message(std::string_view state, bool steer) {
  if (state == "idle" || state == "done")
    return true;
  return state == "working" && steer;
}

}  // namespace quorvel::agent::native
