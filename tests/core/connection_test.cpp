/*
 * Runs framed connections from start to quit against the fake runtime program, installed in place
 * of the real client. Environment variables set before open() choose the fake's answers, and the
 * fake appends the frames it receives to a log that frames() reads back. Events travel the other
 * way: the connection wakes events_, and next() takes them out one by one, first the attachment
 * and then the output "ready". Tests that look at input take those two events first.
 */
#include "core/connection.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "base/threads.h"
#include "core/install.h"
#include "environment/environment.h"
#include "support/connection_events.h"
#include "support/temp_home.h"

namespace quorvel::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ConnectionTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    install::replace_for_testing(fs::path(QUORVEL_BUILD_DIR) / "tests/core/fake_runtime");
    environment::replace_for_testing("/usr/bin:/bin");
    ::setenv("FAKE_LOG", log().c_str(), 1);
  }
  // The variables belong to the whole process, so one left behind would change the fake's answers
  // in the next test.
  void TearDown() override {
    for (const char* name :
         {"FAKE_HELLO", "FAKE_ATTACH", "FAKE_STDERR", "FAKE_LOG", "FAKE_SLOW_HELLO"})
      ::unsetenv(name);
  }
  fs::path log() const { return temp.home() / "frames.log"; }

  Connection open() {
    return Connection::start(Config::defaults(), std::nullopt, temp.home(), Json::object(),
                             events_.wake());
  }
  std::optional<Event> next(Connection& connection) { return events_.next(connection, 10s); }
  // Skips other events until a failure arrives. If next() yields nothing within its 10 seconds,
  // the result is "no failure", which then shows up in the comparison.
  std::string failure(Connection& connection) {
    while (auto event = next(connection)) {
      if (auto* failed = std::get_if<event::Failed>(&*event))
        return failed->text;
    }
    return "no failure";
  }
  // The frames the fake received, waiting until it has `count` of them.
  std::vector<std::string> frames(std::size_t count) {
    std::vector<std::string> lines;
    // Reads the whole log again every 10 ms, up to 500 times, so about 5 seconds at most. A log
    // that stays short is returned as it is, so callers that need an exact number check the size.
    for (int i = 0; i < 500; ++i) {
      lines.clear();
      std::string text = testing::read_file(log());
      for (std::size_t at = 0; at < text.size();) {
        const auto end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
      }
      if (lines.size() >= count)
        break;
      std::this_thread::sleep_for(10ms);
    }
    return lines;
  }

  testing::ConnectionEvents events_;
};

TEST_F(ConnectionTest, HandshakeMustBeFramedGenerationOne) {
  ::setenv("FAKE_HELLO", R"({"generation":1})", 1);
  auto connection = open();
  EXPECT_EQ(failure(connection), "Unsupported Core protocol");
}

TEST_F(ConnectionTest, ClientGoneBeforeHelloShowsWhatItSaid) {
  ::setenv("FAKE_STDERR", "fw: the runtime folder is not private", 1);
  // The fake prints the text and exits before it reads the hello. The connection has to add what
  // it read from standard error to its own message.
  auto connection = open();
  EXPECT_EQ(failure(connection), "Core connection closed: fw: the runtime folder is not private");
}

TEST_F(ConnectionTest, AClientThatCannotStartIsReported) {
  install::replace_for_testing(temp.home() / "no-such-fw");
  auto connection = open();
  EXPECT_EQ(failure(connection), "Could not start Wexal Core: No such file or directory");
}

