/*
 * Runs real programs, confined by a seal or plainly supervised, and checks what they could write,
 * what they answered and what they left behind. The seal tests point TMPDIR at a folder of their
 * own before making a seal, so leftovers can be listed afterwards. TMPDIR, the sandbox tool and
 * the search path are shared by the whole process, which is why the tests put them back. The last
 * test covers the helpers that write a private file and read JSON.
 */
#include "limits/seal.h"

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "environment/environment.h"
#include "support/temp_home.h"

namespace quorvel::limits {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// A temporary folder of the test's own for the seals, with whatever they leave in it.
class SealTest : public testing::TempHomeTest {
 protected:
  // The folder has to exist before TMPDIR names it, and the old value is kept first because setenv
  // overwrites it.
  SealTest() {
    fs::create_directories(tmp());
    if (const char* old = std::getenv("TMPDIR"))
      saved_ = old;
    ::setenv("TMPDIR", tmp().c_str(), 1);
  }
  // Also runs when SetUp skips the test, so the next test starts from the old TMPDIR and without a
  // replaced tool.
  ~SealTest() override {
    if (saved_)
      ::setenv("TMPDIR", saved_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    replace_sandbox_tool_for_testing({});
  }
  fs::path tmp() const { return temp.home() / "tmp"; }
  std::vector<std::string> left_in_tmp() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp()))
      names.push_back(entry.path().filename().string());
    return names;
  }
  // A skip here keeps the test body from running on machines without an executable sandbox tool.
  void SetUp() override {
    if (::access(sandbox_tool().c_str(), X_OK) != 0)
      GTEST_SKIP() << "no " << sandbox_tool();
  }

  // Empty means TMPDIR was not set at all, in which case it is unset again rather than set to an
  // empty string.
  std::optional<std::string> saved_;
};

TEST_F(SealTest, ASealLetsItsProgramWriteOnlyInTheOpenFolderAndGoesWithItsTree) {
  write_file(temp.home() / "secret" / "auth.json", "token");
  fs::path root;
  {
    auto seal = Seal::make();
    ASSERT_TRUE(seal);
    root = seal->temporary();
    EXPECT_TRUE(root.filename().string().starts_with("quorvel-limits-"));
    // The prefix has 15 characters, which leaves 6 for the part that differs between seals.
    EXPECT_EQ(root.filename().string().size(), 21u);
    EXPECT_EQ(root.parent_path(), fs::canonical(tmp()));
    EXPECT_TRUE(fs::exists(seal->open() / "proof"));
    const auto home = seal->folder("codex");
    ASSERT_TRUE(home);
    EXPECT_EQ(fs::status(*home).permissions() & fs::perms::all, fs::perms::owner_all);
    // A name can be taken once per seal; asking again yields nothing instead of sharing the first
    // folder.
    EXPECT_FALSE(seal->folder("codex"));
    // The link sits inside the writable folder but leads outside it, so a write through it must be
    // refused by where it ends up.
    fs::create_symlink(temp.home() / "secret" / "auth.json", *home / "auth.json");

    Command command = Seal::command(seal->open(), "/bin/sh");
    // Three writes in turn: into the open folder, beside the seal, and through the link. Each one
    // echoes its own word, so the output tells which were let through.
    command.arg("-c").arg(
        "echo in >\"$1/inside\" && echo ok; echo out >\"$2/outside\" 2>/dev/null || echo refused; "
        "echo x >>\"$1/auth.json\" 2>/dev/null || echo kept");
    // The first argument after the script becomes $0, so the folders arrive as $1 and $2.
    command.arg("sh").arg(home->string()).arg(tmp().string());
    const auto output = run(command, {}, std::chrono::seconds(20));
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(*output, "ok\nrefused\nkept\n");
    EXPECT_EQ(read_file(*home / "inside"), "in\n");
  }
  EXPECT_FALSE(fs::exists(root));
  // The secret has survived both the attempted append and the removal of the tree that held a link
  // to it.
  EXPECT_EQ(read_file(temp.home() / "secret" / "auth.json"), "token");
  EXPECT_EQ(left_in_tmp(), std::vector<std::string>{});
}

TEST_F(SealTest, AToolThatConfinesNothingGivesNoSealAndLeavesNothing) {
  const fs::path tool = temp.home() / "open-sandbox";
  write_file(tool, "#!/bin/sh\nwhile [ \"$1\" != -- ]; do shift; done\nshift\nexec \"$@\"\n");
  fs::permissions(tool, fs::perms::owner_all);
  replace_sandbox_tool_for_testing(tool);
  EXPECT_FALSE(Seal::make());
  EXPECT_EQ(left_in_tmp(), std::vector<std::string>{});

  replace_sandbox_tool_for_testing(temp.home() / "no-such-tool");
  EXPECT_FALSE(Seal::make());
  EXPECT_EQ(left_in_tmp(), std::vector<std::string>{});
}

