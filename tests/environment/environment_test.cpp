/*
 * Checks how the program search path is obtained and used, from the value a login shell reports to
 * the program found in it. The login-shell tests run real scripts through login_path, while
 * parse_marked gets raw output directly, so its rules are tested without a process. merge and
 * find_program take plain strings, the latter against files made in a temporary home. Some tests
 * change process-wide state: SHELL, the working folder and the replaced path.
 */
#include "environment/environment.h"

#include <sys/stat.h>
#include <chrono>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quorvel::environment {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LoginShell : public testing::TempHomeTest {
 protected:
  // A stand-in login shell: runs `prelude`, then the probe command it was given.
  fs::path shell(const std::string& name, const std::string& prelude,
                 const std::string& after = "") {
    auto path = temp.home() / name;
    std::string body = "#!/bin/sh\n" + prelude + "\n";
    if (after.empty()) {
      // The probe command is the script's second argument; exec makes its exit status the script's
      // own.
      body += "exec /bin/sh -c \"$2\"\n";
    } else {
      // Without exec the script outlives the probe, so `after` runs last and decides the exit
      // status.
      body += "/bin/sh -c \"$2\"\n" + after + "\n";
    }
    testing::write_file(path, body);
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
};

TEST_F(LoginShell, ValueBehindTheLastMarkerWins) {
  // The banner prints its own marker and value first; the probe's own output comes last.
  auto banner = shell("banner",
                      "printf 'Welcome!\\n\\000QUORVEL_PATH\\000/banner/bin\\n'\n"
                      "PATH=/login/one:/usr/bin; export PATH");
  auto value = login_path(banner, 30s);
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "/login/one:/usr/bin");
}

TEST_F(LoginShell, SlowShellIsKilledWithItsProcessGroup) {
  auto pid_file = temp.home() / "child.pid";
  // Both sleeps outlast the 3 s limit, and `$!` records the background one, which killing the
  // shell alone would leave running.
  auto slow = shell("slow", "sleep 30 & echo $! > " + pid_file.string() + "\nsleep 10");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(login_path(slow, 3s));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 2900ms);
  // Staying under 5 s rules out having waited for the 10 s foreground sleep.
  EXPECT_LT(took, 5s);
  const pid_t child = std::stoi(testing::read_file(pid_file));
  // The background child went with the shell's group (it may linger briefly as a zombie of init).
  bool gone = false;
  // At most about 20 s of waiting, which with the 3 s before stays short of the child's own 30 s,
  // so a natural exit cannot pass for a kill.
  for (int i = 0; i < 1000 && !gone; ++i) {
    // Signal 0 delivers nothing and only tests whether the process exists.
    gone = ::kill(child, 0) != 0;
    if (!gone) {
      std::string stat = testing::read_file("/proc/" + std::to_string(child) + "/stat");
      gone = stat.find(") Z") != std::string::npos;
    }
    if (!gone)
      std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone);
}

TEST_F(LoginShell, FailuresGiveNothing) {
  // A non-zero exit status discards the result even though the probe itself ran.
  EXPECT_FALSE(login_path(shell("fails", "PATH=/valid/bin", "exit 1"), 3s));
  EXPECT_FALSE(login_path(shell("empty", "PATH=; export PATH"), 3s));
  // Exits before reaching the probe, so no marker is printed.
  EXPECT_FALSE(login_path(shell("silent", "exit 0"), 3s));
  EXPECT_FALSE(login_path(temp.home() / "missing-shell", 3s));
}

