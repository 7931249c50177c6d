/*
 * Checks the request and reply link to the core: the exact text of a request, the rules a reply
 * must pass, and whole conversations with a client process. The fixture writes a shell script that
 * plays the client, Api::start() launches it, and the test compares what came back with what the
 * script logged. run() drives a coroutine to its end, so test bodies stay synchronous. The replies
 * file has to exist before the script is launched, and the log of sent lines is read once the
 * conversation is over.
 */
#include "core/api.h"

#include <sys/stat.h>
#include <chrono>
#include <csignal>

#include <gtest/gtest.h>
#include <boost/asio.hpp>

#include "support/temp_home.h"

namespace quorvel::core {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;

// What connecting to `command` gives: "connected", or the error.
asio::awaitable<std::string> connect_text(Command command) {
  auto api = co_await api::Api::start(std::move(command));
  co_return api ? std::string("connected") : api.error().text();
}

// Gives the work a fresh event loop on the calling thread. run() returns when the loop has nothing
// left to do, so the future is ready by then and get() does not wait. An exception that leaves the
// coroutine is thrown again from get().
template <typename T>
T run(asio::awaitable<T> work) {
  asio::io_context context;
  auto future = asio::co_spawn(context, std::move(work), asio::use_future);
  context.run();
  return future.get();
}

// The envelope is compared as text, so the order of its members and the absence of spaces both
// count.
TEST(Envelope, MembersInOrderAndCompact) {
  EXPECT_EQ(envelope(1, "hello", Json{{"generation", 1}}),
            R"({"jsonrpc":"2.0","id":1,"method":"hello","params":{"generation":1}})");
  EXPECT_EQ(api::deadline("terminal.send"), std::chrono::seconds(90));
  // Starts with "terminal.send" and still gets 30 seconds: the longer deadline belongs to the
  // whole method name, not to a prefix.
  EXPECT_EQ(api::deadline("terminal.sendkeys"), std::chrono::seconds(30));
  EXPECT_EQ(api::deadline("terminal.read"), std::chrono::seconds(30));
}

TEST(Response, ChecksIdErrorAndResult) {
  // For an accepted reply, text is the dumped result; otherwise it is the error text. rejected
  // separates a core that answered with an error from a reply that is malformed or belongs to
  // another request.
  struct Case {
    const char* reply;
    bool ok;
    bool rejected;
    const char* text;
  };
  // The presence of a member decides, not its value: a null result is a success and a null error
  // is still a refusal. The id must be the number 5, so the string "5", -5 and a missing id all
  // fail the same way.
  const Case cases[] = {
      {R"({"id":5,"result":{"a":1}})", true, false, R"({"a":1})"},
      {R"({"id":5,"result":null})", true, false, "null"},
      {R"({"id":5,"error":{"message":"no such terminal"}})", false, true, "no such terminal"},
      {R"({"id":5,"error":{"code":3}})", false, true, "Core request failed"},
      {R"({"id":5,"error":null})", false, true, "Core request failed"},
      {R"({"id":5})", false, false, "Core response has no result"},
      {R"({"id":"5","result":1})", false, false, "Unexpected Core response"},
      {R"({"id":4,"result":1})", false, false, "Unexpected Core response"},
      {R"({"id":-5,"result":1})", false, false, "Unexpected Core response"},
      {R"({"result":1})", false, false, "Unexpected Core response"},
  };
  for (const auto& c : cases) {
    auto answer = response(Json::parse(c.reply), 5);
    EXPECT_EQ(answer.has_value(), c.ok) << c.reply;
    if (answer) {
      EXPECT_EQ(answer->dump(), c.text) << c.reply;
    } else {
      EXPECT_EQ(answer.error().rejected(), c.rejected) << c.reply;
      EXPECT_EQ(answer.error().text(), c.text) << c.reply;
    }
  }
}

// A runtime client that records each line it is sent and answers with the next line of a file.
class ApiTest : public testing::TempHomeTest {
 protected:
  // The script first writes its own process id, which fake_running() reads later. Each call
  // overwrites the same script and the next start overwrites the pid file, so only the latest
  // client can be followed.
  fs::path fake(const std::string& body) {
    const fs::path script = temp.home() / "fake-core";
    testing::write_file(script,
                        "#!/bin/sh\necho $$ > \"" + (temp.home() / "pid").string() + "\"\n" + body);
    ::chmod(script.c_str(), 0755);
    return script;
  }
  // The replies are opened once on descriptor 3, so every read takes the following line instead of
  // starting over. A request is logged before its reply is printed, which means that a caller
  // holding the answer can already find the request in the log. When the replies run out the
  // script exits, and that closes the link.
  Command scripted(const std::vector<std::string>& replies) {
    std::string all;
    for (const auto& r : replies)
      all += r + "\n";
    testing::write_file(temp.home() / "replies", all);
    const fs::path script =
        fake("exec 3<\"" + (temp.home() / "replies").string() +
             "\"\n"
             "while IFS= read -r line; do printf '%s\\n' \"$line\" >> \"" +
             (temp.home() / "sent").string() +
             "\"; IFS= read -r reply <&3 || exit 0; printf '%s\\n' \"$reply\"; done\n");
    return Command{script, {}, {}};
  }
  // Splits the log at newlines. It counts on a newline after the last line too, which the script's
  // printf writes.
  std::vector<std::string> sent() {
    std::vector<std::string> lines;
    std::string text = testing::read_file(temp.home() / "sent");
    for (std::size_t at = 0; at < text.size();) {
      auto end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }
  bool fake_running() {
    const pid_t pid = std::stoi(testing::read_file(temp.home() / "pid"));
    // Signal 0 delivers nothing and only asks whether the process exists. An exited child that has
    // not been reaped still exists, so false also means that it was waited for.
    return ::kill(pid, 0) == 0;
  }
};

TEST_F(ApiTest, HelloThenRequestsInOrder) {
  // The hello takes id 1, so the three requests must carry 2, 3 and 4 to match these replies.
  const Command command = scripted({
      R"({"jsonrpc":"2.0","id":1,"result":{"generation":1,"version":"x"}})",
      R"({"id":2,"result":{"address":"t1"}})",
      R"({"id":3,"error":{"message":"busy"}})",
      R"({"id":4,"result":null})",
  });
  const Json run_params = Json{{"argv", {"sh"}}};
  const Json send_params = Json{{"terminal", "t1"}, {"text", "hi"}};
  const Json get_params = Json{{"terminal", "t1"}};
  auto results = run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto api = co_await api::Api::start(command);
    std::vector<std::string> out;
    if (!api) {
      out.push_back(api.error().text());
      co_return out;
    }
    auto a = co_await api->request("terminal.run", run_params);
    auto b = co_await api->request("terminal.send", send_params);
    auto c = co_await api->request("terminal.get", get_params);
    out.push_back(a ? a->dump() : a.error().text());
    std::string refused = b ? b->dump() : b.error().text();
    // The prefix carries the rejected() flag into the compared text, so one comparison covers both
    // the flag and the message.
    if (!b && b.error().rejected())
      refused = "rejected: " + refused;
    out.push_back(refused);
    out.push_back(c ? c->dump() : c.error().text());
    co_return out;
  }());
  EXPECT_EQ(results, (std::vector<std::string>{R"({"address":"t1"})", "rejected: busy", "null"}));
  EXPECT_EQ(
      sent(),
      (std::vector<std::string>{
          R"({"jsonrpc":"2.0","id":1,"method":"hello","params":{"generation":1}})",
          R"({"jsonrpc":"2.0","id":2,"method":"terminal.run","params":{"argv":["sh"]}})",
          R"({"jsonrpc":"2.0","id":3,"method":"terminal.send","params":{"terminal":"t1","text":"hi"}})",
          R"({"jsonrpc":"2.0","id":4,"method":"terminal.get","params":{"terminal":"t1"}})",
      }));
}

