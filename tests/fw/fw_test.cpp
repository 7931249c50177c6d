// The runtime as a user's application meets it: `fw connect` in line mode and in frames, against
// a daemon of a private runtime folder that each test stops again.
#include <sys/stat.h>
#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio.hpp>

#include "core/api.h"
#include "core/connection.h"
#include "core/install.h"
#include "environment/environment.h"
#include "support/connection_events.h"
#include "support/runtime.h"
#include "support/temp_home.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using core::Json;

using Events = testing::ConnectionEvents;

// Drives the runtime's daemon the way an application does and checks what comes back. Line-mode
// tests call connect() first, which fills api_; run(), screen(), wait_for() and state() then go
// through request(), which dereferences api_ and blocks on context_ by way of sync(). Framed tests
// start a core::Connection with an Events queue and need no api_ unless they also send requests.
// Both ways share config_, whose session "test" is the one TearDown() stops once the client is
// gone.
class FwTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    core::install::replace_for_testing(testing::fw_program());
    environment::replace_for_testing("/usr/local/bin:/usr/bin:/bin");
    ::setenv("SHELL", "/bin/sh", 1);
    config_ = core::Config::defaults();
    // The name must match the one TearDown() stops; it also names the socket, run/fw/test.sock.
    config_.session = "test";
  }

  void TearDown() override {
    api_.reset();
    testing::stop_daemon(temp.home() / "run", "test");
  }

  // Turns a coroutine into a blocking call on the test's own thread. context_ runs only in here,
  // so nothing queued on it advances between two calls.
  template <typename T>
  T sync(asio::awaitable<T> work) {
    // A context whose run() has returned for want of work counts as stopped. Without the restart
    // the second call's run() would return at once and get() would wait for ever.
    context_.restart();
    auto future = asio::co_spawn(context_, std::move(work), asio::use_future);
    context_.run();
    // Gives the coroutine's result, or throws again what it threw.
    return future.get();
  }

  // Opens a line-mode client; gives its error text, or empty.
  std::string connect() {
    // The lambda is called on the spot, and its closure lives until the whole return statement
    // ends. That matters because the coroutine reads its captures from the closure each time it
    // resumes; sync() finishes within that statement.
    return sync([this]() -> asio::awaitable<std::string> {
      auto api = co_await core::api::Api::connect(config_);
      if (!api)
        co_return api.error().text();
      // Replaces an earlier client, if there is one.
      api_.emplace(std::move(*api));
      co_return std::string();
    }());
  }

  // The coroutine refers to both arguments without copying them, which holds because sync() does
  // not return before it is done.
  core::RequestResult<Json> request(const std::string& method, Json params) {
    return sync([&]() -> asio::awaitable<core::RequestResult<Json>> {
      co_return co_await api_->request(method, params);
    }());
  }

  // Starts a program and gives its terminal's address. Members of `extra` are laid over the
  // defaults, so "size" is added while "labels" would replace the ones set here. A refused request
  // marks the test as failed and gives an empty address, but the test goes on.
  std::string run(Json argv, Json extra = Json::object()) {
    Json params = Json::object();
    params["argv"] = std::move(argv);
    params["cwd"] = temp.home().string();
    params["labels"] = Json{{"app", "quorvel"}};
    for (auto& [key, value] : extra.items())
      params[key] = value;
    auto record = request("terminal.run", params);
    EXPECT_TRUE(record) << record.error().text();
    return record ? (*record)["address"].get<std::string>() : std::string();
  }

  // A failed read gives the error's text in place of the screen, so a later comparison fails with
  // the reason in view.
  std::string screen(const std::string& address) {
    auto read = request("terminal.read", Json{{"terminal", address}});
    return read ? (*read)["text"].get<std::string>() : read.error().text();
  }

  // Reads the screen until it holds `text`; gives the last screen.
  std::string wait_for(const std::string& address, const std::string& text,
                       std::chrono::milliseconds limit = 10s) {
    // Running out of time is not a failure here: the caller gets the last screen and has to check
    // it. The text must be on the screen at the moment of a read, so one that scrolls off between
    // two reads is missed.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string last;
    while (std::chrono::steady_clock::now() < deadline) {
      last = screen(address);
      if (last.find(text) != std::string::npos)
        break;
      std::this_thread::sleep_for(50ms);
    }
    return last;
  }

  std::string state(const std::string& address) {
    auto record = request("terminal.get", Json{{"terminal", address}});
    return record ? (*record)["state"].get<std::string>() : record.error().text();
  }

  core::Config config_;
  // Members are destroyed in reverse order, so api_ goes before the context it was connected on.
  asio::io_context context_;
  std::optional<core::api::Api> api_;
};

