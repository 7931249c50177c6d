/*
 * Pins down which link texts are accepted and the normal form they take. Two tables feed text to
 * the functions that build web, mail and file URLs, where a null target means that the text must
 * be refused. The last test starts from targets and checks what a click does with them: open a
 * URL, hand a path to the chat, or nothing.
 */
#include "markdown/targets.h"

#include <gtest/gtest.h>

namespace quorvel::markdown {
namespace {

TEST(MarkdownTargets, LinkTargetAcceptsWebAndMailOnly) {
  // Accepted links come back normalised. In the second case port 80 is dropped as the default for
  // http, "/a/./b/../c" resolves to "/a/c" and the space becomes "%20", while port 8443 on https
  // is kept.
  const struct {
    const char* text;
    const char* target;  // nullptr: none
  } cases[] = {
      {"HTTPS://Example.COM", "https://example.com/"},
      {"http://example.com:80/a/./b/../c?q=1 2#f", "http://example.com/a/c?q=1%202#f"},
      {"https://example.com:8443", "https://example.com:8443/"},
      {"https://example.com/ü", "https://example.com/%C3%BC"},
      {"https://user:pw@host.org/", "https://user:pw@host.org/"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"MAILTO:a@b.c?subject=hi", "mailto:a@b.c?subject=hi"},
      {"mailto:", nullptr},
      {"http://", nullptr},
      {"https:///", nullptr},
      {"example.com", nullptr},
      {"example.com/path", nullptr},
      {"localhost:8080/x", nullptr},
      {"/relative/path", nullptr},
      {"file:///etc/passwd", nullptr},
      {"ftp://example.com/", nullptr},
      {"javascript:alert(1)", nullptr},
      {"vscode://open?x", nullptr},
      {"https://exa mple.com/", nullptr},
      {"https://bücher.de/", nullptr},  // would need IDNA
      {"http://host:99999/", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = link_target(c.text);
    if (c.target == nullptr)
      EXPECT_FALSE(got) << c.text << " gave " << got.value_or("");
    else
      EXPECT_EQ(got.value_or("<none>"), c.target) << c.text;
  }
}

TEST(MarkdownTargets, FileTargetTakesAbsolutePathsWithAnExtension) {
  // A fixed home folder keeps the "~/" cases independent of the account that runs the test.
  const std::optional<std::filesystem::path> home = "/home/me";
  // At most two numeric suffixes, a line and a column, are taken off the end: ":12:4" goes
  // completely, but ":1:2:3" leaves ":1" in the name. A suffix that is not a number stays part of
  // the path.
  const struct {
    const char* text;
    const char* target;
  } cases[] = {
      {"/src/main.rs", "file:///src/main.rs"},
      {"  /src/main.rs:12  ", "file:///src/main.rs"},
      {"/src/main.rs:12:4", "file:///src/main.rs"},
      {"/src/main.rs:1:2:3", "file:///src/main.rs:1"},
      {"/src/a.txt:abc", "file:///src/a.txt:abc"},
      {"/src/a.txt:", "file:///src/a.txt:"},
      {"/src/Makefile", nullptr},
      {"/src/.bashrc", nullptr},
      {"/src/name.", nullptr},
      {"src/main.rs", nullptr},
      {"~/notes/todo.md", "file:///home/me/notes/todo.md"},
      {"~/", nullptr},
      {"file:///tmp/a%20b.txt", "file:///tmp/a%20b.txt"},
      {"file://localhost/tmp/x.md", "file:///tmp/x.md"},
      {"file://server/share/x.md", nullptr},
      {"/tmp/a b#c.txt", "file:///tmp/a%20b%23c.txt"},
      {"/tmp/ü%.txt", "file:///tmp/%C3%BC%25.txt"},
      {"/tmp/a\tb.txt", nullptr},
      {"/tmp/a\nb.txt", nullptr},
      {"file:///tmp/a%00b.txt", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = file_target(c.text, home);
    if (c.target == nullptr)
      EXPECT_FALSE(got) << c.text << " gave " << got.value_or("");
    else
      EXPECT_EQ(got.value_or("<none>"), c.target) << c.text;
  }
  // With no home folder there is nothing to expand "~" to, so the path is refused.
  EXPECT_FALSE(file_target("~/x.md", std::nullopt));
}

TEST(MarkdownTargets, ClicksOpenWebLinksAndHandFilesOnlyToTheChat) {
  const auto web = link_action("https://example.com/", false);
  ASSERT_TRUE(std::holds_alternative<OpenUrl>(web));
  EXPECT_EQ(std::get<OpenUrl>(web).url, "https://example.com/");

  // The URL is decoded on the way out: "%20" is a space again in the path.
  const auto file = link_action("file:///tmp/a%20b.txt", true);
  ASSERT_TRUE(std::holds_alternative<OpenFile>(file));
  EXPECT_EQ(std::get<OpenFile>(file).path, "/tmp/a b.txt");

  // Without the chat's own opener a file does nothing: it never reaches the system's opener.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(link_action("file:///bin/sh.x", false)));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(link_action("ssh://host", true)));
  // A bare path is not a file URL, so it does nothing even when the chat can open files.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(link_action("/usr/bin/run.sh", true)));
}

}  // namespace
}  // namespace quorvel::markdown
