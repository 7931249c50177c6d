/*
 * Starts an agent program, exchanges JSON lines with it and ends it together with what it started.
 * Process::spawn launches the child and a detached read_messages coroutine, which fills a bounded
 * queue from the child's output. The reading calls all take from that queue through poll, while
 * send writes straight to the input pipe. rpc and claude_initialize consume whatever arrives until
 * their answer comes, so they belong to the set-up, before ordinary messages matter. stop is the
 * orderly end; the destructor only kills and closes, because it cannot wait.
 */
#include "agent/cli/process.h"

#include <csignal>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/client.h"
#include "base/process.h"
#include "environment/environment.h"

namespace quorvel::agent::cli {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// An error response: its message ("Agent request failed" when that is not a string), with its
// data as the cause when that is a non-empty string.
Error response_error(const json::Dynamic& error) {
  std::string text = "Agent request failed";
  if (!error.is_object())
    return Error(text);
  if (auto message = error.find("message"); message != error.end() && message->is_string())
    text = message->get<std::string>();
  // For example, message "Denied" with data "no token" gives the error "no token" with "Denied" as
  // its context.
  if (auto data = error.find("data");
      data != error.end() && data->is_string() && !data->get_ref<const std::string&>().empty())
    return Error(data->get<std::string>()).context(std::move(text));
  return Error(text);
}

}  // namespace

bp::process launch(const asio::any_io_executor& executor, const fs::path& program,
                   const std::vector<std::string>& args, bp::process_stdio&& stdio,
                   const std::optional<fs::path>& cwd, boost::system::error_code& error) {
  // A write to a pipe whose reader is gone raises SIGPIPE, whose default action ends the writing
  // process. UnblockBrokenPipe below gives the child the usual behaviour back.
  process::block_broken_pipe_signal();
  const bp::filesystem::path exe(program.native());
  // The environment keeps pointers into its entries, so they must outlive the launch.
  const auto entries = process::environment_with({{"PATH", environment::PATH()}});
  bp::process_environment environment(entries);
  // The two calls differ only in the start directory; a change to one belongs in the other too.
  if (cwd) {
    return process::start(executor, error, exe, args, stdio, environment,
                          bp::process_start_dir(bp::filesystem::path(cwd->native())),
                          process::NewProcessGroup{}, process::UnblockBrokenPipe{});
  }
  return process::start(executor, error, exe, args, stdio, environment, process::NewProcessGroup{},
                        process::UnblockBrokenPipe{});
}

// A negative id addresses a whole group: 4321 becomes kill(-4321). Id 1 is refused as well, since
// it would turn into -1. The result is ignored, as the group may already be gone.
void kill_group(pid_t group) {
  // A moved-from or never started child has no id; -1 or 0 here would reach far more.
  if (group > 1)
    ::kill(-group, SIGKILL);
}

