/*
 * Checks how an agent's conversation log is found on disk. locate first searches the provider's
 * folders for a conversation id; for Codex it can then walk the process tree from the terminal
 * record and look for a rollout file that a process holds open. Most tests lay out files under a
 * temporary home and describe the processes with FakeProcesses, whose list of asked pids shows
 * whether and in what order the walk ran. The Locator test adds a clock moved by hand, and the
 * last two tests run a real shell to check the system's own view and the command line tools.
 */
#include "log/locate.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "environment/environment.h"
#include "log/fixture.h"
#include "support/temp_home.h"

namespace quorvel::log {
namespace {

using agent::Provider;
using testing::append;
using testing::line;
namespace fs = std::filesystem;

// A process tree described by hand.
class FakeProcesses final : public Processes {
 public:
  std::map<std::string, std::vector<std::string>> tree;
  std::map<std::string, std::vector<std::string>> files;
  // Pids passed to children, in call order and with repeats; open_files leaves no trace here.
  // Tests read it as the list of visited processes.
  std::vector<std::string> asked;

  // A pid missing from the map simply has no children, so tests describe only the processes that
  // matter.
  std::vector<std::string> children(std::string_view pid) override {
    asked.emplace_back(pid);
    auto found = tree.find(std::string(pid));
    return found == tree.end() ? std::vector<std::string>{} : found->second;
  }
  std::vector<std::string> open_files(std::string_view pid) override {
    auto found = files.find(std::string(pid));
    return found == files.end() ? std::vector<std::string>{} : found->second;
  }
};

// A first line that marks a main conversation, as opposed to the subagent logs below. It is the
// default content of touch.
const std::string kMeta = line(R"({"type":"session_meta","payload":{"id":"x","source":"cli"}})");

class Locate : public quorvel::testing::TempHomeTest {
 protected:
  Places places{.home = temp.home()};
  FakeProcesses processes;
  // Pid 10 stands for the terminal's shell and 100 for the program in its foreground, where the
  // walk is expected to begin.
  json::Dynamic terminal = json::Dynamic::parse(R"({"pid":10,"foreground":{"pid":100}})");

