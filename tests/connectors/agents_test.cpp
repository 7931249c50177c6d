/*
 * Exercises connector status, connecting and removal against fake agent programs and real settings
 * files in a test home folder. A test writes a JSON state that decides how the fake program
 * answers, calls the code under test, then reads the program's log to check which commands ran and
 * in what order. Provider::Cursor and Provider::Antigravity also take their answers from a
 * settings file, so those tests compare file contents as well. The log keeps growing within a
 * test, so later checks look at its last entry or at a total. The last test runs the same calls as
 * background jobs and collects their results through a mailbox once the threads have ended.
 */
#include "connectors/agents.h"

#include <sys/stat.h>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "agent/fake_agents.h"
#include "connectors/config.h"
#include "connectors/jobs.h"

namespace quorvel::connectors {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using agent::Provider;
using Kind = Status::Kind;

// The JSON states below spell this address out again, some with a trailing slash, so a change here
// has to be made there too.
constexpr const char* kUrl = "https://docs.example/mcp";

// Each test gets its own fakes, so program states, logs and settings files do not carry over from
// one test to the next.
class Agents : public ::testing::Test {
 protected:
  fs::path home() const { return fakes.folder(); }
  // The fake program's connector state (see tests/fixtures/fake_mcp.cpp).
  void state(std::string_view program, std::string_view json) const {
    testing::write_file(home() / ".fake-mcp" / (std::string(program) + ".json"), json);
  }
  // The argument lists the fake program was run with, "mcp" left out, one a line.
  std::vector<std::string> calls(std::string_view program) const {
    // A program that was not run has no log: the first getline fails and the list comes back
    // empty, which is how a test shows that nothing was started.
    std::vector<std::string> out;
    std::ifstream in(home() / ".fake-mcp" / (std::string(program) + ".log"));
    for (std::string line; std::getline(in, line);) {
      json::Dynamic args = json::Dynamic::parse(line);
      std::string joined;
      // Starting at 1 drops the leading "mcp", and the space is added from index 2 on. ["mcp",
      // "get", "docs"] gives "get docs".
      for (std::size_t i = 1; i < args.size(); ++i)
        joined += (i > 1 ? " " : "") + args[i].get<std::string>();
      out.push_back(joined);
    }
    return out;
  }
  // The agent that messages call Grok Build is Provider::Cursor in code, and its settings are
  // under .cursor.
  fs::path grok() const { return home() / ".cursor" / "mcp.json"; }
  fs::path antigravity() const { return home() / ".gemini" / "config" / "mcp_config.json"; }