TEST(ParseMarked, Table) {
  using namespace std::string_literals;
  // The `s` suffix keeps the embedded NULs; a plain C string would end at the first one.
  const std::string m = "\0QUORVEL_PATH\0"s;
  struct Case {
    std::string output;
    std::optional<std::string> value;
  };
  // A value runs from the last marker to the next newline. Without that newline it counts as cut
  // off and is refused, as is an empty one.
  const Case cases[] = {
      {m + "/a:/b\n", "/a:/b"},          {"noise" + m + "/x\n" + m + "/y\nmore", "/y"},
      {m + "/no/newline", std::nullopt}, {m + "\n", std::nullopt},
      {"no marker\n", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_marked(c.output), c.value);
}

TEST(LoginShellChoice, FallsBackToZsh) {
  testing::TempHome temp;
  fs::create_directories(temp.home() / "folder");
  // A relative name, a folder and a missing path are each refused as SHELL.
  for (std::string value : std::vector<std::string>{"sh", (temp.home() / "folder").string(),
                                                    (temp.home() / "nope").string()}) {
    ::setenv("SHELL", value.c_str(), 1);
    EXPECT_EQ(login_shell(), "/bin/zsh") << value;
  }
  ::setenv("SHELL", "/bin/sh", 1);
  EXPECT_EQ(login_shell(), "/bin/sh");
}

TEST(Merge, Table) {
  const std::string fallbacks = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
  struct Case {
    std::optional<std::string> login;
    std::optional<std::string> process;
    std::optional<fs::path> home;
    std::string merged;
  };
  // Entries keep the order login, process, home, fallbacks, and the first of several equal folders
  // stays as spelled: "/usr/bin/" suppresses the later "/usr/bin", and "/login/." is dropped after
  // "/login". Empty and relative entries vanish, so "/odd:name" leaves just "/odd".
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, fallbacks},
      {"/opt/homebrew/bin:relative/bin::/usr/bin/", std::nullopt, std::nullopt,
       "/opt/homebrew/bin:/usr/bin/:/usr/local/bin:/bin:/usr/sbin:/sbin"},
      {"/login", "/proc:/login/.", "/home/u", "/login:/proc:/home/u/.local/bin:" + fallbacks},
      {std::nullopt, "/proc", "/home/u", "/proc:/home/u/.local/bin:" + fallbacks},
      // A folder with ":" in its name cannot be written into a search path; it is left out.
      {"/odd:name", std::nullopt, fs::path("/home/a:b"), "/odd:" + fallbacks},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(merge(c.login, c.process, c.home), c.merged) << c.merged;
  }
}

TEST(Merge, HomeWithColonNeverEmptiesTheValue) {
  EXPECT_EQ(merge(std::nullopt, std::nullopt, fs::path("/home/a:b")),
            "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
}

TEST(FindProgram, UsesAbsoluteEntriesAndTheExecuteBit) {
  testing::TempHome temp;
  auto bin = temp.home() / "bin";
  auto plain = temp.home() / "plain";
  testing::write_file(bin / "codex", "#!/bin/sh\n");
  testing::write_file(plain / "codex", "not runnable");
  fs::create_directories(bin / "claude");  // a folder never counts
  fs::permissions(bin / "codex", fs::perms::owner_all);
  // `plain` stands before `bin`, so finding bin/codex proves the file that cannot be run was
  // passed over.
  const std::string search = ":relative:" + plain.string() + ":" + bin.string();

  auto found = find_program("codex", search);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, bin / "codex");
  EXPECT_FALSE(find_program("claude", search));
  EXPECT_EQ(find_program("grok", search, "Grok Build not found").error().text(),
            "Grok Build not found");
  EXPECT_EQ(find_program("grok", search).error().text(), "Could not find grok");
  // An absolute name needs no search path, while a relative one with a slash is refused even if
  // the file exists.
  EXPECT_EQ(*find_program((bin / "codex").string(), ""), bin / "codex");
  EXPECT_FALSE(find_program("./codex", bin.string()));

  // The working folder is never searched, even when it holds the program.
  fs::current_path(bin);
  EXPECT_FALSE(find_program("codex", "relative"));
}

TEST(Path, ReplaceForTesting) {
  replace_for_testing("/only/here");
  EXPECT_EQ(PATH(), "/only/here");
}

}  // namespace
}  // namespace quorvel::environment