  // Reads the members at the time of the call, so a test can change terminal, places or processes
  // between two runs.
  Result<std::optional<fs::path>> run(std::optional<std::string> id, Provider provider) {
    return locate(id, provider, terminal, places, processes);
  }
  // Creates missing folders and returns the absolute path. It appends, so a second call for the
  // same path would add to the file instead of replacing it.
  fs::path touch(const fs::path& relative, std::string_view text = kMeta) {
    const fs::path path = temp.home() / relative;
    append(path, text);
    return path;
  }
};

TEST_F(Locate, ByConversationIdUnderEachProvidersFolders) {
  const auto claude = touch(".claude/projects/-w-app/5f0c-4d1e.jsonl");
  const auto archived = touch(".codex/archived_sessions/rollout-2026-01-01-019c-1.jsonl");
  EXPECT_EQ(run("5f0c-4d1e", Provider::Claude), claude);
  // For Codex the id is only the tail of the file name, after the rollout prefix and the date.
  EXPECT_EQ(run("019c-1", Provider::Codex), archived);
  // The live folder comes first.
  const auto live = touch(".codex/sessions/2026/03/07/rollout-2026-03-07-019c-1.jsonl");
  // The archived copy is still there, so this shows a preference and not just the only match.
  EXPECT_EQ(run("019c-1", Provider::Codex), live);

  // Grok Build: GROK_HOME replaces ".grok"; ".cursor/projects" comes after it.
  touch(".grok/agent-host/projects/p/g-7.jsonl");
  EXPECT_EQ(run("g-7", Provider::Cursor), temp.home() / ".grok/agent-host/projects/p/g-7.jsonl");
  // From here on the file under .grok is ignored although it still exists, which is why the next
  // search ends at the Cursor folder.
  places.grok_home = temp.home() / "grok-home";
  const auto cursor = touch(".cursor/projects/p/agent-transcripts/g-7.jsonl");
  EXPECT_EQ(run("g-7", Provider::Cursor), cursor);
  const auto grok = touch("grok-home/agent-host/projects/p/g-7.jsonl");
  EXPECT_EQ(run("g-7", Provider::Cursor), grok);

  // Five levels below the root is the deepest a match is found.
  touch(".claude/projects/1/2/3/4/5/deep.jsonl");
  touch(".claude/projects/1/2/3/4/5/6/deeper.jsonl");
  EXPECT_EQ(run("deep", Provider::Claude), temp.home() / ".claude/projects/1/2/3/4/5/deep.jsonl");
  // deeper.jsonl lies in folder 6, one level past the limit.
  EXPECT_EQ(run("deeper", Provider::Claude), std::nullopt);
  EXPECT_EQ(run("nothing", Provider::Claude), std::nullopt);

  // A log that is gone, leaving a dangling link behind, is not a find.
  fs::create_symlink(temp.home() / "removed.jsonl", temp.home() / ".claude/projects/gone.jsonl");
  // removed.jsonl is never created, so the link has a matching name but no file behind it.
  EXPECT_EQ(run("gone", Provider::Claude), std::nullopt);
}

TEST_F(Locate, UnsafeConversationIdIsRefused) {
  touch(".claude/projects/x/a.jsonl");
  for (const char* id : {"", "a/b", "a\\b", "..", "../a", "a b", "a.b", "a\nb", "é"}) {
    for (const auto provider : {Provider::Codex, Provider::Cursor, Provider::Claude}) {
      auto found = run(id, provider);
      // A refused id is an error, unlike an unknown one, which gives an empty result.
      ASSERT_FALSE(found) << id;
      EXPECT_EQ(found.error().message(), "Invalid agent conversation ID") << id;
    }
  }
  // Codex is among the providers tried, so a refused id must also stop the fallback to the process
  // walk.
  EXPECT_TRUE(processes.asked.empty());
  // Antigravity ids must be UUIDs; anything else simply has no transcript.
  EXPECT_EQ(run("../../etc", Provider::Antigravity), std::nullopt);
}

// The id names a folder here and the file name is fixed. A missing transcript or a missing id
// gives an empty result, and neither leads to a process walk.
TEST_F(Locate, AntigravityTranscript) {
  const std::string id = "3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b";
  EXPECT_EQ(run(id, Provider::Antigravity), std::nullopt);
  const auto path =
      touch(".gemini/antigravity-cli/brain/" + id + "/.system_generated/logs/transcript.jsonl");
  EXPECT_EQ(run(id, Provider::Antigravity), path);
  EXPECT_EQ(run(std::nullopt, Provider::Antigravity), std::nullopt);
  EXPECT_TRUE(processes.asked.empty());
}

TEST_F(Locate, WithoutHomeOrStartingProcess) {
  places.home.reset();
  auto failed = run("a", Provider::Codex);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Could not locate the agent's conversation directory");

  // With the home back in place, only the terminal record can keep the search from starting.
  places.home = temp.home();
  // None of these holds a usable pid: absent, a string, a fraction, 2^64 - 1, which does not fit a
  // signed 64-bit integer, and a negative number. Each gives an empty result instead of an error.
  for (const char* record : {R"({})", R"({"pid":"10"})", R"({"foreground":{"pid":1.5}})",
                             R"({"pid":18446744073709551615})", R"({"pid":-3})"}) {
    terminal = json::Dynamic::parse(record);
    EXPECT_EQ(run(std::nullopt, Provider::Codex), std::nullopt) << record;
  }
  EXPECT_TRUE(processes.asked.empty());
}

TEST_F(Locate, CodexRolloutHeldOpenInTheProcessTree) {
  const auto main = touch("elsewhere/rollout-main.jsonl");
  // The source field marks a subagent either as a plain string or, in the next file, as an object
  // with a subagent key. Both forms must be passed over.
  const auto sub = touch("elsewhere/rollout-sub.jsonl",
                         line(R"({"type":"session_meta","payload":{"source":"subagent"}})"));
  const auto sub_object =
      touch("elsewhere/rollout-sub2.jsonl", line(R"({"type":"session_meta","payload":{"source":
                                    {"subagent":{"name":"review"}}}})"));
  // Its content would qualify; only the name without the rollout prefix rules it out.
  const auto other = touch("elsewhere/notes.jsonl");
  const auto empty = touch("elsewhere/rollout-empty.jsonl", "");
  // 101 lists 100 as a child again, a loop the walk has to survive by visiting each pid once. Both
  // 101 and 102 hold the main log, which must count as one find, and 103 holds a path that does
  // not exist.
  processes.tree = {{"100", {"101", "102"}}, {"101", {"103", "100"}}};
  processes.files = {{"100", {other.string(), empty.string()}},
                     {"101", {sub.string(), main.string()}},
                     {"102", {main.string(), sub_object.string()}},
                     {"103", {(temp.home() / "elsewhere/rollout-gone.jsonl").string()}}};

