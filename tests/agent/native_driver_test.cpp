// The in-terminal driver against a scripted runtime: set-up decisions, the request handler and
// the polling schedule.
#include <sys/stat.h>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio.hpp>

#include "agent/fake_agents.h"
#include "agent/native/driver.h"
#include "agent/native/serve.h"
#include "environment/environment.h"

namespace quorvel::agent::native {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using json::Dynamic;
using Clock = std::chrono::steady_clock;

// The screen that SetUp serves for terminal.read, an idle Codex prompt. A test that needs another
// screen replaces that answer.
const char* const kReady = "› Ask Codex to do anything\n  Ready";

// A runtime whose answers the test gives; every request is recorded with its time.
class ScriptedRuntime final : public Runtime {
 public:
  using Answer = std::function<core::RequestResult<Dynamic>(const Dynamic& params)>;

  // A later answer for the same method replaces the earlier one, which lets a test override the
  // defaults of SetUp.
  void on(const std::string& method, Answer answer) { answers_[method] = std::move(answer); }
  void slow(const std::string& method, std::chrono::milliseconds delay) { delays_[method] = delay; }

  // The call is recorded before any delay, so its time is when the driver asked, not when it was
  // answered. A method without an answer succeeds with an empty object, which is enough for calls
  // such as terminal.kill that these tests only count or order.
  asio::awaitable<core::RequestResult<Dynamic>> request(std::string_view method,
                                                        const Dynamic& params) override {
    const std::string name(method);
    // The coroutine may be suspended on the timer below, and params is a reference to the caller's
    // value. The answer is given this copy, which lives in the coroutine's own frame.
    const Dynamic copy = params;
    calls.push_back({name, copy, Clock::now()});
    if (auto delay = delays_.find(name); delay != delays_.end()) {
      asio::steady_timer timer(co_await asio::this_coro::executor, delay->second);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    auto answer = answers_.find(name);
    if (answer == answers_.end())
      co_return Dynamic::object();
    co_return answer->second(copy);
  }

  std::size_t count(const std::string& method) const {
    return std::count_if(calls.begin(), calls.end(),
                         [&](const Call& c) { return c.method == method; });
  }

  struct Call {
    std::string method;
    Dynamic params;
    Clock::time_point at;
  };
  // Holds the calls in the order they were made. It grows while the driver runs, so tests take
  // iterators and references into it after serve has returned.
  std::vector<Call> calls;

 private:
  std::map<std::string, Answer> answers_;
  std::map<std::string, std::chrono::milliseconds> delays_;
};

// Builds a terminal's record as the runtime would report it. A null state leaves the key out
// altogether, which is a different case from a state such as "finished". The state inside "status"
// is a separate value and starts as null.
Dynamic record(const char* state, int turn = 0) {
  Dynamic r = {{"address", "t1"},
               {"labels", {{"app", "quorvel"}, {"provider", "Codex"}}},
               {"turn", turn},
               {"status", {{"state", nullptr}, {"msg", nullptr}}}};
  if (state)
    r["state"] = state;
  return r;
}

// Runs the driver against the scripted runtime. A test sets the answers and inputs, queues its
// requests, calls serve once, and then looks at the recorded calls and the queued events.
class NativeDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    // With a search path that doesn't exist, the driver can't find any agent program installed on
    // the machine by way of PATH.
    environment::replace_for_testing("/nonexistent");
    runtime.on("terminal.run", [](const Dynamic&) { return record("live"); });
    runtime.on("terminal.get", [](const Dynamic&) { return record("live"); });
    runtime.on("terminal.read", [](const Dynamic&) { return Dynamic{{"text", kReady}}; });
    // Each queue is split between the two sides: the test keeps the sender of requests and the
    // receiver of events, and the driver gets the opposite ends in its Connection.
    auto [request_sender, request_receiver] = make_queue<Dynamic>(kQueueCapacity);
    auto [event_sender, event_receiver] = make_queue<Event>(kQueueCapacity);
    requests = std::move(request_sender);
    events = std::move(event_receiver);
    connection.emplace(Connection{std::move(request_receiver), std::move(event_sender), {}});
    // Both homes point to the temporary folder, so the log files that tests put under .codex there
    // are the ones considered.
    inputs.places.home = temp.home();
    inputs.launch.home = temp.home();
  }
  void TearDown() override { environment::replace_for_testing(saved_path_); }