  testing::FakeAgents fakes;
  const Connector docs{"docs", kUrl};
};

TEST_F(Agents, StatusReadsEachAgentsAnswer) {
  struct Case {
    const char* what;
    Provider provider;
    const char* state;   // the fake program's state
    // Null means that the file must not exist, which differs from a file whose content has the
    // wrong shape.
    const char* config;  // the agent's file, for Grok Build and Antigravity
    // The text is empty unless the status is a failure or a conflict, where it holds the reason or
    // what occupies the name.
    Status expected;
  };
  // The cases also fix which finding wins. A trailing slash does not make an address different, a
  // disabled server is reported as turned off even when it needs a sign-in, and an entry with a
  // command or another address is a conflict. For Antigravity the address counts only under
  // "serverUrl": the right address under "url" is still a conflict.
  const Case cases[] = {
      {"codex: none",
       Provider::Codex,
       R"({"servers": [{"name": "other", "url": "x"}]})",
       nullptr,
       {Kind::NotAdded, ""}},
      {"codex: signed in, slash",
       Provider::Codex,
       R"({"servers": [{"name": "docs", "url": "https://docs.example/mcp/"}]})",
       nullptr,
       {Kind::Connected, ""}},
      {"codex: sign-in",
       Provider::Codex,
       R"({"servers": [{"name": "docs", "url": "https://docs.example/mcp", "auth": "needed"}]})",
       nullptr,
       {Kind::NeedsSignIn, ""}},
      {"codex: turned off wins", Provider::Codex,
       R"({"servers": [{"name": "docs", "url": "https://docs.example/mcp", "auth": "needed",
           "enabled": false}]})",
       nullptr, Status::failed("Turned off in Codex’s settings.")},
      {"codex: local", Provider::Codex, R"({"servers": [{"name": "docs", "command": "npx d"}]})",
       nullptr, Status::conflict("a local command")},
      {"codex: other address", Provider::Codex,
       R"({"servers": [{"name": "docs", "url": "https://else.example"}]})", nullptr,
       Status::conflict("https://else.example")},
      {"codex: fails", Provider::Codex, R"({"fail": {"list": "\n  codex: config broken"}})",
       nullptr, Status::failed("codex: config broken")},
      {"claude: none", Provider::Claude, "{}", nullptr, {Kind::NotAdded, ""}},
      {"claude: connected",
       Provider::Claude,
       R"({"servers": [{"name": "docs", "url": "https://docs.example/mcp"}]})",
       nullptr,
       {Kind::Connected, ""}},
      {"claude: sign-in",
       Provider::Claude,
       R"({"servers": [{"name": "docs", "url": "https://docs.example/mcp/", "auth": "needed"}]})",
       nullptr,
       {Kind::NeedsSignIn, ""}},
      {"claude: failed, symbol dropped", Provider::Claude,
       R"({"servers": [{"name": "docs", "url": "https://docs.example/mcp", "auth": "failed"}]})",
       nullptr, Status::failed("Failed to connect")},
      {"claude: local", Provider::Claude, R"({"servers": [{"name": "docs", "command": "d"}]})",
       nullptr, Status::conflict("a local command")},
      {"claude: other", Provider::Claude, R"({"servers": [{"name": "docs", "url": "http://x"}]})",
       nullptr, Status::conflict("http://x")},
      {"grok: no file", Provider::Cursor, "{}", nullptr, {Kind::NotAdded, ""}},
      {"grok: an array", Provider::Cursor, "{}", "[1, 2]", {Kind::NotAdded, ""}},
      {"grok: connected",
       Provider::Cursor,
       "{}",
       R"({"mcpServers": {"docs": {"url": "https://docs.example/mcp"}}})",
       {Kind::Connected, ""}},
      {"grok: sign-in",
       Provider::Cursor,
       R"({"servers": [{"name": "docs", "auth": "needed"}]})",
       R"({"mcpServers": {"docs": {"url": "https://docs.example/mcp/"}}})",
       {Kind::NeedsSignIn, ""}},
      {"grok: refused", Provider::Cursor, R"({"servers": [{"name": "docs", "auth": "failed"}]})",
       R"({"mcpServers": {"docs": {"url": "https://docs.example/mcp"}}})",
       Status::failed("Connection refused by docs")},
      {"grok: local", Provider::Cursor, "{}", R"({"mcpServers": {"docs": {"command": "d"}}})",
       Status::conflict("a local command")},
      {"grok: other", Provider::Cursor, "{}", R"({"mcpServers": {"docs": {"url": "https://o"}}})",
       Status::conflict("https://o")},
      {"antigravity: none",
       Provider::Antigravity,
       "{}",
       R"({"mcpServers": {"docs": null}})",
       {Kind::NotAdded, ""}},
      {"antigravity: configured",
       Provider::Antigravity,
       "{}",
       R"({"mcpServers": {"docs": {"serverUrl": "https://docs.example/mcp"}}})",
       {Kind::Configured, ""}},
      {"antigravity: other", Provider::Antigravity, "{}",
       R"({"mcpServers": {"docs": {"url": "https://docs.example/mcp"}}})",
       Status::conflict("a different configuration")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name(program(c.provider));
    state(name, c.state);
    // Codex and Claude cases fall to the second path too, which is harmless because their config
    // is null and no file is written.
    const fs::path file = c.provider == Provider::Cursor ? grok() : antigravity();
    // Clears what the previous case left, so that a null config really means no file. Removing a
    // missing file is not an error here.
    fs::remove(file);
    if (c.config)
      testing::write_file(file, c.config);
    EXPECT_EQ(status(c.provider, docs), c.expected);
  }

  // Text that does not parse is a failure naming the full path, whereas the valid array in the
  // table counts as not added.
  testing::write_file(grok(), "{oops");
  EXPECT_EQ(status(Provider::Cursor, docs),
            Status::failed("Couldn’t read " + grok().string() + ". Fix it, then try again."));
  // The broken settings file is still in place here, so for Provider::Cursor this also shows that
  // a missing program is reported before the file's error. Removal succeeds in that state, while
  // connecting fails.
  for (Provider provider : agent::kProviders) {
    fakes.uninstall(program(provider));
    EXPECT_EQ(status(provider, docs), (Status{Kind::NotInstalled, ""}));
    EXPECT_EQ(connect(provider, docs, never()).error().text(),
              "It isn’t installed on this computer.");
    EXPECT_TRUE(remove(provider, docs));
  }
}

