/*
 * Tests the code that talks to the meeting helper, a child process that prints JSON lines and
 * reads commands from its input. The parsing tests pass strings straight to the parsers. The
 * process tests give a fake helper a script, start it, read events until the end marker and then
 * look at the fake's log of arguments and received commands. That log grows over the runs within a
 * test unless it is removed, so an index into it depends on the runs before.
 */
#include "meeting/capture.h"

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/threads.h"
#include "meeting/fake_helper.h"

namespace quorvel::meeting {
namespace {

using namespace std::chrono_literals;
using testing::FakeHelper;

// The next event, or none after 10 s.
std::optional<Event> next(Events& events, std::chrono::milliseconds limit = 10s) {
  // The steady clock keeps the limit right even if the system time is changed during the wait.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (auto event = events.try_receive())
      return event;
    // The queue is polled without blocking, so a short pause keeps the loop from spinning.
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

// Every event up to and with the end of the output.
std::vector<Event> all(Events& events) {
  // If the end marker never comes, the loop stops when the wait for the next event runs out, and
  // the caller's comparison fails on a short list instead of hanging.
  std::vector<Event> out;
  while (auto event = next(events)) {
    out.push_back(std::move(*event));
    // The event was moved into the list, so it is examined there. It is stored before the check,
    // which puts the end marker in the result as well.
    if (std::holds_alternative<Event::Ended>(out.back().value))
      break;
  }
  return out;
}

Event line(Line::Value value) {
  return Event{Line{std::move(value)}};
}
const Event ended{Event::Ended{}};

// Signal 0 delivers nothing and only asks whether the process can be signalled. A zombie still
// answers, so false for an own child means that it has been reaped.
bool alive(pid_t pid) {
  return ::kill(pid, 0) == 0;
}

TEST(CaptureParse, ReadsTheLinesItKnowsAndSkipsTheRest) {
  const Segment spoken{Source::Them, "hello there", 1.5, 2.25, true, 3};
  const struct {
    std::string_view line;
    std::optional<Line::Value> expected;
  } cases[] = {
      {R"({"end":2.25,"final":true,"source":"them","speaker":3,"start":1.5,"text":"hello there"})",
       spoken},
      {"  \u00a0{\"end\":1,\"final\":false,\"source\":\"me\",\"start\":0,\"text\":\"hi\"}\u2003 ",
       Segment{Source::Me, "hi", 0, 1, false, std::nullopt}},
      // A segment that also carries a status is a segment.
      {R"({"end":1,"final":true,"source":"me","start":0,"status":"error","text":"x"})",
       Segment{Source::Me, "x", 0, 1, true, std::nullopt}},
      {R"({"at":12.5,"screenshot":"\/m\/shots\/00.00.12.jpg"})",
       Screenshot{"/m/shots/00.00.12.jpg", 12.5}},
      {R"({"status":"started"})", Line::Started{}},
      {R"({"message":"Getting the speech model.","status":"downloading"})",
       Line::Downloading{"Getting the speech model."}},
      {R"({"status":"error"})", Line::Error{""}},
      {R"({"message":"No microphone.","status":"error","extra":[1]})",
       Line::Error{"No microphone."}},
      {R"({"message":"","name":"Built-in","status":"microphone"})",
       Line::Microphone{"Built-in", std::nullopt}},
      {R"({"message":"Lost it.","status":"microphone"})",
       Line::Microphone{std::nullopt, "Lost it."}},
      {R"({"status":"computer-audio"})", Line::ComputerAudio{std::nullopt}},
      {R"({"message":"Muted.","status":"computer-audio"})", Line::ComputerAudio{"Muted."}},
      {R"({"message":"No screen.","status":"screenshot-error"})",
       Line::ScreenshotError{"No screen."}},
      {R"({"status":"screen-off"})", Line::ScreenOff{""}},
      {R"({"status":"stopped"})", Line::Stopped{}},
      // Skipped: an unknown word, a blank line, trailing text, a stranger source, no final flag.
      {R"({"status":"paused"})", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {R"({"status":"started"} x)", std::nullopt},
      {R"({"status":"started"}{"status":"stopped"})", std::nullopt},
      {R"({"end":1,"final":true,"source":"you","start":0,"text":"x"})", std::nullopt},
      {R"({"end":1,"source":"me","start":0,"text":"x"})", std::nullopt},
      {R"({"end":1,"final":true,"source":"me","speaker":-1,"start":0,"text":"x"})", std::nullopt},
      {R"({"message":null,"status":"error"})", std::nullopt},
      {"[\"started\"]", std::nullopt},
      {"started", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(c.line);
    // A case without an expected value is a line the parser must skip; there is nothing to compare
    // after that.
    if (!c.expected) {
      EXPECT_FALSE(parsed) << c.line;
      continue;
    }
    ASSERT_TRUE(parsed) << c.line;
    EXPECT_EQ(parsed->value, *c.expected) << c.line;
  }
}

TEST(CaptureSources, TakesTheFirstObjectLine) {
  // The plain first line is passed over and the indented object is taken. The error object on the
  // last line must not matter, because the list has been found by then.
  const auto read = read_sources(
      "warming up\n  {\"displays\":[{\"height\":1080,\"id\":1,\"main\":true,\"name\":\"Screen\","
      "\"width\":1920}],\"inputs\":[{\"default\":true,\"name\":\"Mic\",\"uid\":\"m1\"},"
      "{\"name\":\"USB\",\"uid\":\"u2\",\"x\":0}],\"windows\":[{\"app\":\"Notes\",\"id\":7,"
      "\"title\":\"Plan\"}]}\n{\"status\":\"error\",\"message\":\"later\"}\n");
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_EQ(read->inputs.size(), 2u);
  EXPECT_EQ(read->inputs[0].uid, "m1");
  EXPECT_TRUE(read->inputs[0].default_);
  EXPECT_FALSE(read->inputs[1].default_);
  ASSERT_EQ(read->displays.size(), 1u);
  EXPECT_EQ(read->displays[0].width, 1920u);
  EXPECT_TRUE(read->displays[0].main);
  ASSERT_EQ(read->windows.size(), 1u);
  EXPECT_EQ(read->windows[0].title, "Plan");
  EXPECT_FALSE(read->screen_error);

  // A list may lack any of its arrays: they read as empty, and a screen error is carried as data,
  // not as a failure of the call.
  const auto bare = read_sources("{\"screen_error\":\"No screen.\"}");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->inputs.empty());
  EXPECT_EQ(bare->screen_error, "No screen.");

  // "[1]" is valid JSON but not an object, so it counts as nothing listed. An object with the
  // error status fails with the helper's own message.
  const struct {
    std::string_view output;
    std::string error;
  } failures[] = {
      {"", "The helper listed nothing"},
      {"no json here\n[1]\n", "The helper listed nothing"},
      {"x\n{\"message\":\"Couldn't list the screens (error -3).\",\"status\":\"error\"}\n",
       "Couldn't list the screens (error -3)."},
  };
  for (const auto& f : failures) {
    const auto failed = read_sources(f.output);
    ASSERT_FALSE(failed) << f.output;
    EXPECT_EQ(failed.error().text(), f.error);
  }
  // An input without its uid makes the whole list unreadable. The general message comes first in
  // the chain and the entry after it names the field.
  const auto unreadable = read_sources("{\"inputs\":[{\"name\":\"Mic\"}]}\n");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "Couldn't read the helper's list");
  ASSERT_EQ(unreadable.error().chain().size(), 2u);
  EXPECT_NE(unreadable.error().chain()[1].find("uid"), std::string::npos);
}

TEST(CaptureSupport, VersionsAndScreenArguments) {
  // The part before the first dot decides: 25.4 is too old and 26 is enough. It must be a number
  // as a whole, so "26a.1" fails; a plus sign is accepted and a minus sign is not.
  const struct {
    std::optional<std::string_view> version;
    bool supported;
  } versions[] = {{"25.4", false},  {"26", true},         {"26.0.1", true}, {"+27.1", true},
                  {"100", true},    {"", false},          {"x.1", false},   {"-26", false},
                  {"26a.1", false}, {std::nullopt, false}};
  for (const auto& v : versions)
    EXPECT_EQ(supported_version(v.version), v.supported) << v.version.value_or("(none)");
  EXPECT_TRUE(supported());

  EXPECT_EQ(ScreenSource::main().arg(), "main");
  EXPECT_EQ(ScreenSource::display(69733378).arg(), "display:69733378");
  // The largest 32-bit id must come out unsigned; a signed conversion would print -1.
  EXPECT_EQ(ScreenSource::window(4294967295u).arg(), "window:4294967295");
}

TEST(CaptureSupport, TheHelperIsAFileBesideTheExecutable) {
  FakeHelper fake;
  EXPECT_EQ(helper_in(fake.folder()), fake.path());
  const auto empty = fake.folder() / "empty";
  // A directory named quorvel-meeting must not be taken for the helper.
  std::filesystem::create_directories(empty / "quorvel-meeting");
  EXPECT_FALSE(helper_in(empty));
  EXPECT_FALSE(helper_in(fake.folder() / "missing"));
  // The tests are not built beside it.
  EXPECT_FALSE(helper());
}

// Gives each test its own fake helper and wake counter. The counter is atomic so that the callback
// may run on another thread, and the callback holds a pointer to the fixture, so it must not be
// called after the fixture is gone.
struct CaptureRun : ::testing::Test {
  FakeHelper fake;
  std::atomic<int> wakes = 0;
  std::function<void()> wake() {
    return [this] { ++wakes; };
  }
};

TEST_F(CaptureRun, PassesItsArgumentsAndCommandsAndEndsWhenItsInputCloses) {
  // The line that is not JSON must produce no event, so three of the four output lines arrive.
  // "read-to-eof" holds back the last one until the input is closed.
  fake.script({R"(out {"status":"started"})", "out not json",
               R"(out {"end":0.8,"final":false,"source":"me","start":0,"text":"hel"})",
               "read-to-eof", R"(out {"status":"stopped"})", "exit 0"});
  auto capture = Capture::start(fake.path(), "/m/shots", ScreenSource::display(2), "mic-1", wake());
  ASSERT_TRUE(capture) << capture.error().text();
  capture->screenshot();
  capture->mute(true);
  capture->mute(false);
  capture->input("usb 2");
  capture->input(std::nullopt);
  capture->screen(ScreenSource::window(9));
  capture->screen(std::nullopt);
  // Without this the fake would go on reading its input and never print the stopped status.
  capture->close_stdin();
  // Nothing is written once the input is closed, and nothing fails.
  capture->screenshot();
  capture->mute(true);
  capture->input("x");
  capture->screen(ScreenSource::main());

  // Reading to the end before finish lets the process exit by itself; finish kills one that is
  // still running.
  const auto events = all(capture->events());
  EXPECT_EQ(events, (std::vector<Event>{
                        line(Line::Started{}),
                        line(Segment{Source::Me, "hel", 0, 0.8, false, std::nullopt}),
                        line(Line::Stopped{}),
                        ended,
                    }));
  // Four events were delivered, each with at least one wake; extra wakes do no harm.
  EXPECT_GE(wakes.load(), 4);
  EXPECT_EQ(capture->finish(), std::nullopt);
  // No speaker model is asked for here: no diarizer runs on this system.
  EXPECT_EQ(fake.log(), (std::vector<std::string>{
                            "args --screenshots /m/shots --screen display:2 --input mic-1",
                            "started",
                            "in screenshot",
                            "in mute",
                            "in unmute",
                            "in input usb 2",
                            "in input default",
                            "in screen window:9",
                            "in screen off",
                            "eof",
                        }));

  fake.script({"read-to-eof"});
  auto plain = Capture::start(fake.path(), "/s", std::nullopt, std::nullopt, {});
  ASSERT_TRUE(plain);
  plain->close_stdin();
  EXPECT_EQ(all(plain->events()), std::vector<Event>{ended});
  // The first run left ten log lines, at index 0 to 9, so the arguments of the second are at index
  // 10.
  EXPECT_EQ(fake.log()[10], "args --screenshots /s");
}

TEST_F(CaptureRun, FinishSaysHowTheProcessEnded) {
  const struct {
    std::vector<std::string> script;
    std::optional<std::string> message;
  } cases[] = {
      {{"exit 0"}, std::nullopt},
      {{R"(out {"message":"No model.","status":"error"})", "exit 1"},
       "The transcription helper stopped (exit status: 1)."},
      {{"signal 15"}, "The transcription helper stopped (signal: 15 (SIGTERM))."},
      // Still running when asked: killed, and the message names the kill.
      {{"hang"}, "The transcription helper stopped (signal: 9 (SIGKILL))."},
  };
  for (const auto& c : cases) {
    fake.script(c.script);
    auto capture = Capture::start(fake.path(), "/s", std::nullopt, std::nullopt, {});
    ASSERT_TRUE(capture);
    // The other scripts end by themselves, so their output is read to its end first. The hanging
    // one has no end to wait for; two log lines show that it is up before it is asked to finish.
    if (c.script.back() != "hang")
      all(capture->events());
    else
      ASSERT_TRUE(testing::eventually([&] { return fake.log().size() >= 2; }));
    EXPECT_EQ(capture->finish(), c.message) << c.script.back();
    // A fresh log for each case matters to the hanging one: lines left by earlier runs would
    // already satisfy its wait for two.
    std::filesystem::remove(fake.folder() / "log");
  }
}

TEST_F(CaptureRun, DroppingItKillsTheProcessAndStopsTheReader) {
  fake.script({R"(out {"status":"started"})", "await more", R"(out {"status":"stopped"})", "hang"});
  pid_t pid = -1;
  std::shared_ptr<Events> kept;
  {
    auto dictate = Dictate::start(fake.path(), "mic 2", wake());
    ASSERT_TRUE(dictate) << dictate.error().text();
    // The id is copied out because the object is destroyed at the end of this block, and the check
    // after it needs the id.
    pid = dictate->id();
    // An event from the helper proves that it is running before the test looks for the process.
    ASSERT_TRUE(next(dictate->events()));
    EXPECT_TRUE(alive(pid));
  }
  // Reaped, not left a zombie.
  EXPECT_FALSE(alive(pid));
  EXPECT_EQ(fake.log().front(), "args --dictate --input mic 2");

  fake.script({R"(out {"status":"started"})", "exit 0"});
  auto dictate = Dictate::start(fake.path(), std::nullopt, {});
  ASSERT_TRUE(dictate);
  // The started status and the end marker.
  EXPECT_EQ(all(dictate->events()).size(), 2u);
  // The first run left two log lines, so this run's arguments are at index 2.
  EXPECT_EQ(fake.log()[2], "args --dictate");
}

TEST_F(CaptureRun, QuitEndsTheReaderWhileTheProcessStillRuns) {
  // The helper hangs after its first line, so its output stays open and the reader cannot finish
  // by reaching the end of it; only the quit can end it.
  fake.script({R"(out {"status":"started"})", "hang"});
  auto capture = Capture::start(fake.path(), "/s", std::nullopt, std::nullopt, {});
  ASSERT_TRUE(capture);
  ASSERT_TRUE(next(capture->events()));
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(drain_threads(5s), 0u);
  // Far below the 5 s allowed, which shows that the reader was woken and did not use up the limit.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
  EXPECT_TRUE(alive(capture->id()));
}

TEST_F(CaptureRun, LinesAcrossReadsCarriageReturnsAndInvalidText) {
  // A long line spans several reads; a "\r" before the line feed goes; invalid UTF-8 ends it.
  const std::string long_text(20000, 'a');
  // The third line holds the byte 0xff, which is never valid in UTF-8. The end marker is expected
  // in its place and the stopped status after it is never seen, although the helper itself is
  // still hanging.
  fake.script({"out {\"end\":1,\"final\":true,\"source\":\"me\",\"start\":0,\"text\":\"" +
                   long_text + "\"}",
               "out {\"status\":\"started\"}\r", "out {\"status\":\"error\",\"message\":\"\xff\"}",
               R"(out {"status":"stopped"})", "hang"});
  auto capture = Capture::start(fake.path(), "/s", std::nullopt, std::nullopt, {});
  ASSERT_TRUE(capture);
  EXPECT_EQ(all(capture->events()),
            (std::vector<Event>{line(Segment{Source::Me, long_text, 0, 1, true, std::nullopt}),
                                line(Line::Started{}), ended}));
}

TEST_F(CaptureRun, StartFailuresNameTheHelper) {
  const auto missing =
      Capture::start(fake.folder() / "nothing", "/s", std::nullopt, std::nullopt, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Couldn't start " + (fake.folder() / "nothing").string());
  EXPECT_EQ(missing.error().chain().size(), 2u);
  // The listing fails with the same message as a capture, so both name the path that could not be
  // started.
  const auto listing = sources(fake.folder() / "nothing");
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().message(), "Couldn't start " + (fake.folder() / "nothing").string());
}

TEST_F(CaptureRun, TheListingRunsTheHelperWithList) {
  // A list that was read counts even though the helper then exits with status 3, and the plain
  // line before it is skipped.
  fake.list_script({"out Listing", R"(out {"inputs":[{"name":"Mic","uid":"m"}]})", "exit 3"});
  const auto listed = sources(fake.path());
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->inputs.size(), 1u);
  EXPECT_EQ(listed->inputs[0].name, "Mic");
  EXPECT_EQ(fake.log().front(), "args --list");

  // A dropped listing ends its child.
  fake.list_script({"hang"});
  std::stop_source stop;
  // Written by the waiting thread and read here after the join, so it needs no lock.
  std::optional<Result<Sources>> result;
  std::thread waiting([&] { result = sources(fake.path(), stop.get_token()); });
  // The first listing left two log lines, so four mean that the second helper is up. Stopping
  // earlier could miss the case of a running child.
  ASSERT_TRUE(testing::eventually([&] { return fake.log().size() >= 4; }));
  stop.request_stop();
  waiting.join();
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error().message(), "The listing was stopped");
}

}  // namespace
}  // namespace quorvel::meeting