  // Runs the whole driver; the request queue is closed after `close_after`.
  Result<> serve(std::chrono::milliseconds close_after) {
    // The driver and the helper task share one io_context, so neither runs at the same time as the
    // other. If the driver ends first, run_io stops the context and the helper is dropped with it.
    return testing::run_io<Result<>>([&]() -> asio::awaitable<Result<>> {
      auto executor = co_await asio::this_coro::executor;
      asio::co_spawn(
          executor,
          [this, close_after]() -> asio::awaitable<void> {
            // For 300ms the helper waits 100ms, pushes the later request, and waits the other
            // 200ms. Subtracting the third instead of using two thirds keeps the total exact when
            // the division rounds.
            asio::steady_timer timer(co_await asio::this_coro::executor, close_after / 3);
            co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            if (later)
              requests.try_push(*later);
            timer.expires_after(close_after - close_after / 3);
            co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            // Dropping the sender closes the request queue, which is how the driver learns that it
            // should return. Without it the driver would go on polling and run_io would not come
            // back. The sender is gone afterwards, so serve works once per test.
            requests.reset();
          },
          asio::detached);
      co_return co_await serve_connected(runtime, inputs, *connection);
    });
  }

  // Takes what is queued without waiting, so it belongs after serve. It empties the queue: a
  // second call would not see the same events again.
  std::vector<std::string> described() {
    std::vector<std::string> out;
    while (auto event = events.try_pop())
      out.push_back(testing::describe(*event));
    return out;
  }

  testing::TempHome temp;
  // Read when the fixture is constructed, before SetUp replaces the path, so TearDown has the real
  // one to put back.
  std::string saved_path_ = environment::PATH();
  ScriptedRuntime runtime;
  Inputs inputs;
  Sender<Dynamic> requests;
  EventReceiver events;
  // Optional because the Connection can be made only once SetUp has created the queues.
  std::optional<Connection> connection;
  // A request queued a third of the way through `serve`.
  std::optional<Dynamic> later;
};

// The reply to terminal.run lacks a state, while terminal.get reports the terminal as live. The
// driver must not take the bare reply for a failed start and launch or kill anything on its
// account.
TEST_F(NativeDriver, StartReplyWithoutLiveStateStartsNoSecondAgent) {
  runtime.on("terminal.run", [](const Dynamic&) { return record(nullptr); });
  ASSERT_TRUE(serve(100ms));
  EXPECT_EQ(runtime.count("terminal.run"), 1u);
  EXPECT_EQ(runtime.count("terminal.kill"), 0u);
}

TEST_F(NativeDriver, EndedTerminalWithoutStateIsKilledBeforeTheNextStart) {
  inputs.session.terminal = "t0";
  inputs.session.thread_id = "th";
  // Only the saved terminal t0 lacks a state. The terminal that is started next is t1 and reads as
  // live, so the driver can go on with it.
  runtime.on("terminal.get", [](const Dynamic& p) {
    return p["terminal"] == "t0" ? record(nullptr) : record("live");
  });
  ASSERT_TRUE(serve(100ms));
  ASSERT_EQ(runtime.count("terminal.run"), 1u);
  const auto kill = std::find_if(runtime.calls.begin(), runtime.calls.end(),
                                 [](const auto& c) { return c.method == "terminal.kill"; });
  const auto run = std::find_if(runtime.calls.begin(), runtime.calls.end(),
                                [](const auto& c) { return c.method == "terminal.run"; });
  ASSERT_NE(kill, runtime.calls.end());
  // The order is what counts: the old terminal is ended first, so that two agents don't work on
  // the same thread.
  EXPECT_LT(kill - runtime.calls.begin(), run - runtime.calls.begin());
}

