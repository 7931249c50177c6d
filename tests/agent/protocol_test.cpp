#include "agent/protocol.h"

#include <unistd.h>
#include <thread>

#include <gtest/gtest.h>

#include "agent/fake_agents.h"
#include "base/utf8.h"

namespace quorvel::agent {
namespace {

namespace asio = boost::asio;

// A pipe whose far end a plain thread writes to or reads from with blocking calls.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0)
        ::close(fd);
    }
  }
  // Takes one end for asio.
  int take(int index) {
    const int fd = fds[index];
    fds[index] = -1;
    return fd;
  }
  int fds[2];
};

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto written = ::write(fd, bytes.data(), bytes.size());
    if (written <= 0)
      return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// What read_message makes of `bytes` followed by the end of the stream, message by message,
// until the first error.
std::vector<std::string> read_all(std::string bytes) {
  Pipe pipe;
  std::thread writer([&] {
    write_all(pipe.fds[1], bytes);
    ::close(pipe.take(1));
  });
  const int read_end = pipe.take(0);
  auto outcomes =
      testing::run_io<std::vector<std::string>>([&]() -> asio::awaitable<std::vector<std::string>> {
        LineReader reader(asio::readable_pipe(co_await asio::this_coro::executor, read_end));
        std::vector<std::string> out;
        for (;;) {
          auto message = co_await read_message(reader);
          if (!message) {
            out.push_back("error " + message.error().text());
            co_return out;
          }
          out.push_back(message->dump().substr(0, 40));
        }
      });
  writer.join();
  return outcomes;
}

std::string json_line(std::size_t bytes_with_feed) {
  return "\"" + std::string(bytes_with_feed - 3, 'x') + "\"\n";
}

TEST(ReadMessage, ReadsLinesUpToTheirLimits) {
  const std::string gone =
      "error Agent disconnected. Reconnect to load your saved conversation before sending again.";
  struct Case {
    std::string bytes;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"{\"b\":1,\"a\":2}\n  [1, 2]  \n", {R"({"b":1,"a":2})", "[1,2]", gone}},
      {"", {gone}},
      {"{\"a\":1}\n{\"a\":", {R"({"a":1})", "error Agent sent a truncated message"}},
      {json_line(kMessageLimit), {"\"" + std::string(39, 'x'), gone}},
      {json_line(kMessageLimit + 1), {"error Agent message exceeds 16 MB"}},
      // Half of a surrogate pair (an emoji cut in two) reads as the replacement character.
      {"{\"t\":\"a\\ud83d\"}\n[\"\\udc00\\ud83d\\ude00\\ud83d\\n\"]\n",
       {"{\"t\":\"a\xef\xbf\xbd\"}", "[\"\xef\xbf\xbd\xf0\x9f\x98\x80\xef\xbf\xbd\\n\"]", gone}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_all(c.bytes), c.expected) << c.bytes.substr(0, 20);
  // A blank line and text that is not JSON end the stream, with the parser's error as cause.
  for (std::string bytes : {"\n", "not json\n{}\n", "{} {}\n"}) {
    auto outcomes = read_all(bytes);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].starts_with("error Agent returned an invalid message: "))
        << outcomes[0];
  }
}

// Writes `message` and gives the bytes that arrived, or the error.
std::string written(const json::Dynamic& message) {
  Pipe pipe;
  std::string arrived;
  std::thread reader([&] {
    char chunk[65536];
    for (;;) {
      const auto got = ::read(pipe.fds[0], chunk, sizeof chunk);
      if (got <= 0)
        return;
      arrived.append(chunk, static_cast<std::size_t>(got));
    }
  });
  const int write_end = pipe.take(1);
  auto result = testing::run_io<Result<>>([&]() -> asio::awaitable<Result<>> {
    asio::writable_pipe out(co_await asio::this_coro::executor, write_end);
    co_return co_await write_message(out, message);
  });
  reader.join();
  return result ? arrived : "error " + result.error().text();
}

TEST(WriteMessage, WritesOneCompactLineOfAtMost16MiB) {
  EXPECT_EQ(written({{"id", 1}, {"method", "m"}, {"params", {{"b", 2}, {"a", "x"}}}}),
            "{\"id\":1,\"method\":\"m\",\"params\":{\"b\":2,\"a\":\"x\"}}\n");
  const std::string exact(kMessageLimit - 2, 'x');
  EXPECT_EQ(written(exact).size(), kMessageLimit + 1);
  EXPECT_EQ(written(exact + "x"), "error Message exceeds 16 MB");
}

TEST(Protocol, TellsMessageShapesApart) {
  EXPECT_EQ(shape({{"id", 1}, {"method", "m"}, {"params", nullptr}}), Shape::Request);
  EXPECT_EQ(shape({{"method", "m"}, {"params", nullptr}}), Shape::Notification);
  EXPECT_EQ(shape({{"id", "a"}, {"result", nullptr}}), Shape::Response);
  EXPECT_EQ(shape(json::Dynamic::array()), std::nullopt);
  EXPECT_EQ(numeric_id({{"id", 0}}), 0u);
  EXPECT_EQ(numeric_id({{"id", -1}}), std::nullopt);
  EXPECT_EQ(numeric_id({{"id", "1"}}), std::nullopt);
  EXPECT_EQ(numeric_id({{"id", 1.0}}), std::nullopt);
}

TEST(Protocol, AgentTextIsShownNeutralisedAndCut) {
  struct Case {
    std::string given;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"GPT-5 (fast)", "GPT-5 (fast)"},
      {"two\nlines\tand a tab", "two\nlines\tand a tab"},
      // A right-to-left override would show "gpt-5" where "5-tpg" was sent; escapes would colour.
      {"5\u202Etpg", "5\uFFFDtpg"},
      {"a\x1b[31mred\r\x7f", "a\uFFFD[31mred\uFFFD\uFFFD"},
      {"zero\u200Bwidth\u2066isolate", "zero\uFFFDwidth\uFFFDisolate"},
      {std::string(kShownLimit, 'x'), std::string(kShownLimit, 'x')},
      {std::string(kShownLimit + 1, 'x'), std::string(kShownLimit, 'x') + "…"},
      {std::string(100'000, '{'), std::string(kShownLimit, '{') + "…"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shown(c.given), c.shown) << c.given.substr(0, 40);
  // Characters are counted, not bytes.
  std::string many;
  for (std::size_t i = 0; i <= kShownLimit; ++i)
    many += "é";
  EXPECT_EQ(utf8::length(shown(many)), kShownLimit + 1);
  EXPECT_TRUE(shown(many).ends_with("é…"));
}

}  // namespace
}  // namespace quorvel::agent