TEST_F(FwTest, TerminalsOutliveClientsAndTakeInput) {
  ASSERT_EQ(connect(), "");
  // The sleep keeps the program running, so that the terminal is still live when the second client
  // looks.
  const std::string address = run(Json::array({"sh", "-c", "printf hi; sleep 60"}));
  EXPECT_NE(wait_for(address, "hi").find("hi"), std::string::npos);
  // One line per row, trailing white space removed.
  EXPECT_EQ(screen(address).substr(0, 3), "hi\n");

  api_.reset();  // the client ends; the terminal stays
  ASSERT_EQ(connect(), "");
  EXPECT_EQ(screen(address).substr(0, 2), "hi");
  EXPECT_EQ(state(address), "live");

  // A program that shows every byte it gets.
  const std::string shows =
      run(Json::array({"sh", "-c", "stty raw -echo; echo ready; exec cat -vT"}));
  // "ready" is printed after stty has run. Input sent sooner could meet a terminal that still
  // echoes, edits lines and turns an interrupt into a signal.
  wait_for(shows, "ready");
  ASSERT_TRUE(request("terminal.send", Json{{"terminal", shows}, {"text", "hello"}}));
  ASSERT_TRUE(request("terminal.keys", Json{{"terminal", shows}, {"keys", {"up", "tab", "esc"}}}));
  ASSERT_TRUE(request("terminal.interrupt", Json{{"terminal", shows}}));
  // Read from the left: "hello" and the carriage return that terminal.send adds (^M), up (^[[A),
  // tab (^I), esc (^[), and the interrupt, which raw mode passes on as a plain byte (^C).
  EXPECT_NE(wait_for(shows, "hello^M^[[A^I^[^C").find("hello^M^[[A^I^[^C"), std::string::npos);
  auto record = request("terminal.get", Json{{"terminal", shows}});
  ASSERT_TRUE(record);
  // One send, one set of keys and one interrupt leave the turn at 1.
  EXPECT_EQ((*record)["turn"], 1);
  EXPECT_EQ((*record)["labels"], (Json{{"app", "quorvel"}}));
  EXPECT_TRUE((*record)["pid"].is_number_integer());
  EXPECT_TRUE((*record)["foreground"]["pid"].is_number_integer());

  // An interrupt in a cooked terminal is the signal.
  const std::string trapped = run(Json::array(
      {"sh", "-c",
       "trap 'echo interrupted; exit 0' INT; echo waiting; while :; do sleep 0.1; done"}));
  // The script prints "waiting" after setting its trap, so the interrupt cannot arrive while
  // SIGINT would still end the shell.
  wait_for(trapped, "waiting");
  ASSERT_TRUE(request("terminal.interrupt", Json{{"terminal", trapped}}));
  EXPECT_NE(wait_for(trapped, "interrupted").find("interrupted"), std::string::npos);

  ASSERT_TRUE(request("terminal.kill", Json{{"terminal", address}}));
  // A killed terminal keeps its record: it can still be queried, and sending to it is rejected. An
  // address that was never given out fails differently, with "No terminal".
  EXPECT_EQ(state(address), "finished");
  auto refused = request("terminal.send", Json{{"terminal", address}, {"text", "late"}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().rejected());
  auto unknown = request("terminal.get", Json{{"terminal", "fw-none"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "No terminal \"fw-none\"");
}

TEST_F(FwTest, ProgramsRunWithoutAShellInTheirOwnEnvironment) {
  ASSERT_EQ(connect(), "");
  // With no shell in between, $HOME stays as written and "a b" remains one argument.
  const std::string plain = run(Json::array({"printf", "[%s] [%s]", "$HOME", "a b"}));
  EXPECT_NE(wait_for(plain, "[$HOME] [a b]").find("[$HOME] [a b]"), std::string::npos);

  // The runtime's configuration folder stays the runtime's; the request's environment applies,
  // but cannot replace or remove the runtime's own entries.
  const std::string env = run(
      Json::array({"sh", "-c",
                   "echo \"cfg=${XDG_CONFIG_HOME-unset} extra=$EXTRA id=$FW_TERMINAL_ID "
                   "socket=${FW_SOCKET-unset} ids=$(env | grep -c ^FW_TERMINAL_ID=)\"; sleep 60"}),
      Json{{"env", Json{{"EXTRA", "yes"}, {"FW_TERMINAL_ID", "fw-fake"}, {"FW_SOCKET", nullptr}}},
           {"size", Json{{"cols", 300}, {"rows", 24}}}});
  // The 300 columns keep the long line with the socket's path on one row; a wrapped row would
  // break the search below.
  const std::string shown = wait_for(env, "cfg=");
  const std::string socket = (temp.home() / "run/fw/test.sock").string();
  // FW_TERMINAL_ID was given a false value and FW_SOCKET a null, yet both show the runtime's
  // values. The count of 1 proves that the false id was not left beside the real one as a second
  // entry.
  EXPECT_NE(shown.find("cfg=unset extra=yes id=" + env + " socket=" + socket + " ids=1"),
            std::string::npos)
      << shown;

  auto relative =
      request("terminal.run", Json{{"argv", {"./nothing-here"}}, {"labels", Json::object()}});
  // A program that cannot be found fails the request itself, so no terminal is made that would end
  // at once.
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().text(), "Could not find ./nothing-here");

  const std::string folder = (temp.home() / "run/fw").string();
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder + "/test.sock").c_str(), &info), 0);
  // Only the bits of group and others are tested; the owner's may be anything.
  EXPECT_EQ(info.st_mode & 077, 0u);
}