TEST_F(NativeDriver, ForgottenTerminalFallsBackToAResumedStart) {
  inputs.session.terminal = "gone";
  inputs.session.thread_id = "th-1";
  // A rejection is the runtime's own answer that it doesn't know this terminal. With a saved
  // thread id the driver can then start a new one that resumes the conversation.
  runtime.on("terminal.get", [](const Dynamic& p) -> core::RequestResult<Dynamic> {
    if (p["terminal"] == "gone")
      return std::unexpected(core::RequestError(core::RequestRejected{"No terminal \"gone\""}));
    return record("live");
  });
  ASSERT_TRUE(serve(100ms));
  ASSERT_EQ(runtime.count("terminal.run"), 1u);
  const auto& argv = std::find_if(runtime.calls.begin(), runtime.calls.end(), [](const auto& c) {
                       return c.method == "terminal.run";
                     })->params["argv"];
  // argv[0] is the program, so "resume" comes right after it. The thread id is looked for
  // anywhere, as options may stand between the two.
  EXPECT_EQ(argv[1], "resume");
  EXPECT_NE(std::find(argv.begin(), argv.end(), "th-1"), argv.end());
  const auto events_seen = described();
  ASSERT_FALSE(events_seen.empty());
  // The first event names the new terminal t1 in place of "gone" and keeps the thread id.
  EXPECT_EQ(events_seen[0],
            R"({"method":"quorvel/session","params":{"terminal":"t1","threadId":"th-1"}})");
}

TEST_F(NativeDriver, UnidentifiedEndedConversationFails) {
  inputs.session.terminal = "t0";
  // The transcript shows that a conversation took place, but no thread id is saved to resume it
  // by. A fresh start would silently lose its context, so the driver has to fail without launching
  // anything.
  inputs.session.transcript.push_back(Item{.id = "u", .kind = "userMessage", .text = "hi"});
  runtime.on("terminal.get", [](const Dynamic&) { return record("finished"); });
  const auto result = serve(100ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "The previous conversation could not be identified. Keep this chat and start a new "
            "agent instead.");
  EXPECT_EQ(runtime.count("terminal.run"), 0u);
}

TEST_F(NativeDriver, PollsMissedDuringASlowRequestAreOnePoll) {
  // The interrupt takes 400ms and a poll is due each 40ms, so ten polls fall due while the driver
  // waits for the answer.
  inputs.limits.poll = 40ms;
  runtime.slow("terminal.interrupt", 400ms);
  Dynamic interrupt = {{"id", 7}, {"method", "turn/interrupt"}, {"params", Dynamic::object()}};
  requests.try_push(interrupt);
  // The run goes on for about 300ms after the slow request, which leaves room for several ordinary
  // polls.
  ASSERT_TRUE(serve(700ms));
  const auto done = std::find_if(runtime.calls.begin(), runtime.calls.end(),
                                 [](const auto& c) { return c.method == "terminal.interrupt"; });
  ASSERT_NE(done, runtime.calls.end());
  // The recorded time is the start of the request, so the delay is added to get the moment it was
  // answered.
  const auto finished = done->at + 400ms;
  std::vector<Clock::time_point> gets;
  for (const auto& call : runtime.calls) {
    if (call.method == "terminal.get" && call.at >= finished)
      gets.push_back(call.at);
  }
  // Two polls are needed to measure a gap. The check asks for 30ms rather than the full 40, which
  // allows for timers that fire a little late. Polls that were made up one by one would follow
  // each other at once.
  ASSERT_GE(gets.size(), 2u);
  // Ten ticks were missed; they come back as one poll, and the next keeps its interval.
  EXPECT_GE(gets[1] - gets[0], 30ms);
}