TEST_F(Agents, ConnectAddsThenSignsIn) {
  // With an empty state the first listing finds nothing, so the server is added. The second
  // listing decides whether a sign-in has to follow, and here it does.
  state("codex", "{}");
  ASSERT_TRUE(connect(Provider::Codex, docs, never()));
  EXPECT_EQ(calls("codex"), (std::vector<std::string>{
                                "list --json",
                                "add docs --url " + std::string(kUrl),
                                "list --json",
                                "login docs",
                            }));
  EXPECT_EQ(status(Provider::Codex, docs), (Status{Kind::Connected, ""}));

  // The added server is already signed in, so the second "get docs" finds nothing left to do and
  // no login is run.
  state("claude", R"({"added": {"auth": "ok"}})");
  ASSERT_TRUE(connect(Provider::Claude, docs, never()));
  EXPECT_EQ(
      calls("claude"),
      (std::vector<std::string>{
          "get docs", "add --scope user --transport http docs " + std::string(kUrl), "get docs"}));

  ASSERT_TRUE(connect(Provider::Antigravity, docs, never()));
  EXPECT_EQ(testing::read_file(antigravity()),
            "{\n  \"mcpServers\": {\n    \"docs\": {\n      \"serverUrl\": \"" + std::string(kUrl) +
                "\"\n    }\n  }\n}\n");
  // One command is enough: no listing precedes the add and no login follows it, in line with the
  // status Configured, which makes no claim about sign-in.
  EXPECT_EQ(calls("agy"), (std::vector<std::string>{"add --type http docs " + std::string(kUrl)}));

  // No file yet: it is made, with its folder, holding the one server.
  ASSERT_TRUE(connect(Provider::Cursor, docs, never()));
  EXPECT_EQ(testing::read_file(grok()),
            "{\n  \"mcpServers\": {\n    \"docs\": {\n      \"url\": \"" + std::string(kUrl) +
                "\"\n    }\n  }\n}\n");
  struct stat info {};
  ASSERT_EQ(::stat(grok().c_str(), &info), 0);
  // The mask drops the file type and keeps the permission bits. A new file must be readable and
  // writable by its owner alone.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(Agents, ConnectRefusesWhatItWouldOverwrite) {
  state("claude", R"({"servers": [{"name": "docs", "command": "npx docs"}]})");
  EXPECT_EQ(connect(Provider::Claude, docs, never()).error().text(),
            "Claude already has a server named docs.");
  // The lookup is the only command, so the refusal came before any attempt to add.
  EXPECT_EQ(calls("claude"), (std::vector<std::string>{"get docs"}));

  // Status treats this array as not added, but connecting has to refuse it, since adding a server
  // would mean replacing content it does not understand. The file must stay as it was.
  testing::write_file(grok(), "[1, 2]");
  EXPECT_EQ(connect(Provider::Cursor, docs, never()).error().text(),
            "Grok Build’s MCP settings in ~/.cursor/mcp.json aren’t in the expected shape.");
  EXPECT_EQ(testing::read_file(grok()), "[1, 2]");

  // When the add itself fails, the program's own message reaches the caller unchanged.
  state("codex", R"({"fail": {"add": "Error: bad address"}})");
  EXPECT_EQ(connect(Provider::Codex, docs, never()).error().text(), "Error: bad address");
}