TEST_F(FwTest, AClientRunsABoundedNumberOfTerminals) {
  constexpr int kMost = 64;
  ASSERT_EQ(connect(), "");
  std::vector<std::string> running;
  for (int i = 0; i < kMost; ++i) {
    // Each sleep has to outlast the whole loop, or a terminal that ended would free a place and
    // the 65th request would succeed.
    running.push_back(run(Json::array({"sleep", "60"})));
    ASSERT_FALSE(running.back().empty()) << "terminal " << i;
  }
  // Sent through request() and not run(), because run() counts a refusal as a test failure.
  Json params = Json{{"argv", {"sleep", "60"}}, {"cwd", temp.home().string()}};
  auto refused = request("terminal.run", params);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().rejected());
  EXPECT_EQ(refused.error().text(),
            "A client may run at most 64 terminals at a time; end one before starting another");

  // A terminal that has ended leaves room; another client has room of its own.
  ASSERT_TRUE(request("terminal.kill", Json{{"terminal", running.front()}}));
  // The kill leaves 63 running, so this request makes 64 again and the next is refused.
  EXPECT_TRUE(request("terminal.run", params));
  EXPECT_FALSE(request("terminal.run", params));
  api_.reset();
  ASSERT_EQ(connect(), "");
  // The first client's terminals outlive it, but they do not count against the new one.
  EXPECT_TRUE(request("terminal.run", params));
}

TEST_F(FwTest, QueriesAreAnsweredWithoutAView) {
  ASSERT_EQ(connect(), "");
  const std::string address =
      run(Json::array(
              {"sh", "-c",
               "stty raw -echo; printf '\\033[c\\033]10;?\\007\\033[2;3H\\033[6n'; exec cat -v"}),
          Json{{"display", Json{{"fg", "#102030"}, {"bg", "#000000"}, {"cell", {9, 21}}}}});
  // The answers come in the order asked: device attributes, foreground colour, cursor position.
  // Each 8-bit colour part is doubled to 16 bits, so #102030 reads 1010/2020/3030. The cursor had
  // been moved to row 2, column 3, hence 2;3R. cat -v shows each escape byte as ^[.
  const std::string answers = "^[[?62;22c^[]10;rgb:1010/2020/3030^[\\^[[2;3R";
  EXPECT_NE(wait_for(address, answers).find(answers), std::string::npos) << screen(address);

  // Palette queries get the sixteen colours the view gave, not the built-in ones.
  Json palette = Json::array();
  // Only entry 1 differs from black, so the expected answer also proves that the right index was
  // looked up.
  for (int i = 0; i < 16; ++i)
    palette.push_back(i == 1 ? "#a1b2c3" : "#000000");
  const std::string colours = run(
      Json::array({"sh", "-c", "stty raw -echo; printf '\\033]4;1;?\\007'; exec cat -v"}),
      Json{{"display",
            Json{{"fg", "#102030"}, {"bg", "#000000"}, {"cell", {9, 21}}, {"palette", palette}}}});
  const std::string red = "^[]4;1;rgb:a1a1/b2b2/c3c3^[\\";
  EXPECT_NE(wait_for(colours, red).find(red), std::string::npos) << screen(colours);
}

