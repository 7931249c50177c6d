/*
 * Checks the file helpers on a real temporary home: atomic writes, removal of stale temporary
 * files, setting a file aside, and private folders. Several tests count directory entries to show
 * that no temporary file stays behind. The cleanup test depends on the name shape that
 * `temporary_beside` produces, and varies shape, age, kind and place one by one to show that each
 * of them can spare an entry.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "base/folders.h"
#include "support/temp_home.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class Files : public testing::TempHomeTest {};

std::size_t entries(const fs::path& folder) {
  // Hidden names are counted too, which is what reveals a leftover `.tmp` file; subfolders count
  // as one entry each.
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST_F(Files, AtomicWriteReplacesWholeAndOwnerOnly) {
  const auto target = temp.home() / "workspace.json";
  // Longer than the new content, so an overwrite in place without truncation would leave a tail.
  write_file(target, "old content that is longer");
  ASSERT_TRUE(atomic_write(target, "{}"));
  EXPECT_EQ(read_file(target), "{}");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Only the target is left behind: the temporary file was renamed, not copied.
  EXPECT_EQ(entries(temp.home()), 2u);  // run/ and the target
}

TEST_F(Files, FailedWriteLeavesTheOldTarget) {
  // The parent folder does not exist, so the temporary file beside the target cannot be created
  // either.
  const auto target = temp.home() / "missing-folder" / "file.json";
  auto written = atomic_write(target, "x");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().text().find("Could not create"), std::string::npos);

  // A target that is a folder cannot be renamed over: the temporary file is removed.
  const auto folder_target = temp.home() / "folder";
  fs::create_directories(folder_target / "inner");
  ASSERT_FALSE(atomic_write(folder_target, "x"));
  EXPECT_TRUE(fs::is_directory(folder_target / "inner"));
  // These are `run/` and `folder`, with no temporary file next to them.
  EXPECT_EQ(entries(temp.home()), 2u);
}

TEST_F(Files, TemporaryNameShape) {
  auto name = temporary_beside(temp.home() / "a.json").filename().string();
  // Four characters of `.tmp` and six letters or digits make ten.
  ASSERT_EQ(name.size(), 10u);
  EXPECT_TRUE(name.starts_with(".tmp"));
  for (char c : name.substr(4))
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
}

TEST_F(Files, StaleTemporariesOfInterruptedWritesAreRemoved) {
  const fs::path data = temp.home() / "data";
  const fs::path outside = temp.home() / "outside";
  // A recent file may belong to a write still under way, so the cases need an age that rules this
  // out.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  struct Case {
    fs::path path;
    bool goes;
  };
  const Case cases[] = {
      {data / ".tmpAb12Z9", true},
      {data / "transcripts" / ".tmpzzzzzz", true},
      {data / "workspaces" / "3" / "memory" / ".tmp000000", true},
      {data / ".tmpAb12Z", false},    // five characters
      {data / ".tmpAb12Z99", false},  // seven
      {data / ".tmpAb-2Z9", false},   // not a letter or digit
      {data / "x.tmpAb12Z9", false},  // another name
      {data / "workspace.json", false},
      {outside / ".tmpAb12Z9", false},  // not inside the folder
  };
  for (const Case& c : cases) {
    write_file(c.path, "partial");
    // Set after the write, which would otherwise move the time back to now.
    fs::last_write_time(c.path, old);
  }
  // The shape fits, as `young1` has six characters, so its recent time is what spares it.
  write_file(data / ".tmpyoung1", "a write still under way");
  fs::create_directories(data / ".tmpfolder");
  // Name and age both fit here; being a folder is what keeps it.
  fs::last_write_time(data / ".tmpfolder", old);
  // A link is not followed out of the folder, nor removed.
  fs::create_directory_symlink(outside, data / "linked");
  // The name fits and the file it points to is old, so judging the link by its target would make
  // it look stale.
  fs::create_symlink(outside / ".tmpAb12Z9", data / ".tmplink01");

  // The three cases marked `true`, one at the top and two in nested folders.
  EXPECT_EQ(remove_stale_temporaries(data), 3u);
  for (const Case& c : cases)
    EXPECT_EQ(fs::exists(c.path), !c.goes) << c.path;
  EXPECT_TRUE(fs::exists(data / ".tmpyoung1"));
  EXPECT_TRUE(fs::is_directory(data / ".tmpfolder"));
  EXPECT_TRUE(fs::is_symlink(data / ".tmplink01"));
  EXPECT_EQ(remove_stale_temporaries(temp.home() / "missing"), 0u);
}

TEST_F(Files, SetAsideKeepsTheBytesBesideTheFile) {
  const auto file = temp.home() / "settings.json";
  // The repeated key could be lost if the content were parsed and written again, so equal text
  // shows that the bytes were kept.
  write_file(file, "{\"theme\": 1, \"theme\": 2}");
  auto kept = set_aside(file);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(kept->parent_path(), file.parent_path());
  EXPECT_TRUE(kept->filename().string().starts_with("settings.json.unreadable-"));
  EXPECT_EQ(read_file(*kept), "{\"theme\": 1, \"theme\": 2}");

  // A second file of the same name must get another name, or it would overwrite the first one
  // kept.
  write_file(file, "second");
  auto again = set_aside(file);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *kept);
  EXPECT_EQ(read_file(*kept), "{\"theme\": 1, \"theme\": 2}");
}

TEST_F(Files, PrivateFolderAndDataFolder) {
  auto data = folders::quorvel_data();
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, temp.home() / "data" / "Quorvel");
  ASSERT_TRUE(create_private_folder(*data / "transcripts"));
  struct stat info {};
  // The mode is read from the parent of `transcripts`, so the folder above the requested one has
  // to be private too.
  ASSERT_EQ(::stat((*data).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  // The XDG rules ignore a relative path, so the default under the home applies.
  EXPECT_EQ(*folders::data_home(), temp.home() / ".local/share");
}

}  // namespace
}  // namespace quorvel
