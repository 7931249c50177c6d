#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent_records/item.h"
#include "agent_records/provider.h"
#include "base/error.h"
#include "json/document.h"

// Multiple-choice questions an agent draws in its terminal: read from the visible text, offered
// to the chat as requests, and answered by keystrokes that are checked against the screen again
// before anything is submitted.
namespace quorvel::agent::native::questions {

// A question read from the screen.
struct Menu {
  json::Dynamic question;
  // The row the interface's cursor stands on; options count from 0, then the free-text row,
  // then (multi-select) the "Next" row.
  std::size_t cursor = 0;
  std::set<std::size_t> ticked;
  // Text typed into the free-text row of a multi-select question.
  std::optional<std::string> typed;
  bool operator==(const Menu&) const = default;
};

struct OptionLine {
  std::size_t index = 0;
  bool selected = false;
  bool ticked = false;
  std::string label;
  bool operator==(const OptionLine&) const = default;
};

// Pure line and screen readers. Any thread.
std::optional<OptionLine> option_line(std::string_view line);
std::optional<OptionLine> agy_option(std::string_view line);
std::string compact(std::string_view text);
// The question on the screen, if the provider's interface draws one; `pending_question` is the
// session log's open question (Codex draws its questions from it).
std::optional<Menu> parse(Provider provider, std::string_view screen,
                          const std::optional<json::Dynamic>& pending_question);
// The request offered to the chat, with an id that changes when the user sends a new message.
json::Dynamic request(const Menu& menu, std::span<const Item> items);

// What answering needs of the agent's terminal. On the connection thread.
class Screen {
 public:
  virtual ~Screen() = default;
  // Brings the session log reader up to date.
  virtual boost::asio::awaitable<Result<>> pull() = 0;
  // Reads the visible text and parses it.
  virtual boost::asio::awaitable<Result<std::optional<Menu>>> read() = 0;
  virtual boost::asio::awaitable<Result<>> keys(std::vector<std::string> keys) = 0;
  // Types text into the interface, as a chat message is typed.
  virtual boost::asio::awaitable<Result<>> send(std::string text) = 0;
  virtual boost::asio::awaitable<void> sleep(std::chrono::milliseconds duration) = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;
};

// The request object of the question the screen shows, or null when it shows none.
boost::asio::awaitable<Result<json::Dynamic>> current(Screen& screen, std::span<const Item> items);
// Moves the interface's cursor from one row to another with one request of arrow keys.
boost::asio::awaitable<Result<>> move_to(Screen& screen, std::size_t from, std::size_t to);
// Answers the question of a "quorvel/answerQuestion" request; an empty object on success.
boost::asio::awaitable<Result<json::Dynamic>> answer(const json::Dynamic& params, Screen& screen,
                                                     Provider provider,
                                                     std::span<const Item> items);

}  // namespace quorvel::agent::native::questions