TEST_F(FwTest, InvalidSessionNamesAreRefused) {
  // Taken as a path, this name would lead out of the runtime folder. Standard input is /dev/null
  // so that the command cannot sit waiting for input.
  const std::string command = testing::fw_program().string() +
                              " connect --session ../elsewhere </dev/null 2>" +
                              (temp.home() / "err").string();
  EXPECT_NE(std::system(command.c_str()), 0);
  EXPECT_EQ(testing::read_file(temp.home() / "err"), "fw: Invalid session name \"../elsewhere\"\n");
}

// --- the framed link ---

std::string describe(const std::optional<core::Event>& event) {
  // Used in assertion messages. Events other than Failed are shown by their position in the
  // variant.
  if (!event)
    return "no event";
  if (auto* failed = std::get_if<core::event::Failed>(&*event))
    return "Failed: " + failed->text;
  return "event " + std::to_string(event->index());
}

// Gives an empty string for events that are not output, so loops can append the result without
// checking the kind.
std::string output_of(const core::Event& event) {
  if (auto* out = std::get_if<core::event::Output>(&event))
    return out->bytes;
  return {};
}

TEST_F(FwTest, FramedTerminalResizesAndReportsItsExit) {
  Events events;
  // No address means a new terminal; the tests that pass one attach to it. `events` is declared
  // first, so it outlives the connection that holds its wake callback.
  auto connection =
      core::Connection::start(config_, std::nullopt, temp.home(),
                              Json{{"fg", "#ffffff"}, {"bg", "#000000"}}, events.wake());
  auto attached = events.next(connection);
  ASSERT_TRUE(attached && std::holds_alternative<core::event::Attached>(*attached))
      << describe(attached);
  const auto& info = std::get<core::event::Attached>(*attached);
  EXPECT_TRUE(info.address.starts_with("fw-"));
  EXPECT_EQ(info.version, "0.1.21");
  ASSERT_TRUE(connection.send(core::input::Resize{100, 30}));
  // The resize goes out before the command, and stty prints rows first, so 100 columns by 30 rows
  // must read "30 100". The \r stands for the Enter key.
  ASSERT_TRUE(connection.send(core::input::Bytes{"stty size; exit 3\r"}));
  std::string seen;
  std::optional<std::string> exited;
  while (auto event = events.next(connection)) {
    seen += output_of(*event);
    if (auto* out = std::get_if<core::event::Output>(&*event)) {
      // The acknowledgement carries the number of bytes just taken.
      ASSERT_TRUE(connection.send(core::input::Ack{static_cast<std::uint32_t>(out->bytes.size())}));
    }
    if (auto* done = std::get_if<core::event::Exited>(&*event)) {
      exited = done->text;
      break;
    }
  }
  EXPECT_NE(seen.find("30 100"), std::string::npos) << seen;
  EXPECT_EQ(exited, "Exited (3)");
  // After the exit a kill needs no request.
  ASSERT_TRUE(connection.send(core::input::Kill{}));
  auto closed = events.next(connection);
  ASSERT_TRUE(closed);
  EXPECT_TRUE(std::holds_alternative<core::event::Closed>(*closed));
}