  // The foreground process first, breadth first; the shell's pid is not needed.
  EXPECT_EQ(run(std::nullopt, Provider::Codex), main);
  EXPECT_EQ(processes.asked, (std::vector<std::string>{"100", "101", "102", "103"}));
  // An id that names no file falls back to the walk; other providers never walk.
  EXPECT_EQ(run("unknown", Provider::Codex), main);
  processes.asked.clear();
  EXPECT_EQ(run(std::nullopt, Provider::Claude), std::nullopt);
  EXPECT_TRUE(processes.asked.empty());

  // Without a foreground process the terminal's own process starts the walk.
  terminal = json::Dynamic::parse(R"({"pid":101})");
  EXPECT_EQ(run(std::nullopt, Provider::Codex), main);
  EXPECT_EQ(processes.asked.front(), "101");

  const auto second = touch("elsewhere/rollout-second.jsonl");
  // 103 is also below 101, so the walk now meets two different main logs and must report that
  // instead of picking one.
  processes.files["103"].push_back(second.string());
  auto several = run(std::nullopt, Provider::Codex);
  ASSERT_FALSE(several);
  EXPECT_EQ(several.error().message(),
            "This agent has several conversation logs; its chat cannot be identified safely");
}

TEST_F(Locate, RolloutWhoseFirstLineIsNotUtf8) {
  // The byte 0xff can never occur in UTF-8. The line is written as it stands, without going
  // through line().
  const auto broken = touch("elsewhere/rollout-broken.jsonl", "{\"type\":\"\xff\"}\n");
  processes.files["100"] = {broken.string()};
  auto found = run(std::nullopt, Provider::Codex);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(), "stream did not contain valid UTF-8");
}

TEST_F(Locate, WalkStopsAfterTwentyFourProcesses) {
  // A chain 100 -> 101 -> ... : the 25th process holds the log and is never examined.
  for (int pid = 100; pid < 130; ++pid)
    processes.tree[std::to_string(pid)] = {std::to_string(pid + 1)};
  const auto log_file = touch("elsewhere/rollout-deep.jsonl");
  // Pid 100 is the first process, so 124 is the 25th and 123 the 24th, the last one within the
  // limit.
  processes.files["124"] = {log_file.string()};
  EXPECT_EQ(run(std::nullopt, Provider::Codex), std::nullopt);
  EXPECT_EQ(processes.asked.size(), 24u);
  processes.files["123"] = {log_file.string()};
  EXPECT_EQ(run(std::nullopt, Provider::Codex), log_file);
}

