#include "agent_records/code_index.h"

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/stop.h"
#include "environment/environment.h"
#include "support/git_repo.h"
#include "support/temp_home.h"

namespace quorvel::agent {
namespace {

namespace fs = std::filesystem;

class CodeIndexTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    saved_path_ = environment::PATH();
    bin_ = temp.home() / "bin";
    fs::create_directories(bin_);
    environment::replace_for_testing(bin_.string() + ":/usr/bin:/bin");
    if (const char* old = std::getenv("CODEX_HOME"))
      saved_codex_home_ = old;
    ::unsetenv("CODEX_HOME");
  }
  void TearDown() override {
    environment::replace_for_testing(saved_path_);
    if (saved_codex_home_)
      ::setenv("CODEX_HOME", saved_codex_home_->c_str(), 1);
    for (const char* name :
         {"FAKE_MIVOK_LOG", "FAKE_MIVOK_ENV", "FAKE_MIVOK_REPLY", "FAKE_MIVOK_SLEEP"})
      ::unsetenv(name);
  }
  void install_mivok() const { fs::copy_file(QUORVEL_FIXTURES "/mivok", bin_ / "mivok"); }

  // Points the fake Mivok's records into the test folder.
  void record_mivok(std::optional<std::string> reply = "") {
    log_ = temp.home() / "mivok.log";
    environment_ = temp.home() / "mivok.env";
    ::setenv("FAKE_MIVOK_LOG", log_.c_str(), 1);
    ::setenv("FAKE_MIVOK_ENV", environment_.c_str(), 1);
    if (reply) {
      testing::write_file(temp.home() / "reply", *reply);
      ::setenv("FAKE_MIVOK_REPLY", (temp.home() / "reply").c_str(), 1);
    } else {
      ::setenv("FAKE_MIVOK_REPLY", (temp.home() / "no-reply").c_str(), 1);  // it then fails
    }
  }
  std::vector<std::string> lines(const fs::path& file) const {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
      out.push_back(line);
    return out;
  }

  fs::path bin_, log_, environment_;
  std::string saved_path_;
  std::optional<std::string> saved_codex_home_;
};

TEST_F(CodeIndexTest, FindTakesTheNearestMarkerAndNeedsTheProgram) {
  const fs::path outer = temp.home() / "work";
  const fs::path project = outer / "app" / "src";
  fs::create_directories(project);
  fs::create_directories(outer / "mivok" / ".graph");
  EXPECT_EQ(code_index::find(project), std::nullopt);  // no program: no index, no search higher up

  install_mivok();
  EXPECT_EQ(code_index::find(project), (CodeIndex{bin_ / "mivok", outer, false}));
  fs::create_directories(outer / "app" / "mivok" / ".graph");
  EXPECT_EQ(code_index::find(project)->root, outer / "app");
  EXPECT_EQ(code_index::find(temp.home()), std::nullopt);
  testing::write_file(temp.home() / "other" / "mivok" / ".graph", "a file, not the folder");
  EXPECT_EQ(code_index::find(temp.home() / "other"), std::nullopt);
}

