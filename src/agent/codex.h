#pragma once

#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/writable_pipe.hpp>

#include "agent/client.h"
#include "agent/protocol.h"
#include "base/error.h"
#include "json/document.h"

namespace quorvel::agent {

// How Codex's start-up went, for the sentence shown when it failed.
struct CodexStartup {
  // Codex answered `initialize` and `initialized` was written.
  bool initialized = false;
  // The loop ended on Codex's side (its output or input ended or failed), so its exit status
  // tells why. When the driver ended it (an initialisation error, a time-out), the driver closed
  // Codex's input and the exit status says nothing.
  bool ended_by_itself = false;
  // Codex wrote something that is no message: that is the fault, whatever its exit says.
  bool unreadable = false;
};

// The Codex driver: runs `codex app-server --listen stdio://` and passes the chat's messages to
// it and Codex's messages back, unchanged, failing a request that stays unanswered beyond the
// request limit. Success when the chat closed its queue. On the connection thread.
boost::asio::awaitable<Result<>> serve(Connection& connection);

// The handshake and the proxy loop over Codex's output and input; takes over `requests` and drops
// it when it returns.
boost::asio::awaitable<Result<>> transport(LineReader reader, boost::asio::writable_pipe& writer,
                                           Receiver<json::Dynamic> requests, Sender<Event>& events,
                                           CodexStartup& startup, const Timing& timing);

}  // namespace quorvel::agent
