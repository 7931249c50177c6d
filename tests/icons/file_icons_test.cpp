/*
 * Checks how file and folder names are matched to icon names, and how the path of an embedded icon
 * is turned back into its name. The look-ups fall back to a general icon and ignore case, while
 * name_of_path accepts just exact paths of known icons.
 */
#include "file_icons/file_icons.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace quorvel::file_icons {
namespace {

TEST(FileIcons, FileLookUp) {
  struct Row {
    std::string_view name, icon;
  };
  // The pairs show which rule wins. A whole name beats its extension: yarn.lock gives yarn where
  // Cargo.lock gives lock, and CMakeLists.txt is not a document. A longer ending beats a shorter
  // one: app.test.ts and types.d.ts differ from index.ts. An empty name or a final dot leaves no
  // extension and gives the fallback.
  for (const Row& row : {
           Row{"README.MD", "readme"},
           Row{"readme.md", "readme"},
           Row{"Dockerfile", "docker"},
           Row{"CMakeLists.txt", "cmake"},
           Row{"notes.txt", "document"},
           Row{"main.rs", "rust"},
           Row{"app.test.ts", "test-ts"},
           Row{"types.d.ts", "typescript-def"},
           Row{"index.ts", "typescript"},
           Row{"archive.tar.gz", "zip"},
           Row{".env", "tune"},
           Row{".env.local", "tune"},
           Row{".gitignore", "git"},
           Row{"fix.patch", "git"},
           Row{"photo.JPEG", "image"},
           Row{"Makefile", "makefile"},
           Row{"Cargo.lock", "lock"},
           Row{"yarn.lock", "yarn"},
           Row{"Button.spec.tsx", "test-jsx"},
           Row{"LICENSE", "license"},
           Row{"no_dot_here", "file"},
           Row{"ends.with.dot.", "file"},
           Row{"", "file"},
       })
    EXPECT_EQ(file(row.name), row.icon) << row.name;
}

TEST(FileIcons, FolderLookUp) {
  EXPECT_EQ(folder("Tests", false), "folder-test");
  EXPECT_EQ(folder("Tests", true), "folder-test-open");
  EXPECT_EQ(folder("src", false), "folder-src");
  EXPECT_EQ(folder(".github", true), "folder-github-open");
  EXPECT_EQ(folder("node_modules", false), "folder-node");
  EXPECT_EQ(folder("whatever", false), "folder");
  EXPECT_EQ(folder("whatever", true), "folder-open");
}

TEST(FileIcons, EmbeddedSetAndPaths) {
  auto all = names();
  // A fixed count, to be changed together with the embedded set.
  EXPECT_EQ(all.size(), 270u);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  for (std::string_view required : {"file", "folder", "folder-open", "rust", "folder-test-open"})
    EXPECT_TRUE(is_known(required)) << required;
  EXPECT_EQ(name_of_path("icons/material/rust.svg"), "rust");
  EXPECT_EQ(name_of_path("icons/material/folder-open.svg"), "folder-open");
  // Each path breaks one condition: an empty name, a capital letter, the wrong folder, another
  // extension, or a well-formed name that is not in the set.
  for (std::string_view none :
       {"icons/material/.svg", "icons/material/Rust.svg", "icons/unknown.svg",
        "icons/material/rust.png", "icons/material/nothing.svg", "icons/rust.svg"})
    EXPECT_FALSE(name_of_path(none)) << none;
}

}  // namespace
}  // namespace quorvel::file_icons
