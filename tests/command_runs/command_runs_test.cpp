#include "command_runs/command_runs.h"

#include <gtest/gtest.h>

namespace quorvel::command_runs {
namespace {

using Rows = std::vector<std::string>;

TEST(Output, CutsTheEchoAndTheNewPrompt) {
  const Rows prompt{"", "me@box:~/proj$ "};
  const Rows rows{"me@box:~/proj$ ls -la", "a.txt", "b.txt", "", "me@box:~/proj$ "};
  EXPECT_EQ(echo_row(rows, "ls -la"), 0u);
  EXPECT_EQ(output(rows, "ls -la", prompt, true, "/home/me/proj"), "a.txt\nb.txt");
  // While running, the cursor row stays.
  EXPECT_EQ(output(rows, "ls -la", prompt, false, std::nullopt), "a.txt\nb.txt\n\nme@box:~/proj$");

  // A two-line prompt: its first line goes too when it repeats the row above the echo.
  const Rows two{"~/proj main", "$ make", "built", "~/proj main", "$ "};
  EXPECT_EQ(output(two, "make", {"~/proj main", "$ "}, true, "/x/proj"), "built");

  // Nothing printed.
  EXPECT_EQ(output({"$ true", "$ "}, "true", {"$ "}, true, std::nullopt), "");
  // Only the last 24 characters of the last line are looked for, among the first 12 rows.
  const std::string long_command = "first line\n  echo " + std::string(30, 'x') + "  \n";
  EXPECT_EQ(echo_row({"$ echo " + std::string(30, 'x'), "out"}, long_command), 0u);
  Rows late(13, "noise");
  late.push_back("$ pwd");
  EXPECT_FALSE(echo_row(late, "pwd"));
  EXPECT_EQ(output({"top", "one", "two"}, "missing", {}, false, std::nullopt), "one\ntwo");
}

TEST(Output, KeepsTheLast200Rows) {
  Rows rows{"$ seq 250"};
  for (int i = 1; i <= 250; ++i)
    rows.push_back(std::to_string(i));
  rows.push_back("$ ");
  const std::string text = output(rows, "seq 250", {"$ "}, true, std::nullopt);
  EXPECT_TRUE(text.starts_with("[50 earlier lines not shown]\n51\n"));
  EXPECT_TRUE(text.ends_with("\n250"));
}

TEST(Attach, FencesEachOutputAndSplitsBack) {
  const std::string text =
      attach("Please look", {{"ls", ""}, {"cat x", "a ``` b"}, {"echo", "``"}});
  EXPECT_EQ(text,
            "Please look\n\nOutput of commands I ran in the terminal:\n\n$ ls\n```text\n"
            "(no output)\n```\n\n$ cat x\n````text\na ``` b\n````\n\n$ echo\n```text\n``\n```");
  EXPECT_EQ(split(text), (std::pair<std::string, std::size_t>{"Please look", 3}));
  EXPECT_EQ(split("no outputs"), (std::pair<std::string, std::size_t>{"no outputs", 0}));
  EXPECT_EQ(attach("same", {}), "same");
}

}  // namespace
}  // namespace quorvel::command_runs