TEST_F(Agents, ASignInEndsAtItsLimitOrWhenCancelled) {
  // With "login" set to "wait" the sign-in does not finish by itself, so only a limit or a cancel
  // can end it.
  state("codex", R"({"servers": [{"name": "docs", "url": "https://docs.example/mcp",
                      "auth": "needed", "login": "wait"}]})");
  Result<> late = connect(Provider::Codex, docs, never(), Limits{5s, 300ms});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "It took too long to answer.");

  Flag cancel{false};
  // Written by the canceller thread and read after the join, which orders the two accesses without
  // a lock.
  std::chrono::steady_clock::time_point asked;
  std::thread canceller([&] {
    // Once the sign-in is running.
    for (int i = 0; i < 500 && calls("codex").size() < 6; ++i)
      std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(50ms);
    // Taken before the flag is set, so the measured time covers the whole reaction to the cancel.
    asked = std::chrono::steady_clock::now();
    cancel = true;
  });
  Result<> cancelled = connect(Provider::Codex, docs, cancel);
  // Read before the join, so the time needed to end the canceller thread is not counted.
  const auto ended = std::chrono::steady_clock::now();
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().text(), "Cancelled.");
  // Shows that the cancel hit the sign-in and not one of the listings before it.
  EXPECT_EQ(calls("codex").back(), "login docs");
  // Allows one polling interval to notice the flag, plus 150 ms to end the program and return.
  EXPECT_LT(ended - asked, kPoll + 150ms);
}

