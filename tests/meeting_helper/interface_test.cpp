/*
 * Checks three parts of the helper inside the test process: how scan() turns words into options,
 * how encode() and report() write JSON lines, and how Stop reacts to commands, closed input and
 * signals. The first two are compared against tables of inputs and exact results. For Stop, a
 * Reader runs an io_context on a second thread and feeds it through a pipe, so those tests either
 * wait() for the stop or sleep before they look at what was heard.
 */
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>

#include "arguments.h"
#include "output.h"
#include "stop.h"
#include "support.h"

namespace quorvel::meeting_helper {
namespace {

using testing::eventually;
using testing::Lines;

Scanned scan_words(std::vector<std::string> words) {
  return scan(words);
}

TEST(MeetingArguments, UsageErrorsAndValues) {
  struct Case {
    std::vector<std::string> words;
    bool usage_error;
  };
  const Case cases[] = {
      {{"--input"}, true},
      {{"--dictate", "--input"}, true},
      {{"--file", "them"}, true},
      {{"--bogus", "x"}, true},
      {{"--bogus", "--list"}, true},
      {{"--screen"}, true},
      {{}, false},
      {{"--dictate"}, false},
      {{"--file", "me="}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_EQ(std::holds_alternative<UsageError>(scan_words(c.words)), c.usage_error);
  }
  // --list wins over whatever follows it, even an unknown word. An unknown word before it is still
  // a usage error, as in the table above.
  EXPECT_TRUE(std::holds_alternative<ListSources>(scan_words({"--list", "--bogus"})));
  EXPECT_TRUE(std::holds_alternative<ListSources>(scan_words({"--dictate", "--list", "x"})));

  // The first --screen takes "--list" as its value, so no listing happens. Of the three --screen
  // values the last, "off", stays, while files add up in order. "them=a=b" is split at its first
  // "=", giving "them" and a path ending in "a=b".
  const auto options =
      std::get<Options>(scan_words({"--screen", "--list", "--file", "me=", "--file", "them=a=b",
                                    "--screen", "main", "--screen", "off", "--input", "mic"}));
  EXPECT_EQ(options.screen, "off");
  EXPECT_EQ(options.input, "mic");
  ASSERT_EQ(options.files.size(), 2u);
  EXPECT_EQ(options.files[0].first, "me");
  EXPECT_EQ(options.files[0].second, "");
  EXPECT_EQ(options.files[1].first, "them");
  EXPECT_EQ(options.files[1].second.filename(), "a=b");
  EXPECT_TRUE(options.files[1].second.is_absolute());
  // The value after an option is taken as it is, even when it looks like one.
  EXPECT_EQ(std::get<Options>(scan_words({"--screen", "--list"})).screen, "--list");
}

TEST(MeetingLines, ShapeKeysEscapesAndTimes) {
  // Keys come out in alphabetical order whatever order they were given in, and slashes are
  // escaped.
  EXPECT_EQ(encode(Object{{"text", "a/b \"c\" \\ \n\x01"},
                          {"end", rounded(12.5)},
                          {"start", rounded(3)},
                          {"final", true},
                          {"speaker", 2}}),
            R"({"end":12.5,"final":true,"speaker":2,"start":3,"text":"a\/b \"c\" \\ \n\u0001"})");
  struct Case {
    double seconds;
    const char* written;
  };
  // Two decimals at most, without trailing zeros: 12.345678 becomes 12.35 and 0.004 becomes 0. A
  // tiny negative must not give "-0", and infinity and NaN become 0 because JSON has no way to
  // write them.
  const Case times[] = {{3, "3"},        {12.5, "12.5"}, {12.344, "12.34"}, {12.345678, "12.35"},
                        {0.004, "0"},    {-0.001, "0"},  {1e-300, "0"},     {123456.1, "123456.1"},
                        {INFINITY, "0"}, {NAN, "0"}};
  for (const auto& t : times) {
    EXPECT_EQ(encode(rounded(t.seconds)), t.written) << t.seconds;
  }
  // Other characters are written as they are; bytes that are not UTF-8 do not drop the line.
  EXPECT_EQ(encode("Mikrofon → Büro"), "\"Mikrofon → Büro\"");
  EXPECT_EQ(encode(std::string("bad \xff byte")), "\"bad \xEF\xBF\xBD byte\"");
  EXPECT_EQ(encode(Object{{"inputs", Value::Array{Object{{"uid", "x"}}}}}),
            R"({"inputs":[{"uid":"x"}]})");

  // Must exist before the reports, since it collects the lines they write.
  Lines lines;
  report("started");
  report("error", "Couldn't read /tmp/x.");
  EXPECT_EQ(lines.raw(), (std::vector<std::string>{
                             R"({"status":"started"})",
                             R"({"message":"Couldn't read \/tmp\/x.","status":"error"})"}));
  EXPECT_EQ(check(0, "start"), std::nullopt);
  EXPECT_EQ(check(-10863, "listen to the computer's audio")->description,
            "Couldn't listen to the computer's audio (error -10863).");
}

// A Stop reading from a pipe the test writes to.
struct Reader {
  // Declared before stop so that it is destroyed after it, because watch() hands this context to
  // stop.
  boost::asio::io_context main;
  std::thread loop;
  Stop stop;
  int in = -1;
  // Guards heard, which the handlers fill while the test thread reads it through seen().
  std::mutex lock;
  std::vector<std::string> heard;

  Reader() {
    int fds[2];
    // The ASSERT macros return from the function, which a constructor does not allow, so this only
    // records a failure.
    EXPECT_EQ(::pipe(fds), 0);
    in = fds[1];
    for (std::string word : {"mute", "screen"}) {
      stop.handle(word, [this, word](const std::string& argument) {
        std::lock_guard hold(lock);
        heard.push_back(word + "|" + argument);
      });
    }
    // The handlers are registered first, so no command can arrive before its handler is there.
    stop.watch(main, fds[0]);
    loop = std::thread([this] {
      // Keeps run() from returning when the context has nothing left to do. The destructor
      // therefore has to call main.stop() before join(), or the join would never end.
      auto work = boost::asio::make_work_guard(main);
      main.run();
    });
  }
  ~Reader() {
    main.stop();
    loop.join();
    if (in >= 0) {
      ::close(in);
    }
  }
  void send(const std::string& text) {
    EXPECT_EQ(::write(in, text.data(), text.size()), ssize_t(text.size()));
  }
  std::vector<std::string> seen() {
    std::lock_guard hold(lock);
    return heard;
  }
};

TEST(MeetingStop, CommandsAndStopWords) {
  struct Case {
    std::string input;
    bool stops;
    std::vector<std::string> heard;
  };
  // Trimming covers tabs, carriage returns and Unicode spaces such as U+00A0 and U+3000. "STOP" is
  // not the stop word, and blank lines and unknown commands are skipped. Only the first space
  // separates a command from its argument, so "screen  main" gives " main". Nothing after "stop"
  // is run.
  const Case cases[] = {
      {" \tstop \t\n", true, {}},
      {"\u00A0stop\u3000\r\n", true, {}},
      {"STOP\n\n   \nmute\n", false, {"mute|"}},
      {"screen  main\nscreen window:7\nunknown x\nmute now \n",
       false,
       {"screen| main", "screen|window:7", "mute|now"}},
      {"mute\nstop\nmute\n", true, {"mute|"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Reader reader;
    reader.send(c.input);
    if (c.stops) {
      reader.stop.wait();
    } else {
      // There is no event to wait for when nothing stops, so the loop gets a fixed time to read
      // the lines.
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      EXPECT_FALSE(reader.stop.stopped());
    }
    EXPECT_EQ(reader.seen(), c.heard);
  }
}

TEST(MeetingStop, ClosedInputAndSignalsStopOnce) {
  {
    Reader reader;
    reader.send("mute");
    ::close(std::exchange(reader.in, -1));
    reader.stop.wait();
    // A last line without its line feed is still a command.
    EXPECT_EQ(reader.seen(), std::vector<std::string>{"mute|"});
  }
  // The earlier Reader is gone by now, and this one must exist before kill(), because SIGINT would
  // by default end the test program.
  Reader reader;
  ::kill(::getpid(), SIGINT);
  reader.stop.wait();
  // The second signal finds the session stopping and does not end the process.
  ::kill(::getpid(), SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(reader.stop.stopped());
}

}  // namespace
}  // namespace quorvel::meeting_helper