TEST_F(ApiTest, HelloMustAnswerGenerationOne) {
  // Only the integer 1 is accepted: 2, the floating 1.0, the string "1" and a missing generation
  // are all refused.
  for (const char* reply :
       {R"({"id":1,"result":{"generation":2}})", R"({"id":1,"result":{"generation":1.0}})",
        R"({"id":1,"result":{"generation":"1"}})", R"({"id":1,"result":{}})"}) {
    EXPECT_EQ(run(connect_text(scripted({reply}))), "Unsupported Core protocol") << reply;
    // The client is gone with the refused connection.
    for (int i = 0; i < 2000 && fake_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above allows 2000 waits of 10 ms, about 20 seconds, before a client that is still
    // there fails the test.
    EXPECT_FALSE(fake_running()) << reply;
  }
}

TEST_F(ApiTest, ClosedLinkAndOversizedReply) {
  auto start = std::chrono::steady_clock::now();
  // Answers the hello, takes one request and exits 0.2 seconds later without a reply, so the link
  // closes while the request is pending.
  const Command quits{fake("read -r line\necho '{\"id\":1,\"result\":{\"generation\":1}}'\n"
                           "read -r line\nsleep 0.2\nexit 0\n"),
                      {},
                      {}};
  auto closed = run([&]() -> asio::awaitable<std::string> {
    auto api = co_await api::Api::start(quits);
    if (!api)
      co_return api.error().text();
    auto reply = co_await api->request("terminal.get", Json::object());
    co_return reply ? reply->dump() : reply.error().text();
  }());
  EXPECT_EQ(closed, "Core connection closed");
  // The bound is well under the 30 seconds checked above for other methods: the closed link has to
  // end the request, not a timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  // Sends 17,000,000 spaces and a newline, which is more than 16 MiB (16,777,216 bytes). Blanks
  // alone are no JSON value, hence the parse error below.
  const Command floods{fake("read -r line\necho '{\"id\":1,\"result\":{\"generation\":1}}'\n"
                            "read -r line\nhead -c 17000000 /dev/zero | tr '\\0' ' '\necho\n"),
                       {},
                       {}};
  auto huge = run([&]() -> asio::awaitable<std::string> {
    auto api = co_await api::Api::start(floods);
    if (!api)
      co_return api.error().text();
    auto reply = co_await api->request("terminal.read", Json::object());
    co_return reply ? reply->dump() : reply.error().text();
  }());
  // Only the start is compared, because the rest of the message is worded by the JSON library. The
  // output on failure is cut to 200 characters.
  EXPECT_TRUE(
      huge.starts_with("Wexal Core sent a reply that is not JSON: [json.exception.parse_error"))
      << huge.substr(0, 200);
}

TEST_F(ApiTest, StartFailureIsNamed) {
  EXPECT_TRUE(run(connect_text(Command{temp.home() / "missing", {}, {}}))
                  .starts_with("Could not connect to Wexal Core: "));
}

}  // namespace
}  // namespace quorvel::core