TEST_F(Agents, RemoveSignsOutAndTakesOnlyThisConnectorOut) {
  state("codex", R"({"servers": [{"name": "docs", "url": "https://docs.example/mcp"}]})");
  ASSERT_TRUE(remove(Provider::Codex, docs));
  // The sign-out has to come while the server is still configured, so logout precedes remove.
  EXPECT_EQ(calls("codex"),
            (std::vector<std::string>{"list --json", "logout docs", "remove docs"}));
  EXPECT_EQ(status(Provider::Codex, docs), (Status{Kind::NotAdded, ""}));

  state("claude", R"({"servers": [{"name": "docs", "url": "https://docs.example/mcp"}],
                      "fail": {"remove": "Error: config is locked"}})");
  EXPECT_EQ(remove(Provider::Claude, docs).error().text(), "Error: config is locked");
  EXPECT_EQ(calls("claude").back(), "remove docs --scope user");

  // Another server of the same name stays.
  testing::write_file(antigravity(), R"({"mcpServers": {"docs": {"serverUrl": "https://o"}}})");
  ASSERT_TRUE(remove(Provider::Antigravity, docs));
  // The entry has another address, so removal reports success without running the program at all.
  EXPECT_TRUE(calls("agy").empty());
  testing::write_file(antigravity(), "{");
  EXPECT_EQ(remove(Provider::Antigravity, docs).error().text(),
            "Couldn’t read " + antigravity().string() + ". Fix it, then try again.");

  testing::write_file(grok(), R"({
  "theme": "dark",
  "mcpServers": {
    "docs": {"url": "https://docs.example/mcp"},
    "b": {"url": "https://b"},
    "c": {"command": "c"}
  },
  "last": [1]
})");
  // Differs from the 0600 of a newly made file, so the check below can tell a kept mode from a
  // default one.
  ASSERT_EQ(::chmod(grok().c_str(), 0640), 0);
  ASSERT_TRUE(remove(Provider::Cursor, docs));
  // Other keys and servers survive, but the file is written anew with two-space indentation. The
  // order of servers changes because the last one takes the removed one's place: docs, b, c
  // becomes c, b. Top-level keys keep their order.
  EXPECT_EQ(testing::read_file(grok()), R"({
  "theme": "dark",
  "mcpServers": {
    "c": {
      "command": "c"
    },
    "b": {
      "url": "https://b"
    }
  },
  "last": [
    1
  ]
}
)");
  struct stat info {};
  ASSERT_EQ(::stat(grok().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  testing::write_file(grok(), "{");
  EXPECT_EQ(remove(Provider::Cursor, docs).error().text(),
            "Couldn’t read " + grok().string() + ". Fix it, then try again.");
}

// Continuations as the main thread would run them.
class Mailbox {
 public:
  // The returned function holds a pointer to this mailbox and may be called from job threads, so
  // the mailbox has to outlive the jobs that use it.
  Deliver deliver() {
    return [this](std::function<void()> continuation) {
      std::lock_guard lock(mutex_);
      waiting_.push_back(std::move(continuation));
    };
  }
  // Runs the continuations that arrived, waiting up to `most` for the first.
  std::size_t run(std::chrono::milliseconds most) {
    const auto until = std::chrono::steady_clock::now() + most;
    for (;;) {
      std::deque<std::function<void()>> now;
      {
        std::lock_guard lock(mutex_);
        // Taking the whole queue under the lock and running it afterwards lets a continuation
        // deliver another one without deadlock.
        now.swap(waiting_);
      }
      for (auto& continuation : now)
        continuation();
      // Returns after the first batch that is not empty, and later arrivals wait for the next
      // call. The deadline is tested after a look at the queue, so even a zero wait runs what is
      // already there.
      if (!now.empty() || std::chrono::steady_clock::now() > until)
        return now.size();
      std::this_thread::sleep_for(5ms);
    }
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> waiting_;
};

TEST_F(Agents, QuitEndsASignInThatWaitsForTheUser) {
  state("claude", R"({"servers": [{"name": "docs", "url": "https://docs.example/mcp",
                       "auth": "needed", "login": "wait"}]})");
  // The mailbox and the outcome are declared outside the block because the continuations run after
  // the jobs and the thread owner are gone.
  Mailbox mailbox;
  std::optional<std::string> outcome;
  {
    // Declared before the jobs that refer to it, so it is destroyed after them.
    ThreadOwner owner;
    Jobs jobs(mailbox.deliver(), owner);
    ASSERT_TRUE(jobs.start(
        nullptr, [this](const Flag& cancel) { return connect(Provider::Claude, docs, cancel); },
        [&](Result<> done) { outcome = done ? "done" : done.error().text(); }));
    // A second job with nothing to wait for. Its status is ignored and only its delivery counts
    // below.
    ASSERT_TRUE(jobs.start(
        nullptr, [this](const Flag& cancel) { return status(Provider::Codex, docs, cancel); },
        [&](Status) {}));
    // Quitting must meet the login already running. The empty check guards back(), which is
    // undefined on an empty list, and the loop gives up after about 5 s.
    for (int i = 0; i < 500 && (calls("claude").empty() || calls("claude").back() != "login docs");
         ++i) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(calls("claude").back(), "login docs");
    const auto quit = std::chrono::steady_clock::now();
    EXPECT_EQ(owner.drain(2s), 0u);
    // Far below the 2 s limit given to drain, so the waiting sign-in was ended by the quit and did
    // not use up the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - quit, 500ms);
  }
  // Both results must already be queued, since a single call runs one batch. Quitting therefore
  // does not lose the answer of a cancelled job.
  EXPECT_EQ(mailbox.run(1s), 2u);
  EXPECT_EQ(outcome, "Cancelled.");
}

}  // namespace
}  // namespace quorvel::connectors
