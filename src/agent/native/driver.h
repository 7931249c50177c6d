#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/client.h"
#include "agent/native/runtime.h"
#include "agent/native/start.h"
#include "agent_records/model.h"
#include "agent_records/provider.h"
#include "agent_records/saved_session.h"
#include "base/error.h"
#include "json/document.h"
#include "log/locate.h"
#include "log/log.h"

// The in-terminal driver: follows an agent that runs its own interface in a runtime terminal and
// presents it to the chat in the agent protocol. Everything here runs on the connection thread.
namespace quorvel::agent::native {

// The driver's intervals and waits; tests shorten them.
struct Limits {
  std::chrono::milliseconds poll{500};
  std::chrono::milliseconds log_search{5000};
  std::chrono::milliseconds restart_wait{30000};
  std::chrono::milliseconds restart_check{250};
  std::chrono::milliseconds grok_busy{3000};
  // For the model catalogue, from the headless program's start to its last page.
  std::chrono::milliseconds catalogue{90000};
};

// What the connection thread hands to the driver besides the runtime and the queues.
struct Inputs {
  Provider provider = Provider::Codex;
  SavedSession session;
  std::vector<Model> catalogue;
  Launch launch;
  log::Places places;
  // Empty: the operating system's own view.
  std::shared_ptr<log::Processes> processes;
  Limits limits;
};

// Sends {method, params} to the chat, waiting while its queue is full.
boost::asio::awaitable<Result<>> notify(Sender<Event>& events, std::string_view method,
                                        json::Dynamic params);

class Driver final {
 public:
  Driver(Runtime& runtime, Inputs inputs, Connection& connection);

  // Settles the terminal (re-attached, started or restarted), announces it and sends Connected.
  boost::asio::awaitable<Result<>> set_up();
  // One poll of the terminal and the log; notifies what changed.
  boost::asio::awaitable<Result<>> poll();
  // Answers one request of the chat with one reply.
  boost::asio::awaitable<Result<>> answer(const json::Dynamic& request);
  // Polls and answers until the chat closes its queue (success) or something fails.
  boost::asio::awaitable<Result<>> run();

  const SavedSession& session() const { return session_; }
  const std::vector<PendingMessage>& pending() const { return pending_; }
  std::uint64_t polls() const { return polls_; }

 private:
  using Clock = Timing::Clock;

  boost::asio::awaitable<Result<>> announce();
  boost::asio::awaitable<Result<>> settle();
  // Kills the terminal this connection started and has not told the chat about, if any.
  boost::asio::awaitable<void> let_go();
  // The chat dropped its end of the events or closed its requests: it is letting this
  // connection go.
  bool chat_left() const;
  boost::asio::awaitable<Result<>> start_new();
  // Antigravity: follows the conversation its status file names.
  void sync_antigravity(log::Log& log) const;
  boost::asio::awaitable<Result<>> catch_up(log::Log& log);
  boost::asio::awaitable<Result<json::Dynamic>> handle(std::string_view method,
                                                       const json::Dynamic& params, bool steer);
  boost::asio::awaitable<Result<json::Dynamic>> type_message(const json::Dynamic& params,
                                                             bool steer);
  boost::asio::awaitable<Result<>> restart_for_settings();
  boost::asio::awaitable<core::RequestResult<json::Dynamic>> request(std::string_view method,
                                                                     const json::Dynamic& params);
  // A request whose only parameter is the session's terminal.
  boost::asio::awaitable<core::RequestResult<json::Dynamic>> call(std::string_view method);
  boost::asio::awaitable<Result<>> get_record();
  Result<> locate(log::Log& log);
  // A log file that is gone (Codex moves old conversations to its archive) is looked for again.
  Result<> relocate(log::Log& log);
  // The request object of the question on the agent's screen, or null.
  boost::asio::awaitable<Result<json::Dynamic>> current_question();
  void apply_turn_settings(const json::Dynamic& params);
  json::Dynamic snapshot() const;
  json::Dynamic terminal_params() const;

  Runtime& runtime_;
  Inputs in_;
  SavedSession& session_;
  Connection& connection_;
  json::Dynamic record_;
  json::Dynamic running_options_;
  log::Log log_;
  std::vector<PendingMessage> pending_;
  std::string state_ = "starting";
  json::Dynamic question_;
  std::vector<json::Dynamic> confirmations_;
  std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> last_settings_;
  // The last snapshot sent, without its items, and the items it carried.
  std::optional<json::Dynamic> last_snapshot_;
  std::vector<Item> last_items_;
  Clock::time_point last_search_;
  std::optional<Clock::time_point> busy_since_;
  std::pair<std::string, std::string> previous_settings_;
  bool started_ = false;
  // A terminal this connection started whose announcement has not reached the chat yet.
  std::optional<std::string> unannounced_;
  bool resume_prompt_due_ = false;
  bool delivery_uncertain_ = false;
  std::uint64_t polls_ = 0;
  std::minstd_rand coin_{std::random_device{}()};
};

// The driver of one connection from set-up to the chat's close of its queue; takes `inputs`
// over before it first waits.
boost::asio::awaitable<Result<>> serve_connected(Runtime& runtime, Inputs& inputs,
                                                 Connection& connection);

}  // namespace quorvel::agent::native