TEST(CodexConfig, CountsMivokServersThatAreOn) {
  struct Case {
    const char* what;
    const char* text;
    bool configured;
  };
  const Case cases[] = {
      {"named after it", "[mcp_servers.mivok]\ncommand = \"npx\"\n", true},
      {"its command", "[mcp_servers.code]\ncommand = \"/usr/bin/mivok\"\nargs = []\n", true},
      {"its args", "[mcp_servers.code]\n  command = \"npx\"\n  args = [\"-y\", \"mivok\"]\n", true},
      {"turned off", "[mcp_servers.code]\ncommand = \"mivok\"\nenabled = false\n", false},
      {"turned off, spaced", "[mcp_servers.mivok]\n  enabled   =   false  \n[other]\n", false},
      {"on again", "[mcp_servers.code]\ncommand = \"mivok\"\nenabled = true\n", true},
      {"only a sub-table", "[mcp_servers.mivok.env]\nKEY = \"mivok\"\n", false},
      {"sub-table ends the server", "[mcp_servers.code]\n[mcp_servers.code.env]\nX = \"mivok\"\n",
       false},
      {"off in a later table does not count",
       "[mcp_servers.mivok]\ncommand = \"x\"\n[mcp_servers.b]\nenabled = false\n", true},
      {"another table's key", "[profile]\ncommand = \"mivok\"\n", false},
      {"a header without its bracket", "[mcp_servers.mivok\ncommand = \"mivok\"\n", false},
      {"second of two", "[mcp_servers.a]\ncommand = \"a\"\n[mcp_servers.b]\nargs = [\"mivok\"]",
       true},
      {"nothing", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(code_index::codex_has_mivok(c.text), c.configured) << c.what;
}

TEST_F(CodeIndexTest, ConfiguredReadsEachAgentsOwnSettings) {
  const fs::path project = temp.home() / "project";
  testing::write_file(temp.home() / ".codex" / "config.toml", "[mcp_servers.mivok]\n");
  EXPECT_TRUE(code_index::configured(Provider::Codex, project));
  const fs::path elsewhere = temp.home() / "codex-home";
  testing::write_file(elsewhere / "config.toml", "[mcp_servers.other]\n");
  ::setenv("CODEX_HOME", elsewhere.c_str(), 1);
  EXPECT_FALSE(code_index::configured(Provider::Codex, project));

  struct Case {
    const char* what;
    std::string json;
    bool configured;
  };
  const std::string here = project.string();
  const Case cases[] = {
      {"named at the top", R"({"mcpServers": {"mivok": {"command": "x"}}})", true},
      {"command at the top", R"({"mcpServers": {"code": {"command": "/bin/mivok"}}})", true},
      {"args at the top", R"({"mcpServers": {"code": {"command": "npx", "args": [1, "mivok"]}}})",
       true},
      {"this project's", R"({"projects": {")" + here + R"(": {"mcpServers": {"mivok": {}}}}})",
       true},
      {"another folder's", R"({"projects": {"/elsewhere": {"mcpServers": {"mivok": {}}}}})", false},
      {"not objects", R"({"mcpServers": {"code": "mivok"}, "projects": []})", false},
      {"not JSON", R"({"mcpServers": {"mivok": )", false},
  };
  for (const Case& c : cases) {
    testing::write_file(temp.home() / ".claude.json", c.json);
    EXPECT_EQ(code_index::configured(Provider::Claude, project), c.configured) << c.what;
  }
  testing::write_file(temp.home() / ".claude.json", R"({"mcpServers": {"mivok": {}}})");
  EXPECT_FALSE(code_index::configured(Provider::Cursor, project));
  EXPECT_FALSE(code_index::configured(Provider::Antigravity, project));
}

TEST_F(CodeIndexTest, BuildIndexesTheWholeProjectAndKeepsItOutOfGit) {
  install_mivok();
  struct Case {
    const char* what;
    std::optional<std::string> exclude;  // the exclude file before; none when missing
    const char* gitignore;
    std::optional<std::string> after;  // none: left as it was
  };
  const Case cases[] = {
      {"no exclude file", std::nullopt, "", "/mivok/\n"},
      {"a last line without its newline", "*.o", "", "*.o\n/mivok/\n"},
      {"a last line with its newline", "*.o\n", "", "*.o\n/mivok/\n"},
      {"already ignored", "*.o", "mivok/\n", std::nullopt},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::GitRepo repo(temp.home() / ("project-" + std::to_string(++round)));
    const fs::path top = fs::canonical(repo.folder());
    const fs::path exclude = top / ".git" / "info" / "exclude";
    fs::remove_all(exclude.parent_path());
    if (c.exclude)
      testing::write_file(exclude, *c.exclude);
    repo.write(".gitignore", c.gitignore);
    fs::create_directories(top / "src");
    record_mivok();

    Stop stop;
    Result<> built = code_index::build(top / "src", stop);
    ASSERT_TRUE(built) << built.error().text();
    EXPECT_EQ(lines(log_),
              (std::vector<std::string>{fs::current_path().string(), "build", "--no-gitignore",
                                        "--no-ignore", top.string()}));
    const std::vector<std::string> seen = lines(environment_);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "DO_NOT_TRACK=1"), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "PATH=" + environment::PATH()), seen.end());
    EXPECT_EQ(testing::read_file(exclude), c.after ? *c.after : *c.exclude);
    // What the build made is what finding looks for.
    EXPECT_EQ(code_index::find(top / "src")->root, top);
  }
}

TEST_F(CodeIndexTest, BuildStopsAtTheFirstThingThatFails) {
  const fs::path outside = temp.home() / "plain";
  fs::create_directories(outside);
  record_mivok();
  EXPECT_EQ(code_index::build(outside, Stop()).error().text(), "Mivok is not installed");

  install_mivok();
  EXPECT_EQ(code_index::build(outside, Stop()).error().text(),
            "Git could not read this repository.");
  EXPECT_FALSE(fs::exists(log_));
  EXPECT_FALSE(fs::exists(outside / ".git"));

  // An exclude file that cannot be read is not replaced, and Mivok does not run.
  testing::GitRepo repo(temp.home() / "project");
  const fs::path exclude = fs::canonical(repo.folder()) / ".git" / "info" / "exclude";
  fs::remove_all(exclude);
  fs::create_directories(exclude / "kept");
  Result<> unreadable = code_index::build(repo.folder(), Stop());
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().text().starts_with("Could not read " + exclude.string()))
      << unreadable.error().text();
  EXPECT_TRUE(fs::is_directory(exclude / "kept"));
  EXPECT_FALSE(fs::exists(log_));

  fs::remove_all(exclude);
  record_mivok(std::nullopt);
  EXPECT_EQ(code_index::build(repo.folder(), Stop()).error().text(),
            "Mivok could not index " + fs::canonical(repo.folder()).string());
}

TEST_F(CodeIndexTest, AStopEndsABuildStillRunning) {
  install_mivok();
  testing::GitRepo repo(temp.home() / "project");
  record_mivok();
  ::setenv("FAKE_MIVOK_SLEEP", "30", 1);
  Stop stop;
  auto built =
      std::async(std::launch::async, [&] { return code_index::build(repo.folder(), stop); });
  for (int i = 0; i < 500 && !fs::exists(log_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(log_));
  const auto asked = std::chrono::steady_clock::now();
  stop.request();
  ASSERT_EQ(built.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
  EXPECT_FALSE(built.get());
}

}  // namespace
}  // namespace quorvel::agent