asio::awaitable<void> stop_child(bp::process& child, std::chrono::milliseconds wait) {
  using namespace asio::experimental::awaitable_operators;
  // The program leads a group of its own: what it started (tool runs, servers) ends with it.
  const pid_t group = child.id();
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  // Whichever wait finishes first cancels the other. as_tuple turns errors into values, so a
  // failed wait on the child also counts as finished and gives index 0 instead of throwing.
  auto first = co_await (child.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                         timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (first.index() == 0) {
    kill_group(group);
    co_return;
  }
  kill_group(group);
  boost::system::error_code error;
  // Aimed at the child itself, so it is also tried when kill_group refused the id. If it fails,
  // the wait below is skipped, because nothing would then bound it.
  child.terminate(error);
  if (error)
    co_return;
  co_await child.async_wait(asio::as_tuple(asio::use_awaitable));
}

// The reader is held by shared pointer because this coroutine runs detached and may outlive the
// Process that started it.
asio::awaitable<void> read_messages(std::shared_ptr<LineReader> reader, Sender<Entry> out) {
  for (;;) {
    Entry entry = co_await read_message(*reader);
    // Noted before the entry is moved away. The push comes first in the condition below, so the
    // error that ends reading still reaches the queue.
    const bool stopped = !entry;
    if (!co_await out.push(std::move(entry)) || stopped)
      co_return;
  }
}

Process::Process(bp::process child, asio::writable_pipe input, Receiver<Entry> messages,
                 std::shared_ptr<LineReader> reader, Timing timing)
    : child_(std::move(child)),
      input_(std::move(input)),
      messages_(std::move(messages)),
      reader_(std::move(reader)),
      timing_(std::move(timing)) {}

// Moving leaves `reader_` null in the source, which is why the destructor tests it.
Process::Process(Process&&) noexcept = default;

Process::~Process() {
  boost::system::error_code ignored;
  if (child_.running(ignored))
    kill_group(child_.id());
  // The reader may be blocked on a pipe that a grandchild keeps open; end it here.
  if (reader_) {
    reader_->pipe().close(ignored);
  }
}

asio::awaitable<Result<Process>> Process::spawn(std::string_view program,
                                                std::vector<std::string> args,
                                                std::optional<fs::path> cwd, Timing timing) {
  // Prepared up front because both a program that isn't found and a failed launch use it as
  // context around their own cause.
  const std::string failure = fmt::format(
      "Could not start {}. Install its CLI and complete its setup, then reconnect.", program);
  auto path = binary_for(program);
  if (!path)
    co_return fail(std::move(path.error()).context(failure));
  auto executor = co_await asio::this_coro::executor;
  asio::writable_pipe input(executor);
  asio::readable_pipe output(executor);
  boost::system::error_code error;
  bp::process child =
      launch(executor, *path, args, bp::process_stdio{input, output, nullptr}, cwd, error);
  if (error)
    co_return fail(Error::from_code(error).context(failure));

  // The sender goes to the reading coroutine alone and the receiver to the Process. Each side can
  // therefore tell when the other is gone.
  auto [sender, receiver] = make_queue<Entry>(kQueueCapacity);
  receiver.attach(Wakeup::of(executor));
  // Shared between the coroutine, which reads from it, and the Process, whose destructor closes
  // its pipe to end a pending read.
  auto reader = std::make_shared<LineReader>(std::move(output));
  asio::co_spawn(executor, read_messages(reader, std::move(sender)), asio::detached);
  co_return Process(std::move(child), std::move(input), std::move(receiver), std::move(reader),
                    std::move(timing));
}

asio::awaitable<Result<>> Process::send(const json::Dynamic& message) {
  co_return co_await write_message(input_, message);
}

std::optional<Entry> Process::poll() {
  // The queue is emptied before its end is reported, so messages that arrived before the program
  // quit are still delivered, followed by the reader's own error. After that, each call gives
  // "Agent disconnected".
  if (auto entry = messages_.try_pop())
    return entry;
  if (messages_.ended())
    return Entry(fail("Agent disconnected"));
  return std::nullopt;
}

asio::awaitable<Entry> Process::next_before(Timing::Clock::time_point deadline,
                                            std::string_view timed_out) {
  std::optional<Entry> entry;
  // poll removes what it finds, so the condition has to store the entry rather than only test for
  // one. An error entry ends the wait like a message does; only an empty `entry` means that the
  // deadline passed.
  co_await wait_until(timing_, deadline, [&] {
    entry = poll();
    return entry.has_value();
  });
  if (!entry)
    co_return fail(std::string(timed_out));
  co_return std::move(*entry);
}

asio::awaitable<Result<json::Dynamic>> Process::next() {
  // The clock cannot pass the latest time point, so this waits without limit and needs no timeout
  // text.
  co_return co_await next_before(Timing::Clock::time_point::max(), {});
}

asio::awaitable<Result<json::Dynamic>> Process::rpc(std::string id, std::string method,
                                                    json::Dynamic params) {
  json::Dynamic request = json::Dynamic::object();
  request["jsonrpc"] = "2.0";
  // Copied rather than moved, because the loop below compares answers with it.
  request["id"] = id;
  request["method"] = std::move(method);
  request["params"] = std::move(params);
  if (auto sent = co_await send(request); !sent)
    co_return fail(std::move(sent.error()));
  // Fixed once for the whole exchange, so other messages don't extend it: with a limit of 10 s, a
  // stray message after 9 s leaves 1 s.
  const auto deadline = timing_.now() + timing_.request_limit;
  for (;;) {
    auto entry = co_await next_before(deadline, "Agent connection timed out");
    if (!entry)
      co_return fail(std::move(entry.error()));
    const json::Dynamic& message = *entry;
    if (!message.is_object())
      continue;
    const auto found = message.find("id");
    const bool has_method = message.contains("method");
    // The program numbers its own requests and might use the same id; the absent method is what
    // marks an answer.
    if (found != message.end() && found->is_string() && *found == id && !has_method) {
      // An "error" member decides even when it is null, which gives "Agent request failed". An
      // answer with neither error nor result succeeds with null.
      if (auto error = message.find("error"); error != message.end())
        co_return fail(response_error(*error));
      auto result = message.find("result");
      co_return result == message.end() ? json::Dynamic() : *result;
    }
    // The program may hold back its answer until its own request is settled, so it gets a refusal
    // at once, with its id returned in whatever type it came. A message with a method but no id
    // expects no reply and is dropped.
    if (has_method && found != message.end()) {
      json::Dynamic error = json::Dynamic::object();
      error["code"] = -32601;
      error["message"] = "This request is unavailable during connection setup.";
      json::Dynamic answer = json::Dynamic::object();
      answer["jsonrpc"] = "2.0";
      answer["id"] = *found;
      answer["error"] = std::move(error);
      if (auto sent = co_await send(answer); !sent)
        co_return fail(std::move(sent.error()));
    }
  }
}

// Claude Code's control messages are not JSON-RPC: the id and the outcome sit inside a "response"
// object, and the payload in a further "response" within it. That is why rpc can't be used here.
asio::awaitable<Result<json::Dynamic>> Process::claude_initialize() {
  json::Dynamic request = json::Dynamic::object();
  request["type"] = "control_request";
  request["request_id"] = "initialize";
  request["request"] = json::Dynamic::object({{"subtype", "initialize"}});
  if (auto sent = co_await send(request); !sent)
    co_return fail(std::move(sent.error()));
  const auto deadline = timing_.now() + timing_.request_limit;
  for (;;) {
    auto entry = co_await next_before(deadline, "Claude connection timed out");
    if (!entry)
      co_return fail(std::move(entry.error()));
    const json::Dynamic& message = *entry;
    // The object test must come first, because `value` throws on other types. A missing type reads
    // as null, which never equals the text, so the message is skipped.
    if (!message.is_object() || message.value("type", json::Dynamic()) != "control_response")
      continue;
    const auto response = message.find("response");
    if (response == message.end() || !response->is_object() ||
        response->value("request_id", json::Dynamic()) != "initialize")
      continue;
    if (response->value("subtype", json::Dynamic()) == "success")
      co_return response->value("response", json::Dynamic());
    // The error may have any shape, so it is kept as JSON text: the string bad appears with its
    // quotes, and a missing error as null. Invalid UTF-8 is replaced instead of throwing.
    const auto error = response->value("error", json::Dynamic());
    co_return fail(Error(error.dump(-1, ' ', false, json::Dynamic::error_handler_t::replace))
                       .context("Claude initialization failed"));
  }
}

asio::awaitable<void> Process::stop() {
  // An agent that ends on end of input exits by itself instead of waiting out the stop wait.
  boost::system::error_code ignored;
  input_.close(ignored);
  // This doesn't close the output pipe; the reader keeps going until the output ends or the
  // destructor closes it.
  co_await stop_child(child_, timing_.stop_wait);
}

}  // namespace quorvel::agent::cli
