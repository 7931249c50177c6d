/*
 * Exercises the functions that read a project folder: entries lists it, preview returns text to
 * look at, and editable returns text together with its modification time. The fixture builds files
 * below a temporary home, and each test compares results or exact error messages. Preview is
 * lenient, cutting long text and replacing bad bytes, where editable refuses both. The helpers
 * lower_case and line_count are checked on plain strings.
 */
#include <sys/stat.h>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "project/project.h"
#include "support/temp_home.h"

namespace quorvel::project {
namespace {

namespace fs = std::filesystem;
using testing::TempHomeTest;
using testing::write_file;

class ProjectFiles : public TempHomeTest {
 protected:
  fs::path root() const { return temp.home() / "p"; }

  // Marks folders with a trailing slash, so one list of strings checks order, names and the is_dir
  // flag together.
  std::vector<std::string> names(const fs::path& folder) const {
    std::vector<std::string> out;
    const std::vector<Entry> listed = entries(folder).value();
    for (const Entry& e : listed)
      out.push_back(e.name + (e.is_dir ? "/" : ""));
    return out;
  }
};

TEST_F(ProjectFiles, ListsFoldersFirstThenByLowerCasedNameWithoutGit) {
  for (const char* file : {"b", "A", ".gitignore", ".git/HEAD", ".github/x", "É2", "é1", "Z"})
    write_file(root() / file, "x");
  fs::create_directories(root() / "c");
  fs::create_directories(root() / "B-dir");
  // A link to a folder is listed among the files and without a slash.
  fs::create_directory_symlink(root() / "c", root() / "link-to-c");
  // A name that is not UTF-8 is shown with a replacement character.
  write_file(root() / std::string("bad\xff"), "x");

  // The .git folder is left out, but .github and .gitignore stay. Comparing lower-cased names puts
  // "Z" after "link-to-c" and "é1" before "É2"; plain byte order would reverse both pairs.
  EXPECT_EQ(names(root()),
            (std::vector<std::string>{".github/", "B-dir/", "c/", ".gitignore", "A", "b",
                                      "bad\xEF\xBF\xBD", "link-to-c", "Z", "é1", "É2"}));
  const auto listed = entries(root()).value();
  EXPECT_EQ(listed[2].path, root() / "c");

  fs::create_directories(root() / "empty");
  EXPECT_TRUE(entries(root() / "empty").value().empty());
  // A missing folder is an error, unlike an empty one, which gives an empty list.
  const auto missing = entries(root() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory");
}

TEST(LowerCase, MapsFullUnicode) {
  EXPECT_EQ(lower_case("ABC xyz"), "abc xyz");
  EXPECT_EQ(lower_case("ÉCOLE ΣΟΦΙΑ Ꮎ"), "école σοφια ꮎ");
  // Lower casing can change the length in bytes, here from two to three, so offsets into the
  // original do not carry over.
  EXPECT_EQ(lower_case("\xC4\xB0"), "i\xCC\x87");  // İ becomes two characters
  EXPECT_EQ(lower_case("bad\xff"), "bad\xEF\xBF\xBD");
}

// A final line feed ends its line and does not open another: "a" and "a\n" both count 1, while
// "\n\n" counts 2.
TEST(LineCount, CountsLinesNotFeeds) {
  EXPECT_EQ(line_count(""), 0u);
  EXPECT_EQ(line_count("a"), 1u);
  EXPECT_EQ(line_count("a\n"), 1u);
  EXPECT_EQ(line_count("a\nb"), 2u);
  EXPECT_EQ(line_count("\n\n"), 2u);
}

TEST_F(ProjectFiles, PreviewCutsAtTheLimitAndRefusesWhatIsNotText) {
  write_file(root() / "small.txt", "one\ntwo\n");
  EXPECT_EQ(preview(root() / "small.txt").value(), "one\ntwo\n");

  const std::string big(600 * 1024, 'a');
  write_file(root() / "big.txt", big);
  const std::string cut = preview(root() / "big.txt").value();
  EXPECT_EQ(cut, std::string(kOutputLimit, 'a') + "\n\n[Preview limited to 512 KB]");

  // Text of exactly the limit is whole, so no note is added and the size stays equal to the limit.
  write_file(root() / "exact.txt", std::string(kOutputLimit, 'b'));
  EXPECT_EQ(preview(root() / "exact.txt").value().size(), kOutputLimit);

  // A NUL byte beyond the kept part does not make the text binary.
  write_file(root() / "late-nul.txt", std::string(kOutputLimit, 'c') + std::string(1, '\0'));
  EXPECT_TRUE(preview(root() / "late-nul.txt"));

  // The explicit length keeps the bytes after the NUL; without it the string would end at "ab" and
  // pass as text.
  write_file(root() / "bin", std::string("ab\0cd", 5));
  EXPECT_EQ(preview(root() / "bin").error().message(),
            "Binary file - open it in your default app.");
  EXPECT_EQ(preview(root()).error().message(), "This is not a regular file.");
  EXPECT_FALSE(preview(root() / "missing"));
  write_file(root() / "latin1", "caf\xe9");
  EXPECT_EQ(preview(root() / "latin1").value(), "caf\xEF\xBF\xBD");
}

TEST_F(ProjectFiles, EditableHoldsSmallStrictTextWithItsTime) {
  write_file(root() / "ok.txt", std::string(kEditableLimit, 'a'));
  const auto ok = editable(root() / "ok.txt");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->text.size(), kEditableLimit);
  EXPECT_EQ(ok->modified, fs::last_write_time(root() / "ok.txt"));

  struct Case {
    const char* name;
    std::string content;
    const char* error;
  };
  // The first file is one byte over the limit that ok.txt just meets. In the last, "caf" fills
  // bytes 0 to 2, so the bad byte is reported at 3.
  const std::vector<Case> refused{
      {"large.txt", std::string(kEditableLimit + 1, 'a'), "This file is too large to edit here."},
      {"bin", std::string("a\0b", 3), "Binary file"},
      {"latin1", "caf\xe9", "invalid UTF-8 sequence at byte 3"},
  };
  for (const Case& c : refused) {
    write_file(root() / c.name, c.content);
    const auto got = editable(root() / c.name);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message(), c.error) << c.name;
  }
  // A folder gets the size message here, not the one preview gives for it.
  EXPECT_EQ(editable(root()).error().message(), "This file is too large to edit here.");
}

}  // namespace
}  // namespace quorvel::project