TEST_F(ConnectionTest, RepliesGoAsTheirOwnKindOnlyWhenBothSidesAgree) {
  // kind holds a whole log line: channel, kind, size and first bytes in hex. "7 6 3 616263" is
  // "abc" on channel 7 as kind 6, which needs both the feature in the hello and the flag in the
  // attach reply. If either is missing, the same bytes go as kind 0.
  struct Case {
    const char* hello;
    const char* attach;
    const char* kind;
  };
  const Case cases[] = {
      {R"({"generation":1,"framed":true,"features":["automatic_input"]})",
       R"({"channel":7,"automatic_input":true})", "7 6 3 616263"},
      {R"({"generation":1,"framed":true})", R"({"channel":7,"automatic_input":true})",
       "7 0 3 616263"},
      {R"({"generation":1,"framed":true,"features":["automatic_input"]})",
       R"({"channel":7,"automatic_input":false})", "7 0 3 616263"},
  };
  for (const auto& c : cases) {
    // The fake opens its log for appending, so frames of the previous case would shift the indexes
    // below.
    std::filesystem::remove(log());
    ::setenv("FAKE_HELLO", c.hello, 1);
    ::setenv("FAKE_ATTACH", c.attach, 1);
    {
      // The inner scope destroys the connection before the fourth frame is awaited, since that
      // frame is sent by its end.
      auto connection = open();
      ASSERT_TRUE(next(connection));  // Attached
      auto ready = next(connection);
      ASSERT_TRUE(ready && std::holds_alternative<event::Output>(*ready));
      ASSERT_TRUE(connection.send(input::Replies{"abc"}));
      ASSERT_EQ(frames(3).size(), 3u);
      // Index 2 is the input: the two frames before it are requests sent while the connection
      // starts. The hello is a plain line and is not logged.
      EXPECT_EQ(frames(3)[2], c.kind) << c.hello << c.attach;
    }
    // Dropping the view detaches: an empty kind-2 frame on the terminal's channel.
    EXPECT_EQ(frames(4).back(), "7 2 0 ");
  }
}

// Quit while the runtime has not answered the handshake yet: the connection gives up at once
// instead of waiting out its 30 seconds, and never wakes the view again.
TEST_F(ConnectionTest, QuitEndsAConnectionThatIsStillStarting) {
  ::setenv("FAKE_SLOW_HELLO", "1", 1);
  // The delays let the quit land at different points of the start, from right after the call to
  // well into the wait for the hello.
  for (const auto delay : {0ms, 5ms, 50ms, 300ms}) {
    // The counters are shared with the callback, so they stay valid however long the connection
    // keeps it.
    auto wakes = std::make_shared<std::atomic<int>>(0);
    auto quitting = std::make_shared<std::atomic<bool>>(false);
    auto late = std::make_shared<std::atomic<int>>(0);
    auto connection = Connection::start(Config::defaults(), std::nullopt, temp.home(),
                                        Json::object(), [wakes, quitting, late] {
                                          ++*wakes;
                                          if (*quitting)
                                            ++*late;
                                        });
    std::this_thread::sleep_for(delay);
    const auto start = std::chrono::steady_clock::now();
    *quitting = true;
    // quitting is set before the drain begins, so a wake during or after it is counted in late.
    EXPECT_EQ(drain_threads(kQuitDrainLimit), 0u) << delay.count();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << delay.count();
    EXPECT_EQ(*late, 0) << delay.count();
    EXPECT_FALSE(connection.try_receive()) << delay.count();
    // Once drained, the connection takes no more input and has no event left to hand out.
    EXPECT_FALSE(connection.send(input::Bytes{"x"}));
  }
}

TEST_F(ConnectionTest, InputUpTo16MiBGoesInOneFrame) {
  auto connection = open();
  ASSERT_TRUE(next(connection));  // Attached
  ASSERT_TRUE(next(connection));  // "ready"
  ASSERT_TRUE(connection.send(input::Bytes{std::string(16 * 1024 * 1024, 'x')}));
  // 16 × 1024 × 1024 is 16777216, and 78 is "x" in hex; the log keeps only the first eight bytes.
  EXPECT_EQ(frames(3)[2], "7 0 16777216 7878787878787878");
  // One byte more is still accepted by send(). The refusal comes later, as a failure event.
  ASSERT_TRUE(connection.send(input::Bytes{std::string(16 * 1024 * 1024 + 1, 'x')}));
  EXPECT_EQ(failure(connection), "Terminal input exceeds 16 MiB");
}

}  // namespace
}  // namespace quorvel::core
