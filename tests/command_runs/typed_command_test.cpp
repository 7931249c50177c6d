#include "command_runs/typed_command.h"

#include <gtest/gtest.h>

#include "command_runs/watch.h"

namespace quorvel::command_runs {
namespace {

TEST(TypedCommand, KeepsOnlyWhatTheUserCanSee) {
  struct Case {
    std::string_view text;
    std::string_view typed;
  };
  const Case cases[] = {
      {"ls -la", "ls -la"},
      // Colour and cursor sequences, a title string ended by BEL and one ended by ST.
      {"echo \x1b[31mred\x1b[0m", "echo red"},
      {"echo \x1b[2K\x1b[1Agone", "echo gone"},
      {"\x1b]0;title\x07rm -rf build", "rm -rf build"},
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"echo \x1b"
       "7a\x1b"
       "8",
       "echo a"},
      // C1 controls in their UTF-8 form, and a CSI introduced by one.
      {"echo \xc2\x9b"
       "31mx",
       "echo x"},
      {"a\x08\x08"
       "b\x7f",
       "ab"},
      // Bidirectional overrides and zero-width characters that would hide what runs.
      {"echo \xe2\x80\xae"
       "txt.exe\xe2\x80\xac",
       "echo txt.exe"},
      {"git\xe2\x80\x8b push\xef\xbb\xbf", "git push"},
      {"echo\tone", "echo one"},
      // Line breaks of every kind become one form; blank lines at the ends go.
      {"\n\n  \ncd src\r\nmake\rmake test\n\n", "cd src\nmake\nmake test"},
      {"  \n\x1b[0m\n", ""},
      {"echo caf\xc3\xa9 \xe2\x9c\x93", "echo caf\xc3\xa9 \xe2\x9c\x93"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(typed_command(c.text), c.typed) << c.text;
  EXPECT_FALSE(several_lines("make test"));
  EXPECT_TRUE(several_lines(typed_command("make\r\nmake test")));
}

TEST(Watch, ReadsTheShellStateOfATerminalRecord) {
  struct Case {
    const char* reply;
    Shell shell;
  };
  const Case cases[] = {
      {R"({"state": "live", "pid": 40, "foreground": {"pid": 40}, "cwd": "/home/ada"})",
       {.cwd = "/home/ada", .idle = true, .ended = false}},
      {R"({"state": "live", "pid": 40, "foreground": {"pid": 52, "cwd": "/tmp"}, "cwd": "/"})",
       {.cwd = "/tmp", .idle = false, .ended = false}},
      // A missing foreground pid compares as null, like a missing shell pid.
      {R"({"state": "live", "foreground": {}})",
       {.cwd = std::nullopt, .idle = true, .ended = false}},
      {R"({"state": "live", "pid": 40, "foreground": {"pid": null}, "cwd": 7})",
       {.cwd = std::nullopt, .idle = false, .ended = false}},
      {R"({"state": "exited", "pid": 40, "foreground": {"pid": 52}})",
       {.cwd = std::nullopt, .idle = true, .ended = true}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shell_of(core::Json::parse(c.reply)), c.shell) << c.reply;
}

}  // namespace
}  // namespace quorvel::command_runs