TEST_F(FwTest, AttachGivesHistoryThenLiveOutputAndDetachKeepsTheTerminal) {
  ASSERT_EQ(connect(), "");
  const std::string address = run(Json::array({"sh", "-c", "seq 1 300; exec cat"}));
  // All 300 lines must have been printed before the view attaches, so that they reach it as
  // history.
  wait_for(address, "300");
  {
    Events events;
    auto connection =
        core::Connection::start(config_, address, temp.home(), Json::object(), events.wake());
    auto attached = events.next(connection);
    ASSERT_TRUE(attached && std::holds_alternative<core::event::Attached>(*attached))
        << describe(attached);
    std::string history;
    // The line break in front makes sure that 300 starts a line.
    while (history.find("\r\n300") == std::string::npos) {
      auto event = events.next(connection);
      ASSERT_TRUE(event);
      history += output_of(*event);
    }
    // These lines have long scrolled off the screen, so finding them proves that more than the
    // visible rows was sent. The pattern fits only the start: "2" stands alone on a line just
    // once.
    EXPECT_NE(history.find("1\r\n2\r\n3\r\n"), std::string::npos) << history.substr(0, 40);
    ASSERT_TRUE(request("terminal.send", Json{{"terminal", address}, {"text", "live line"}}));
    std::string live;
    // The text comes twice, first as the terminal's echo and then as the copy cat writes.
    while (live.find("live line\r\nlive line") == std::string::npos) {
      auto event = events.next(connection);
      ASSERT_TRUE(event) << live;
      live += output_of(*event);
    }
  }  // the view lets go: the connection detaches without killing
  // Gives the daemon time to notice the dropped link; asked at once, it could say "live" before it
  // had dealt with the detach.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(state(address), "live");

  Events events;
  auto connection =
      core::Connection::start(config_, address, temp.home(), Json::object(), events.wake());
  ASSERT_TRUE(events.next(connection));  // Attached
  ASSERT_TRUE(connection.send(core::input::Kill{}));
  // The loop also ends when no event comes in time, and the flag tells the two endings apart.
  bool closed = false;
  while (auto event = events.next(connection)) {
    if (std::holds_alternative<core::event::Closed>(*event)) {
      closed = true;
      break;
    }
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(state(address), "finished");

  // A finished terminal is not attached: its text comes once, then "Exited".
  Events again;
  auto replay =
      core::Connection::start(config_, address, temp.home(), Json::object(), again.wake());
  std::vector<core::Event> got;
  // The order is fixed: Attached, one Output with the whole text, Exited.
  while (got.size() < 3) {
    auto event = again.next(replay);
    ASSERT_TRUE(event);
    got.push_back(*event);
  }
  EXPECT_TRUE(std::holds_alternative<core::event::Attached>(got[0]));
  EXPECT_NE(output_of(got[1]).find("299\r\n300\r\nlive line"), std::string::npos);
  ASSERT_TRUE(std::holds_alternative<core::event::Exited>(got[2]));
  EXPECT_EQ(std::get<core::event::Exited>(got[2]).text, "Exited");
  ASSERT_TRUE(replay.send(core::input::Kill{}));
  auto last = again.next(replay);
  ASSERT_TRUE(last);
  EXPECT_TRUE(std::holds_alternative<core::event::Closed>(*last));
}

// A view that comes back attaches at its own size: the program sees a size change only when that
// size differs from the one it has, and the screen is replayed after the change.
TEST_F(FwTest, AttachAtTheViewsSizeResizesOnlyWhenItDiffers) {
  ASSERT_EQ(connect(), "");
  const std::string address =
      run(Json::array({"sh", "-c",
                       "trap 'echo WINCH; stty size' WINCH; i=0; "
                       "while :; do i=$((i+1)); echo tick $i; sleep 0.05; done"}),
          Json{{"size", Json{{"cols", 100}, {"rows", 30}}}});
  // By the third tick the trap is set, so no size change can go unnoticed.
  wait_for(address, "tick 3");
  // Watches for a second and a half, and on until `wanted` has come.
  auto attach = [&](std::uint16_t cols, std::uint16_t rows, const std::string& wanted) {
    Events events;
    auto connection =
        core::Connection::start(config_, address, temp.home(), Json::object(), events.wake());
    // The size is set before any event is taken, and the same size is sent again after Attached.
    // The repeat must not reach the program as a second change.
    connection.set_size(cols, rows);
    std::string seen;
    const auto start = std::chrono::steady_clock::now();
    // The first 1.5 seconds are always watched in full, so a late WINCH is still counted. After
    // that the loop goes on only while `wanted` is absent, up to 20 seconds in all.
    while (std::chrono::steady_clock::now() < start + 1500ms ||
           (seen.find(wanted) == std::string::npos &&
            std::chrono::steady_clock::now() < start + 20s)) {
      // The short wait lets the loop look at the clock again; no event here just means a quiet
      // moment.
      auto event = events.next(connection, 200ms);
      if (!event)
        continue;
      if (std::holds_alternative<core::event::Attached>(*event)) {
        // EXPECT and not ASSERT, since ASSERT returns without a value and this lambda gives a
        // string.
        EXPECT_TRUE(connection.send(core::input::Resize{cols, rows}));
      }
      if (auto* out = std::get_if<core::event::Output>(&*event)) {
        seen += out->bytes;
        EXPECT_TRUE(
            connection.send(core::input::Ack{static_cast<std::uint32_t>(out->bytes.size())}));
      }
    }
    return seen;
  };
  auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      ++n;
    return n;
  };
  for (int restart = 0; restart < 2; ++restart) {
    // 100 by 30 is the size the terminal was started with, so neither attach may signal the
    // program.
    const std::string seen = attach(100, 30, "tick");
    EXPECT_NE(seen.find("tick"), std::string::npos);
    EXPECT_EQ(count(seen, "WINCH"), 0u) << "restart " << restart;
  }
  // 90 columns by 25 rows, which stty prints as "25 90".
  const std::string resized = attach(90, 25, "25 90");
  // The replay holds the screen at the new size, and the program was told once.
  EXPECT_EQ(count(resized, "WINCH"), 1u) << resized.substr(0, 200);
  EXPECT_NE(resized.find("25 90"), std::string::npos);
  auto record = request("terminal.get", Json{{"terminal", address}});
  ASSERT_TRUE(record);
  // The new size stays with the terminal after the view has gone.
  EXPECT_EQ((*record)["size"], (Json{{"cols", 90}, {"rows", 25}}));
  ASSERT_TRUE(request("terminal.kill", Json{{"terminal", address}}));
}

