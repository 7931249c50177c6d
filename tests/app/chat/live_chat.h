#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>

#include "agent/client.h"
#include "app/chat/chat.h"
#include "chat/record.h"

namespace quorvel::testing {

// An agent connection whose driver reads its requests and answers none, until the chat drops
// it: a chat that holds it is connecting for as long as the test wants.
inline agent::Started idle_connection() {
  return agent::Client::start(
      [](agent::Connection& connection) -> boost::asio::awaitable<Result<>> {
        while (co_await connection.requests.pop()) {
        }
        co_return Result<>{};
      },
      {});
}

// A live chat record in the given flags, holding an idle connection when `client` is set, for
// `Hub::insert_live`.
inline chat::Record live_record(agent::SavedChat saved, bool client = false) {
  chat::Record record;
  record.saved = std::move(saved);
  record.items = record.saved.session.transcript;
  record.history_ready = !record.saved.session.thread_id;
  if (client) {
    agent::Started started = idle_connection();
    record.connection.client.emplace(std::move(started.client));
    record.connection.events.emplace(std::move(started.events));
  }
  return record;
}

// A record like the live chat's (its record, items, catalogue and connection flags), holding an
// idle connection in place of the chat's own: for a chat that starts over in a state its test
// gives it.
inline chat::Record record_like(const app::chat::Chat& chat) {
  chat::Record record = live_record(chat.saved, true);
  record.items = chat.items.all();
  record.connection.connected = chat.connection.connected;
  record.connection.disconnected = chat.connection.disconnected;
  record.connection.models = chat.connection.models;
  record.history_ready = chat.history_ready;
  return record;
}

}  // namespace quorvel::testing