TEST_F(NativeDriver, TypedMessageIsConfirmedAgainstTheLog) {
  const auto log_path = temp.home() / "rollout.jsonl";
  testing::write_file(log_path, R"({"type":"session_meta","payload":{"id":"th-9"}})"
                                "\n");
  inputs.session.log = log_path;
  inputs.session.thread_id = "th-9";
  inputs.session.terminal = "t1";
  inputs.limits.poll = 30ms;
  // The terminal has counted 41 turns, so the turn that the message starts is reported as core-42.
  runtime.on("terminal.get", [](const Dynamic&) { return record("live", 41); });
  runtime.on("terminal.send", [&](const Dynamic& p) {
    // Plays the agent's part by adding the typed text to the log as a user message. The stream is
    // a temporary that closes at the end of the statement, so the line is in the file before the
    // answer returns.
    std::ofstream(log_path, std::ios::app)
        << Dynamic{{"type", "response_item"},
                   {"payload",
                    {{"type", "message"},
                     {"role", "user"},
                     {"content", Dynamic::array({{{"type", "input_text"}, {"text", p["text"]}}})}}}}
               .dump()
        << "\n";
    return Dynamic::object();
  });
  // The second input has another type but does have a text. Both texts are typed, joined by a line
  // break, as "a\nb".
  Dynamic start = {{"id", 3},
                   {"method", "turn/start"},
                   {"params",
                    {{"input", Dynamic::array({{{"type", "text"}, {"text", "a"}},
                                               {{"type", "other"}, {"text", "b"}}})},
                     {"clientUserMessageId", "local-1"}}}};
  requests.try_push(start);
  ASSERT_TRUE(serve(400ms));
  const auto send = std::find_if(runtime.calls.begin(), runtime.calls.end(),
                                 [](const auto& c) { return c.method == "terminal.send"; });
  ASSERT_NE(send, runtime.calls.end());
  EXPECT_EQ(send->params["text"], "a\nb");
  bool replied = false;
  bool confirmed = false;
  // Other events may come in between, so each one is tested for both. The reply must match whole;
  // the confirmation is matched up to "log-", because the rest of the remote id is not laid down
  // here.
  for (const auto& text : described()) {
    replied = replied || text == R"({"id":3,"result":{"turn":{"id":"core-42"}}})";
    confirmed = confirmed ||
                text.find(R"("confirmed":{"local":"local-1","remote":"log-)") != std::string::npos;
  }
  EXPECT_TRUE(replied);
  EXPECT_TRUE(confirmed);
}

TEST_F(NativeDriver, AnArchivedLogIsFoundAgainAndASkippedLineIsReported) {
  // Codex moved the conversation to its archive while no agent was attached.
  const auto archived =
      temp.home() / ".codex" / "archived_sessions" / "2026" / "rollout-2026-01-02-th-7.jsonl";
  // The first line has 47 characters and a line break, so the overlong one begins at byte 48, the
  // offset named in the report. It goes 10 bytes over the limit. The user message after it must
  // still be read.
  testing::write_file(archived, R"({"type":"session_meta","payload":{"id":"th-7"}})"
                                "\n" +
                                    std::string(log::kPullLimit + 10, 'x') + "\n" +
                                    R"({"type":"response_item","payload":{"type":"message",)"
                                    R"("role":"user","content":"hi"}})"
                                    "\n");
  // The saved path doesn't exist. The file has the same name under archived_sessions.
  inputs.session.log =
      temp.home() / ".codex" / "sessions" / "2026" / "rollout-2026-01-02-th-7.jsonl";
  inputs.session.thread_id = "th-7";
  inputs.session.terminal = "t1";
  inputs.limits.poll = 30ms;
  ASSERT_TRUE(serve(300ms));
  bool found = false;
  bool skipped = false;
  for (const auto& text : described()) {
    // Both parts have to be in one event: the new path of the log, and the text "hi", which shows
    // that reading went on past the skipped line.
    found = found || (text.find(R"("log":")" + archived.string() + '"') != std::string::npos &&
                      text.find(R"("text":"hi")") != std::string::npos);
    skipped = skipped ||
              text == R"({"method":"error","params":{"error":{"message":"Skipped a line longer )"
                      R"(than 8 MiB in this agent's conversation log at byte 48"}}})";
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(skipped);
}

TEST_F(NativeDriver, ALogThatIsAPipeEndsTheConnectionWithItsReason) {
  const auto fifo = temp.home() / "rollout-th-7.jsonl";
  // Opening a pipe for reading normally blocks until someone opens it for writing, so the driver
  // has to look at the kind of file before it waits on it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  inputs.session.log = fifo;
  inputs.session.thread_id = "th-7";
  inputs.session.terminal = "t1";
  // Should the driver wait for a writer of the pipe, this one lets it go on.
  std::jthread writer([&](std::stop_token stop) {
    const auto until = Clock::now() + 5s;
    while (!stop.stop_requested() && Clock::now() < until)
      std::this_thread::sleep_for(10ms);
    // The pipe is opened only when the 5 seconds have run out. After a stop there is no reader
    // left, and opening the pipe to write would block this thread and the join at the end of the
    // test.
    if (!stop.stop_requested())
      std::ofstream(fifo) << "{}\n";
  });
  const auto started = Clock::now();
  const auto result = serve(300ms);
  writer.request_stop();
  // Under 4 seconds means that the driver gave up by itself, as the writer would not have released
  // it before 5.
  EXPECT_LT(Clock::now() - started, 4s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "Could not read this agent's conversation log: It is not a regular file");
}