TEST_F(SealTest, ATemporaryFolderBehindALinkStillHolds) {
  fs::create_directories(temp.home() / "real-tmp");
  fs::create_directory_symlink(temp.home() / "real-tmp", temp.home() / "linked-tmp");
  ::setenv("TMPDIR", (temp.home() / "linked-tmp").c_str(), 1);
  auto seal = Seal::make();
  ASSERT_TRUE(seal);
  // The open folder lies two levels below the real temporary folder, and its path is already
  // resolved, with no link left in it.
  EXPECT_EQ(seal->open().parent_path().parent_path(), fs::canonical(temp.home() / "real-tmp"));
  Command command = Seal::command(seal->open(), "/bin/sh");
  command.arg("-c")
      .arg("echo in >\"$1/note\" && cat \"$1/note\"")
      .arg("sh")
      .arg(seal->open().string());
  EXPECT_EQ(run(command, {}, std::chrono::seconds(20)), "in\n");
}

// Each case gets a limit of one second. Exit code 3 does not spoil an answer, while running out of
// time replaces even a complete one with an error.
TEST(Run, SupervisesAProgram) {
  struct Case {
    const char* name;
    std::string script;
    std::string input;
    std::vector<std::pair<std::string, std::string>> set;
    std::expected<std::string, std::string> answer;
    double at_most_seconds = 10;
  };
  const std::string merged = environment::PATH();
  environment::replace_for_testing("/usr/bin:/bin:/merged");
  const Case cases[] = {
      {"a failing program keeps its answer", "echo '{\"a\":1}'; exit 3", "", {}, "{\"a\":1}\n"},
      {"input reaches it", "cat", "abc", {}, "abc"},
      {"killed at the limit after a whole answer",
       "echo done; sleep 30",
       "",
       {},
       std::unexpected("It took too long to answer."),
       5},
      {"its children go with it",
       "sleep 30 & echo started; wait",
       "",
       {},
       std::unexpected("It took too long to answer."),
       5},
      {"the merged search path by default", "echo \"$PATH\"", "", {}, "/usr/bin:/bin:/merged\n"},
      {"its own search path kept", "echo \"$PATH\"", "", {{"PATH", "/only:/bin"}}, "/only:/bin\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Command command{.program = "/bin/sh", .set = c.set};
    command.arg("-c").arg(c.script);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(command, c.input, std::chrono::seconds(1)), c.answer);
    // Five seconds is well below the 30 that the scripts sleep, so waiting for the sleeping child
    // to finish would fail here.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              c.at_most_seconds);
  }

  Command big{.program = "/bin/sh"};
  big.arg("-c").arg("head -c 5000000 /dev/zero");
  const auto output = run(big, {}, std::chrono::seconds(20));
  ASSERT_TRUE(output);
  // Output past the limit is cut off and still counts as a success, not as an error.
  EXPECT_EQ(output->size(), kMaxAnswer);

  // Quitting ends a run at once.
  std::atomic<bool> stop = true;
  // The flag is already set when the run starts, and the run reports it with the same error as a
  // timeout.
  Command stopped{.program = "/bin/sh", .stop = &stop};
  stopped.arg("-c").arg("sleep 30");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run(stopped, {}, std::chrono::seconds(60)),
            std::unexpected("It took too long to answer."));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  const auto missing = run(Command{.program = "/no/such/program"}, {}, std::chrono::seconds(1));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Couldn't run it: ")) << missing.error();
  environment::replace_for_testing(merged);
}

// An existing file is refused and keeps its content. Reading JSON gives nothing for malformed text
// as well as for a file that is not there.
TEST(PrivateFile, IsNewAndOwnerOnly) {
  testing::TempHome temp;
  const fs::path file = temp.home() / "copy.json";
  ASSERT_TRUE(private_file(file, "{}"));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(file), "{}");
  EXPECT_FALSE(private_file(file, "again"));
  EXPECT_EQ(read_file(file), "{}");
  EXPECT_EQ(json_file(file), json::Dynamic::object());
  write_file(temp.home() / "bad.json", "{");
  EXPECT_FALSE(json_file(temp.home() / "bad.json"));
  EXPECT_FALSE(json_file(temp.home() / "none.json"));
}

}  // namespace
}  // namespace quorvel::limits