TEST_F(Locate, LocatorLooksAtMostOnceInFiveSeconds) {
  auto fake = std::make_unique<FakeProcesses>();
  // Kept so the test can still reach the fake after its ownership moves on. It is valid only while
  // the object handed over lives.
  FakeProcesses* seen = fake.get();
  auto now = Locator::Clock::time_point{};
  Locator locator(places, std::move(fake), [&] { return now; });
  // Process 100 has no children here, so each search asks exactly once and the count equals the
  // number of searches.
  const auto attempts = [&] { return seen->asked.size(); };

  EXPECT_EQ(locator.poll(std::nullopt, Provider::Codex, terminal), std::nullopt);
  EXPECT_EQ(attempts(), 1u);
  now += std::chrono::milliseconds(4999);
  EXPECT_EQ(locator.poll(std::nullopt, Provider::Codex, terminal), std::nullopt);
  // The result would be empty either way; the unchanged count is what shows that no search ran.
  EXPECT_EQ(attempts(), 1u);
  // Exactly 5000 ms after the first look, the wait is over.
  now += std::chrono::milliseconds(1);
  const auto log_file = touch("elsewhere/rollout-late.jsonl");
  seen->files["100"] = {log_file.string()};
  EXPECT_EQ(locator.poll(std::nullopt, Provider::Codex, terminal), log_file);
  EXPECT_EQ(attempts(), 2u);
  // A request that needs the log looks at once.
  EXPECT_EQ(locator.now(std::nullopt, Provider::Codex, terminal), log_file);
  EXPECT_EQ(attempts(), 3u);
}

// A real shell whose child holds a rollout file open, found through the operating system.
class LocateRealProcess : public Locate {
 protected:
  // Stays -1 if start was never called, for example when the test is skipped, and TearDown then
  // has nothing to end.
  pid_t shell = -1;

  // The path reaches the script as $0, so the shell never parses its characters as code. The sleep
  // holds the file open on descriptor 3, and wait keeps the shell alive as its parent. If exec
  // fails, _exit leaves the forked copy without running the test program's exit handlers.
  void start(const fs::path& held) {
    shell = ::fork();
    ASSERT_GE(shell, 0);
    if (shell == 0) {
      // A group of its own, so the test can end the shell and its child together.
      ::setpgid(0, 0);
      ::execl("/bin/sh", "sh", "-c", "sleep 30 3<\"$0\" & wait", held.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  void TearDown() override {
    // The group kill reaches the sleep as well. The second kill covers a shell that has not yet
    // made its own group, and waitpid reaps it.
    if (shell > 0) {
      ::kill(-shell, SIGKILL);
      ::kill(shell, SIGKILL);
      ::waitpid(shell, nullptr, 0);
    }
  }
  // The child starts a moment after the shell: ask until it shows.
  Result<std::optional<fs::path>> found_with(Processes& system) {
    // Without a foreground entry the walk begins at the shell and reaches the sleep as its child.
    terminal = json::Dynamic{{"pid", shell}};
    Result<std::optional<fs::path>> found = std::nullopt;
    for (int i = 0; i < 100; ++i) {
      found = locate(std::nullopt, Provider::Codex, terminal, places, system);
      // Stops on an error as well as on a find; only an empty result is retried, for about 5
      // seconds in all.
      if (!found || *found)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return found;
  }
};

TEST_F(LocateRealProcess, ThroughTheSystemsOwnView) {
  // The file must exist before start, because the shell opens it for reading.
  const auto held = touch("sessions/rollout-2026-03-07-real.jsonl");
  start(held);
  auto system = system_processes();
  EXPECT_EQ(found_with(*system), held);
}

TEST_F(LocateRealProcess, ThroughPgrepAndLsof) {
  if (!environment::find_program("pgrep") || !environment::find_program("lsof"))
    GTEST_SKIP() << "pgrep or lsof is not installed";
  const auto held = touch("sessions/rollout-2026-03-07-real.jsonl");
  start(held);
  auto tools = tool_processes();
  EXPECT_EQ(found_with(*tools), held);
  // Both views name the same children.
  auto system = system_processes();
  // Compared after the log was found, when the child is known to be running.
  EXPECT_EQ(tools->children(std::to_string(shell)), system->children(std::to_string(shell)));
}

}  // namespace
}  // namespace quorvel::log