TEST_F(NativeDriver, ALogLongerThanOnePullIsShownWholeInItsFirstSnapshot) {
  const auto file = temp.home() / ".codex/sessions/2026/rollout-2026-01-02-th-7.jsonl";
  std::string text = R"({"type":"session_meta","payload":{"id":"th-7"}})"
                     "\n";
  // Makes one complete line of the log, a user message with the given text and its line break.
  const auto message = [](const std::string& said) {
    return Dynamic{{"type", "response_item"},
                   {"payload", {{"type", "message"}, {"role", "user"}, {"content", said}}}}
               .dump() +
           "\n";
  };
  // Enough for three pulls.
  const std::string long_text(1024 * 1024, 'a');
  // Fills the file to two and a half times the limit. With the 8 MiB that the skip message names,
  // that is 20 lines of a little over 1 MiB each. A single line stays far below the limit, so none
  // is skipped.
  while (text.size() < 2 * log::kPullLimit + log::kPullLimit / 2)
    text += message(long_text);
  // The last line lies in the third pull. Finding it in the snapshot shows that the snapshot
  // waited for the end of the file.
  text += message("the last one");
  testing::write_file(file, text);
  inputs.session.log = file;
  inputs.session.thread_id = "th-7";
  inputs.session.terminal = "t1";
  inputs.limits.poll = 30ms;
  ASSERT_TRUE(serve(300ms));
  std::vector<std::string> snapshots;
  for (auto& event : described()) {
    if (event.find(R"("method":"quorvel/snapshot")") != std::string::npos)
      snapshots.push_back(std::move(event));
  }
  // One transcript, sent once: never a part of it first and the whole again for each pull.
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_NE(snapshots[0].find(R"("text":"the last one")"), std::string::npos);
}

TEST_F(NativeDriver, RefusedAndLostTyping) {
  inputs.session.terminal = "t1";
  inputs.session.thread_id = "th";
  // With an hour between polls, scheduled polls don't mix with the requests in this short run.
  inputs.limits.poll = 1h;
  int sends = 0;
  // The first send is refused by the runtime, so the message was certainly not typed. The second
  // fails with the connection, and the text may have arrived or not. The replies have to tell the
  // two apart in deliveryUncertain.
  runtime.on("terminal.send", [&](const Dynamic&) -> core::RequestResult<Dynamic> {
    if (++sends == 1)
      return std::unexpected(core::RequestError(core::RequestRejected{"busy"}));
    return std::unexpected(core::RequestError(Error("Core connection closed")));
  });
  for (int id : {1, 2}) {
    Dynamic start = {{"id", id},
                     {"method", "turn/start"},
                     {"params", {{"input", Dynamic::array({{{"text", "x"}}})}}}};
    requests.try_push(start);
  }
  // The method is a number instead of a string. Such a request must still get an error reply under
  // its id and must not end the driver.
  Dynamic odd = {{"id", 3}, {"method", 5}};
  requests.try_push(odd);
  ASSERT_TRUE(serve(300ms));
  std::vector<std::string> replies;
  for (const auto& text : described()) {
    // Replies begin with their id, while events begin with a method, so this keeps the answers in
    // the order they were given.
    if (text.starts_with(R"({"id":)"))
      replies.push_back(text);
  }
  EXPECT_EQ(
      replies,
      (std::vector<std::string>{
          R"({"id":1,"error":{"message":"busy","deliveryUncertain":false}})",
          R"({"id":2,"error":{"message":"Core connection closed","deliveryUncertain":true}})",
          R"({"id":3,"error":{"message":"Use Terminal for this agent interaction","deliveryUncertain":false}})"}));
}

