/*
 * Finds out whether a provider is usable by starting its program, waiting until it reports a
 * connection, requesting its model list and reading the answer. A single loop polls the event
 * queue and looks at the cancel flag and the deadline before it takes each event. Failures come
 * back as sentences that the callers build into their error text.
 */
#include "app/onboarding/check.h"

#include <optional>
#include <thread>
#include <variant>

#include "agent/client.h"
#include "agent/protocol.h"
#include "agent_records/model.h"
#include "agent_records/saved_session.h"
#include "json/document.h"

namespace quorvel::app::onboarding {

namespace {

// The pause between looks at an empty queue, and so roughly how late a cancel is noticed.
constexpr std::chrono::milliseconds kPoll{10};

}  // namespace

Result<> check_provider(agent::Provider provider, const CancelFlag& cancel,
                        std::chrono::milliseconds limit) {
  agent::Started started = agent::Client::after_shutdown(provider, agent::SavedSession{}, {});
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<std::uint64_t> sent;
  // Dropping the client on return stops the program.
  for (;;) {
    // A null flag is accepted and leaves the check without a way to cancel it.
    if (cancel && cancel->load())
      return fail(std::string("Connection cancelled."));
    if (std::chrono::steady_clock::now() >= deadline)
      return fail(std::string("Connection timed out. Try connecting again."));
    std::optional<agent::Event> event = started.events.try_pop();
    if (!event) {
      if (started.events.ended())
        return fail(std::string("The provider closed the connection."));
      std::this_thread::sleep_for(kPoll);
      continue;
    }
    if (std::holds_alternative<agent::event::Failed>(*event))
      return fail(std::string("The provider could not connect."));
    if (std::holds_alternative<agent::event::Connected>(*event)) {
      Result<std::uint64_t> id =
          started.client.request(agent::method::model_list, agent::model_list_params());
      if (!id)
        return fail(std::string("The provider closed the connection."));
      sent = *id;
      continue;
    }
    const json::Dynamic& message = std::get<agent::event::Message>(*event).value;
    // Only the reply to the model request counts: with 7 in `sent`, a message that has no id, the
    // text "7" as its id, or the id 6 is passed over.
    if (!sent || !message.is_object() || !message.contains("id") ||
        !message.at("id").is_number_integer() ||
        message.at("id").get<std::int64_t>() != static_cast<std::int64_t>(*sent))
      continue;
    if (message.contains("error"))
      return fail(std::string("The provider could not load its models."));
    // Stays null when `result` is missing, is not an object or has no `data`; that is then
    // reported like an empty list.
    const json::Dynamic* data = nullptr;
    if (auto result = message.find("result"); result != message.end() && result->is_object())
      if (auto found = result->find("data"); found != result->end())
        data = &*found;
    if (data && data->is_array() && !data->empty())
      return {};
    return fail(std::string("The provider returned no models."));
  }
}

}  // namespace quorvel::app::onboarding