TEST_F(FwTest, FiftyMegabytesArriveWholeAndInOrder) {
  const fs::path file = temp.home() / "data.txt";
  std::string data;
  {
    // The inner block closes the stream, so the file is complete on disk before cat reads it.
    std::ofstream out(file, std::ios::binary);
    char line[64];
    for (int i = 1; data.size() < 50'000'000; ++i) {
      // Each line is 47 bytes, so the loop stops after 1,063,830 lines, at 50,000,010 bytes. The
      // running number makes every line different, so a lost or swapped piece shows up in the
      // comparison.
      const int n =
          std::snprintf(line, sizeof line, "%08d abcdefghijklmnopqrstuvwxyz 0123456789\n", i);
      data.append(line, static_cast<std::size_t>(n));
    }
    out << data;
  }
  Events events;
  auto connection =
      core::Connection::start(config_, std::nullopt, temp.home(), Json::object(), events.wake());
  ASSERT_TRUE(events.next(connection));  // Attached
  ASSERT_TRUE(connection.send(core::input::Resize{120, 40}));
  // printf turns \105 into E. The echoed command therefore does not contain END-OF-DATA, and the
  // loop below stops at the real end, not at the echo.
  ASSERT_TRUE(connection.send(
      core::input::Bytes{"cat " + file.string() + "; printf '\\105ND-OF-DATA\\n'\r"}));
  std::string seen;
  // Leaves room for the carriage return the terminal adds to each line, without growing the string
  // on the way.
  seen.reserve(data.size() * 2);
  while (seen.find("END-OF-DATA") == std::string::npos) {
    auto event = events.next(connection, 60s);
    ASSERT_TRUE(event) << "output stopped after " << seen.size() << " bytes";
    if (auto* out = std::get_if<core::event::Output>(&*event)) {
      seen += out->bytes;
      ASSERT_TRUE(connection.send(core::input::Ack{static_cast<std::uint32_t>(out->bytes.size())}));
    }
  }
  // Skips the prompt and the echoed command, which come before the file's first line.
  const auto first = seen.find("00000001 abc");
  const auto end = seen.find("END-OF-DATA");
  ASSERT_NE(first, std::string::npos);
  std::string got;
  got.reserve(data.size());
  for (std::size_t i = first; i < end; ++i) {
    // Drops a carriage return only when a line feed follows, which undoes the terminal's line
    // endings: "9\r\n" becomes "9\n". Any other one stays and would make the comparison fail.
    if (seen[i] == '\r' && i + 1 < end && seen[i + 1] == '\n')
      continue;
    got += seen[i];
  }
  EXPECT_EQ(got.size(), data.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print both 50 MB strings.
  EXPECT_TRUE(got == data) << "the output differs from the file";
  ASSERT_TRUE(connection.send(core::input::Kill{}));
}

}  // namespace
}  // namespace quorvel