TEST_F(NativeDriver, ValuesFromSavedChatsNeverBecomeOptions) {
  struct Hostile {
    Provider provider;
    const char* field;
  };
  // The pairs of provider and saved field whose value would stand as an argument of its own. The
  // effort of Codex isn't among them, because it is written inside a string, which the end of this
  // test covers.
  const std::vector<Hostile> cases = {
      {Provider::Codex, "thread"},     {Provider::Codex, "model"},
      {Provider::Claude, "thread"},    {Provider::Claude, "model"},
      {Provider::Claude, "effort"},    {Provider::Cursor, "thread"},
      {Provider::Cursor, "model"},     {Provider::Antigravity, "thread"},
      {Provider::Antigravity, "model"}};
  // Each round builds a new session with one bad value, so a refusal can come from that field
  // alone.
  for (const auto& [provider, field] : cases) {
    SavedSession session;
    session.cwd = temp.home();
    const std::string_view which = field;
    if (which == "thread")
      session.thread_id = "--dangerously-bypass-approvals-and-sandbox";
    else if (which == "model")
      session.model = "--yolo";
    else
      session.effort = "--dangerously-skip-permissions";
    // Calls start directly, without the connection around it, so the error is the one from
    // building the command.
    const auto started =
        testing::run_io<Result<Dynamic>>([&]() -> asio::awaitable<Result<Dynamic>> {
          co_return co_await start(runtime, session, provider, inputs.launch);
        });
    ASSERT_FALSE(started) << display_name(provider) << " " << field;
    EXPECT_NE(started.error().text().find("would be read as an option"), std::string::npos)
        << started.error().text();
  }
  // Counted over all the cases above: the refusal comes before the runtime is asked to run
  // anything.
  EXPECT_EQ(runtime.count("terminal.run"), 0u);

  // Codex reads its effort inside a TOML string, which a quote cannot leave.
  SavedSession codex;
  codex.cwd = temp.home();
  // The quotes in the value would end the string and add a second setting. They have to come out
  // as \" so that the whole text stays one value in one argument.
  codex.effort = R"(high" sandbox_mode="danger-full-access)";
  const auto args = argv(Provider::Codex, codex, std::nullopt);
  EXPECT_NE(std::find(args.begin(), args.end(),
                      R"(model_reasoning_effort="high\" sandbox_mode=\"danger-full-access")"),
            args.end());
}

// Counts the log searches that look at the terminal's processes.
class CountingProcesses final : public log::Processes {
 public:
  // A search asks for the children of the terminal's process, so counting here counts the
  // searches. With no children and no open files a search finds no log, and the log stays unknown
  // for the whole test.
  std::vector<std::string> children(std::string_view) override {
    ++searches;
    return {};
  }
  std::vector<std::string> open_files(std::string_view) override { return {}; }
  int searches = 0;
};

TEST_F(NativeDriver, AnUnknownLogIsLookedForRightAfterTyping) {
  auto processes = std::make_shared<CountingProcesses>();
  inputs.processes = processes;
  inputs.session.terminal = "t1";
  inputs.limits.poll = 30ms;
  // An hour between the regular searches means that a second one in this run must have another
  // cause, the typed message.
  inputs.limits.log_search = 1h;
  runtime.on("terminal.get", [](const Dynamic&) {
    Dynamic r = record("live");
    // The record made by record has no pid. This one gives the search a process to look at.
    r["pid"] = 4242;
    return r;
  });
  // Queued after 100ms of the 300, when the search at the start of the connection is over.
  later = Dynamic{{"id", 1},
                  {"method", "turn/start"},
                  {"params", {{"input", Dynamic::array({{{"text", "x"}}})}}}};
  ASSERT_TRUE(serve(300ms));
  EXPECT_EQ(runtime.count("terminal.send"), 1u);
  // Once when the connection began, once after the message was typed; not on every poll.
  EXPECT_EQ(processes->searches, 2);
}

// The processes running `program`, by their command lines.
std::size_t programs(const std::filesystem::path& program) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    // The arguments in cmdline are separated by zero bytes, so reading up to the first one gives
    // the program. Entries of /proc that aren't processes, or a process that has just ended, yield
    // no text and are passed over.
    std::ifstream command(entry.path() / "cmdline");
    std::string first;
    // The full path is compared, so another program of the same name installed elsewhere isn't
    // counted.
    if (std::getline(command, first, '\0') && first == program.string())
      ++count;
  }
  return count;
}

