/*
 * Checks how attachments reach a command or a prompt: paths quoted for the shell, images told by
 * their extension, chosen or pasted images stored in a folder, and the text that lists them. The
 * import tests pass in their own storing callback, which copies the file and records what it was
 * given, so plain bytes can stand for pictures. Its records of contents, paths and modes show what
 * `import` handed over, even where the source is gone afterwards.
 */
#include "attachments/attachments.h"

#include <fstream>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quorvel::attachments {
namespace {

TEST(QuotedPaths, QuotesForTheShell) {
  EXPECT_EQ(quoted_paths({}), "");
  // A single quote cannot stand inside single quotes, so `it's` closes the quoting, adds an
  // escaped quote and opens it again.
  EXPECT_EQ(quoted_paths({"/tmp/a b.txt", "/tmp/it's"}), R"('/tmp/a b.txt' '/tmp/it'\''s')");
  // The shell expands nothing inside single quotes, so `$HOME` stays as it is without an escape.
  EXPECT_EQ(quoted_paths({"/tmp/é$HOME"}), "'/tmp/é$HOME'");
  // One bad name refuses the whole list, the good path beside it included.
  EXPECT_EQ(quoted_paths({"/tmp/ok", "/tmp/bad\nname"}).error().text(),
            "File names containing control characters cannot be inserted into a command.");
  EXPECT_EQ(quoted_paths({std::string("/tmp/\xff")}).error().text(),
            "This file name is not valid Unicode.");
}

TEST(IsImage, GoesByTheExtension) {
  for (const char* yes : {"Photo.JPG", "scan.WebP", "a.png", "b.jpeg", "c.gif"})
    EXPECT_TRUE(is_image(yes)) << yes;
  // The last extension decides, so `notes.png.txt` is no image, and `png` without a dot has no
  // extension at all.
  for (const char* no : {"notes.png.txt", "archive.tgz", "Makefile", "png"})
    EXPECT_FALSE(is_image(no)) << no;
}

class Import : public testing::TempHomeTest {
 protected:
  // Copies instead of decoding, and remembers each source as it saw it.
  StoreImage copy = [this](const std::filesystem::path& source, const std::filesystem::path& target,
                           int bound) -> Result<> {
    EXPECT_EQ(bound, 3840);
    std::ifstream in(source, std::ios::binary);
    seen.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    sources.push_back(source);
    // Read during the call, because the temporary file of a paste no longer exists once `import`
    // has returned.
    modes.push_back(std::filesystem::status(source).permissions() & std::filesystem::perms::all);
    // Without options `copy_file` throws if the target exists, so the name handed over must still
    // be free.
    std::filesystem::copy_file(source, target);
    return {};
  };
  std::vector<std::string> seen;
  std::vector<std::filesystem::path> sources;
  std::vector<std::filesystem::perms> modes;
};

TEST_F(Import, StoresEachImageUnderAFreshNameInOrder) {
  // The test does not create this folder; `import` has to, and the owner-only mode is checked at
  // the end.
  const auto folder = temp.home() / "data" / "attachments";
  std::vector<std::filesystem::path> files;
  for (const char* name : {"one.png", "two.png", "three.png"}) {
    files.push_back(temp.home() / name);
    std::ofstream(files.back()) << name;
  }
  auto stored = import({.kind = ClipboardEntry::Kind::Paths, .paths = files}, folder, copy);
  ASSERT_TRUE(stored) << stored.error().text();
  ASSERT_EQ(stored->size(), 3u);
  // A set drops duplicates, so three entries prove three different names.
  std::set<std::filesystem::path> distinct(stored->begin(), stored->end());
  EXPECT_EQ(distinct.size(), 3u);
  for (const auto& path : *stored) {
    EXPECT_EQ(path.parent_path(), folder);
    EXPECT_TRUE(
        std::regex_match(path.filename().string(),
                         std::regex("image-[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}\\.png")))
        << path;
  }
  // Each file holds its own name, so the recorded contents also show the order in which the
  // sources were stored.
  EXPECT_EQ(seen, (std::vector<std::string>{"one.png", "two.png", "three.png"}));
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST_F(Import, PastedBytesUpToTheLimitGoThroughATemporaryFile) {
  const auto folder = temp.home() / "attachments";
  auto at_limit =
      import({.kind = ClipboardEntry::Kind::Image, .bytes = std::string(kMaxPasteBytes, 'p')},
             folder, copy);
  ASSERT_TRUE(at_limit) << at_limit.error().text();
  ASSERT_EQ(at_limit->size(), 1u);
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(seen[0].size(), kMaxPasteBytes);
  // The pasted picture is the user's: nobody else may read it while it waits in the shared
  // temporary folder.
  EXPECT_EQ(modes[0], std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(std::filesystem::exists(sources[0]));

  // The limit itself is accepted above; a single byte more is refused.
  EXPECT_EQ(
      import({.kind = ClipboardEntry::Kind::Image, .bytes = std::string(kMaxPasteBytes + 1, 'p')},
             folder, copy)
          .error()
          .text(),
      "The pasted image exceeds 32 MB.");
  EXPECT_EQ(import({.kind = ClipboardEntry::Kind::Text, .text = "hi"}, folder, copy).error().text(),
            "The clipboard does not contain an image.");
  // Still the one source from the first paste: both refusals came before the storing callback was
  // called.
  EXPECT_EQ(sources.size(), 1u);
}

TEST(Prompt, ListsTheImagesAfterTheText) {
  EXPECT_EQ(prompt("Look", {}), "Look");
  EXPECT_EQ(prompt("Look", {"/a.png", "/b.png"}),
            "Look\n\nAttached images (open these files to view them):\n/a.png\n/b.png");
}

}  // namespace
}  // namespace quorvel::attachments
