/*
 * Checks how a mivok index is located for a folder and whether an agent's own settings already
 * start a mivok server. The tests with files work in a temporary home, with PATH and CODEX_HOME
 * replaced for their duration, so the programs and settings of the machine do not decide the
 * result. The TOML scan is tested on plain strings, without that setup.
 */
#include "agent_records/code_index.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "environment/environment.h"
#include "support/temp_home.h"

namespace quorvel::agent {
namespace {

namespace fs = std::filesystem;

// Both PATH and CODEX_HOME belong to the whole process, so tests using this fixture must not run
// in parallel threads.
class CodeIndexTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    saved_path_ = environment::PATH();
    bin_ = temp.home() / "bin";
    fs::create_directories(bin_);
    // PATH shrinks to one empty folder, so a mivok installed on the machine cannot be found before
    // install_mivok puts one there.
    environment::replace_for_testing(bin_.string());
    // The value is copied into a string first, because the pointer from getenv may dangle once the
    // variable is unset.
    if (const char* old = std::getenv("CODEX_HOME"))
      saved_codex_home_ = old;
    ::unsetenv("CODEX_HOME");
  }
  void TearDown() override {
    environment::replace_for_testing(saved_path_);
    if (saved_codex_home_)
      ::setenv("CODEX_HOME", saved_codex_home_->c_str(), 1);
  }
  // copy_file throws when the target exists, so call this once per test.
  void install_mivok() const { fs::copy_file(QUORVEL_FIXTURES "/mivok", bin_ / "mivok"); }

  fs::path bin_;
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
  // The walk starts at work/app/src and climbs to work, which holds mivok/.graph. The root is the
  // folder that holds mivok, not the marker itself.
  EXPECT_EQ(code_index::find(project), (CodeIndex{bin_ / "mivok", outer, false}));
  fs::create_directories(outer / "app" / "mivok" / ".graph");
  EXPECT_EQ(code_index::find(project)->root, outer / "app");
  // The search only climbs: the markers below home, under work, do not count for home.
  EXPECT_EQ(code_index::find(temp.home()), std::nullopt);
  // A plain file named .graph is no marker; it has to be a folder.
  testing::write_file(temp.home() / "other" / "mivok" / ".graph", "a file, not the folder");
  EXPECT_EQ(code_index::find(temp.home() / "other"), std::nullopt);
}

TEST(CodexConfig, CountsMivokServersThatAreOn) {
  struct Case {
    const char* what;
    const char* text;
    bool configured;
  };
  // Keys count for the server table they stand in, and the next header closes it, even that of its
  // own sub-table. So "mivok" under [mcp_servers.code.env] is ignored, and enabled = false under b
  // does not turn mivok off. The row "second of two" ends without a newline, so the last line and
  // the last server must still be evaluated at the end of the text.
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
  // SetUp has unset CODEX_HOME, so the file under the home folder is the one read here.
  testing::write_file(temp.home() / ".codex" / "config.toml", "[mcp_servers.mivok]\n");
  EXPECT_TRUE(code_index::configured(Provider::Codex, project));
  const fs::path elsewhere = temp.home() / "codex-home";
  testing::write_file(elsewhere / "config.toml", "[mcp_servers.other]\n");
  ::setenv("CODEX_HOME", elsewhere.c_str(), 1);
  // CODEX_HOME takes the place of ~/.codex and does not add to it: the home file still names
  // mivok, yet the answer is now false.
  EXPECT_FALSE(code_index::configured(Provider::Codex, project));

  struct Case {
    const char* what;
    std::string json;
    bool configured;
  };
  // The path is pasted into the JSON unescaped, so it must hold no quote or backslash.
  const std::string here = project.string();
  // Servers count at the top level or under the entry for this very project path. Values of the
  // wrong type are passed over, such as the 1 in args, and text that does not parse means false,
  // not an error.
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
  // These settings name mivok for Claude; the other two providers must not pick them up.
  testing::write_file(temp.home() / ".claude.json", R"({"mcpServers": {"mivok": {}}})");
  EXPECT_FALSE(code_index::configured(Provider::Cursor, project));
  EXPECT_FALSE(code_index::configured(Provider::Antigravity, project));
}

}  // namespace
}  // namespace quorvel::agent