TEST(NativeServe, ASwitchToAMissingOrSilentProgramFailsWithinTheCatalogueLimit) {
  struct Case {
    const char* name;
    const char* scenario;
    bool installed;
    const char* failure;
  };
  const std::vector<Case> cases = {
      {"not installed", "{}", false,
       "Could not start claude. Install its CLI and complete its setup, then reconnect.: Could "
       "not find claude"},
      // Started, but never answers (as one that waits for its sign-in), and outlives its input.
      {"silent", R"({"claude":{"dialect":"none","eof":"ignore"}})", true,
       "Model discovery timed out: deadline has elapsed"},
  };
  for (const auto& c : cases) {
    // A new installation for each case, so an uninstalled program or a scenario doesn't carry over
    // to the next one.
    testing::FakeAgents fakes;
    fakes.scenario(c.scenario);
    if (!c.installed)
      fakes.uninstall("claude");
    Timing timing = testing::quick_timing();
    // The request limit is well above the catalogue limit of 500ms set below. A failure within 2
    // seconds therefore can't come from the request limit of 4.
    timing.request_limit = 4s;
    auto started = Client::start(
        [timing](Connection& connection) -> asio::awaitable<Result<>> {
          Inputs inputs;
          inputs.provider = Provider::Claude;
          inputs.launch.timing = timing;
          inputs.limits.catalogue = 500ms;
          co_return co_await serve(core::Config::defaults(), inputs, connection);
        },
        {}, timing);
    const auto begun = Clock::now();
    EXPECT_EQ(testing::next_event(started.events), std::string("failed ") + c.failure) << c.name;
    EXPECT_LT(Clock::now() - begun, 2s) << c.name;
    // The failure is the last event: the connection ends after it instead of staying open without
    // an agent.
    EXPECT_EQ(testing::next_event(started.events), "end") << c.name;
    // The connection ends once the program has gone, so a reconnect never meets it.
    auto shutdown = std::move(started.client).shutdown();
    // The count of processes makes sense only after this wait. The silent program ignores the end
    // of its input, so closing that alone would leave it running.
    shutdown.wait();
    EXPECT_EQ(programs(fakes.folder() / "bin" / "claude"), 0u) << c.name;
  }
}

// The screen of a Claude question with its choices, where the pointer stands before the first one.
// The driver has to recognise it from this text and turn its rows into the options of a question.
const char* const kClaudeQuestion =
    "\u2610 Colour\n"
    "\n"
    "Which colour?\n"
    "\n"
    "\u276F 1. Red\n"
    "  2. Green\n"
    "  3. Type something.\n"
    "\n"
    "Enter to select \u00B7 \u2191/\u2193 to navigate \u00B7 Esc to cancel\n";

TEST_F(NativeDriver, AQuestionOnScreenIsPublishedAndHoldsBackASteer) {
  inputs.provider = Provider::Claude;
  inputs.session.terminal = "t1";
  inputs.session.thread_id = "th";
  inputs.limits.poll = 30ms;
  runtime.on("terminal.get", [](const Dynamic&) {
    Dynamic r = record("live");
    r["labels"]["provider"] = "Claude";
    // The runtime reports the agent as working, yet "blocked" is expected below: the question on
    // the screen outweighs the reported state.
    r["status"]["state"] = "working";
    return r;
  });
  runtime.on("terminal.read", [](const Dynamic&) { return Dynamic{{"text", kClaudeQuestion}}; });
  // Pushed after 100ms, when polls at 30ms have had time to read the screen and find the question.
  later = Dynamic{{"id", 7},
                  {"method", "turn/steer"},
                  {"params", {{"input", Dynamic::array({{{"type", "text"}, {"text", "x"}}})}}}};
  ASSERT_TRUE(serve(300ms));
  // Typed text would go into the open question, so the steer must be refused before anything is
  // sent. That is also why its reply can say that delivery is not uncertain.
  EXPECT_EQ(runtime.count("terminal.send"), 0u);
  bool published = false;
  bool refused = false;
  for (const auto& text : described()) {
    // State, question id and option must be in the same event. The id is matched by its beginning,
    // as its end is not laid down here.
    published =
        published || (text.find(R"("state":"blocked")") != std::string::npos &&
                      text.find(R"("question":{"id":"native-question-)") != std::string::npos &&
                      text.find(R"("label":"Green")") != std::string::npos);
    refused = refused ||
              text == R"({"id":7,"error":{"message":"Answer the agent's question in Chat before )"
                      R"(sending another message.","deliveryUncertain":false}})";
  }
  EXPECT_TRUE(published);
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace quorvel::agent::native
