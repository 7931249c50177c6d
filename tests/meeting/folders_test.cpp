/*
 * Checks how meeting folders are named, created, renamed, archived, trashed and listed, using real
 * files in a temporary home. A meeting is a folder with a notes.md in it, and archived ones lie
 * one level deeper, under "Archived". The fixture writes such folders, and the tests compare the
 * resulting paths and the exact error texts.
 */
#include "meeting/folders.h"

#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quorvel::meeting {
namespace {

namespace fs = std::filesystem;

// Compared word for word in several tests, so a change in the wording has to be made here as well.
constexpr const char* kSlashes = "Use a name without slashes, colons or a leading dot.";
constexpr const char* kReserved = "Archived is reserved for the meeting archive.";

TEST(MeetingFolders, ValidateName) {
  // A null error marks a valid name. "Archived notes" passes because only the whole word is
  // reserved, in whatever case. The name with a zero byte needs its explicit length of 3: as a
  // plain literal it would end at that byte and become the valid name "a".
  const std::pair<std::string, const char*> cases[] = {
      {"Standup", nullptr},    {"Archived notes", nullptr},
      {"a.b", nullptr},        {"", kSlashes},
      {"a/b", kSlashes},       {":x", kSlashes},
      {".hidden", kSlashes},   {std::string("a\0b", 3), kSlashes},
      {"ARCHIVED", kReserved}, {"archived", kReserved},
      {"ArChIvEd", kReserved},
  };
  for (const auto& [name, error] : cases) {
    const auto valid = validate_name(name);
    if (error) {
      ASSERT_FALSE(valid) << name;
      EXPECT_EQ(valid.error().text(), error) << name;
    } else {
      EXPECT_TRUE(valid) << name;
    }
  }
}

class MeetingFoldersTest : public testing::TempHomeTest {
 protected:
  fs::path meetings() const { return temp.home() / "Meetings"; }

  // Writing the notes file is what turns the folder into a meeting; the folder's path is returned
  // for the calls under test.
  fs::path meeting(const std::string& name, std::string notes = "# Meeting\n") const {
    testing::write_file(meetings() / name / "notes.md", notes);
    return meetings() / name;
  }
};

TEST_F(MeetingFoldersTest, ReserveCountsUpWithinAMinuteAndNamesAreTrimmedAndChecked) {
  // The 41 seconds don't show in the name, so three calls with the same start collide and count
  // up: no suffix, then 2, then 3. The time is written 09.30 because a name may not hold colons.
  const LocalTime start{2025, 3, 5, 9, 30, 41};
  for (const char* name :
       {"2025-03-05 09.30 Meeting", "2025-03-05 09.30 Meeting 2", "2025-03-05 09.30 Meeting 3"}) {
    const auto folder = reserve(meetings(), start);
    ASSERT_TRUE(folder) << folder.error().text();
    EXPECT_EQ(*folder, meetings() / name);
    EXPECT_TRUE(fs::is_directory(*folder));
    EXPECT_TRUE(fs::is_empty(*folder));
  }
  // Spaces are trimmed before the folder is made, so the second "Standup" meets the first and
  // becomes "Standup 2".
  EXPECT_EQ(reserve_named(meetings(), "  Standup  ").value(), meetings() / "Standup");
  EXPECT_EQ(reserve_named(meetings(), "Standup").value(), meetings() / "Standup 2");
  // The check comes after trimming: " .x" is refused for its leading dot although it starts with a
  // space.
  EXPECT_EQ(reserve_named(meetings(), " .x").error().text(), kSlashes);
  EXPECT_EQ(reserve_named(meetings(), "Archived").error().text(), kReserved);

  // A plain file in the place of the parent folder makes creating the new folder fail.
  testing::write_file(temp.home() / "file", "");
  const auto blocked = reserve_named(temp.home() / "file", "x");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "Couldn't create " + (temp.home() / "file").string());
}

TEST_F(MeetingFoldersTest, RenameArchiveAndUnarchiveNeverReplaceAMeeting) {
  const fs::path a = meeting("A"), b = meeting("B");
  // Renaming to the current name succeeds; a meeting doesn't collide with itself.
  EXPECT_EQ(meeting::rename(a, "A").value(), a);
  // The new name is trimmed before the comparison, so " B " runs into B.
  EXPECT_EQ(meeting::rename(a, " B ").error().text(), "Another meeting is called B.");
  EXPECT_EQ(meeting::rename(a, "a/b").error().text(), kSlashes);
  const fs::path c = meeting::rename(a, "  C").value();
  EXPECT_EQ(c, meetings() / "C");
  EXPECT_TRUE(fs::exists(c / "notes.md"));

  const fs::path archived = archive(c).value();
  EXPECT_EQ(archived, meetings() / "Archived" / "C");
  // Renamed in the archive, it stays there.
  const fs::path renamed = meeting::rename(archived, "D").value();
  EXPECT_EQ(renamed, meetings() / "Archived" / "D");
  // With a D on each side of the archive, moving either one across would replace the other, so
  // both directions must fail. Once the outer D is removed, the archived one can come back.
  meeting("D");
  EXPECT_EQ(archive(meetings() / "D").error().text(), "Another meeting is called D.");
  EXPECT_EQ(unarchive(renamed).error().text(), "Another meeting is called D.");
  fs::remove_all(meetings() / "D");
  EXPECT_EQ(unarchive(renamed).value(), meetings() / "D");
  EXPECT_TRUE(fs::exists(meetings() / "D" / "notes.md"));

  EXPECT_EQ(move_meeting(b, meetings() / "D").error().text(), "Another meeting is called D.");
  // These relative paths end too early: "B" has no parent folder in it, and "Archived/B" has none
  // above the archive.
  EXPECT_EQ(archive("B").error().text(), "Couldn't archive B.");
  EXPECT_EQ(unarchive("Archived/B").error().text(), "Couldn't unarchive Archived/B.");
  const auto gone = move_meeting(meetings() / "gone", meetings() / "E");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "Couldn't move " + (meetings() / "gone").string());

  // A notes.md makes "Archived" a meeting itself. Archiving has to stop then, or B would be moved
  // inside another meeting.
  meeting("Archived");
  EXPECT_EQ(archive(b).error().text(),
            "A meeting is called Archived. Rename it to archive meetings.");
}

TEST_F(MeetingFoldersTest, TrashMovesTheMeetingIntoTheUsersTrash) {
  const fs::path folder = meeting("2025-03-05 09.30 Meeting");
  // The trash is expected under the temporary data folder, where the `files` subfolder holds what
  // was trashed under its own name.
  const auto trashed = trash(folder);
  ASSERT_TRUE(trashed) << trashed.error().text();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(
      fs::exists(temp.data() / "Trash" / "files" / "2025-03-05 09.30 Meeting" / "notes.md"));
}

TEST_F(MeetingFoldersTest, TrashReportsTheToolsErrorsAndAMissingTool) {
  const fs::path bin = temp.home() / "bin";
  testing::write_file(bin / "gio", "#!/bin/sh\necho '  no trash here  ' >&2\nexit 0\n");
  fs::permissions(bin / "gio", fs::perms::owner_all);
  const fs::path folder = meeting("Kept");
  const auto kept = trash(folder, bin.string());
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().text(),
            "Couldn't move " + folder.string() + " to the Trash. no trash here");
  EXPECT_TRUE(fs::exists(folder / "notes.md"));

  // The search folder doesn't exist, so no tool can be found.
  const auto missing = trash(folder, (temp.home() / "empty").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Couldn't move the meeting to the Trash");
}

TEST_F(MeetingFoldersTest, SavedInReadsTheHeaderOfEachMeeting) {
  // The preview takes the first four lines with content under "My notes", trimmed, without the
  // bold marks and without the "_No notes._" placeholder, which gives "one two three four". The
  // start time under "Transcript" must not replace the one in the header.
  meeting("Six lines",
          "# Meeting, 5 Mar 2025, 09:30\n\n- Started: 2025-03-05 09:30\n- Length: 42 min\n\n"
          "## My notes\n\none\n\n  two  \n_No notes._\nthree\n**four**\nfive\nsix\n\n"
          "## Transcript\n\n- Started: 2030-01-01 00:00\n");
  // The next three lengths probe the number: a missing one and "4 2" give no length, while "+7" is
  // read as 7.
  meeting("No notes", "- Started: 2025-03-06 10:00\n- Length: min\n## My notes\n\n_No notes._\n");
  meeting("Spaced length", "- Started: 2025-03-04 10:00\n- Length: 4 2 min\n");
  meeting("Plus length", "- Started: 2025-03-04 10:00\n- Length: +7 min\n");
  // The preview ends at the next heading, so "x" stays out of it.
  meeting("Unreadable", "- Started: yesterday at ten\n## My notes\nsecond section\n## Other\nx\n");
  // A folder without notes.md and a loose file aren't meetings. An enhanced.md counts only as a
  // file, so the folder of that name leaves "Six lines" not enhanced.
  testing::write_file(meetings() / "Not a meeting" / "other.md", "");
  testing::write_file(meetings() / "corrections.txt", "");
  testing::write_file(meetings() / "No notes" / "enhanced.md", "");
  fs::create_directories(meetings() / "Six lines" / "enhanced.md");
  fs::create_directories(meetings() / "Archived");

  const auto saved = saved_in(meetings(), false);
  std::vector<std::string> names;
  for (const auto& s : saved)
    names.push_back(s.name);
  // The unreadable start falls back to the notes' creation time: now, so newest.
  EXPECT_EQ(names, (std::vector<std::string>{"Unreadable", "No notes", "Six lines", "Plus length",
                                             "Spaced length"}));
  // The indexes below rely on the order just checked: newest first, and by name for the two
  // meetings that start at the same time.
  const auto& six = saved[2];
  EXPECT_EQ(six.preview, "one two three four");
  EXPECT_EQ(six.length, 42u);
  EXPECT_EQ(six.time, (LocalTime{2025, 3, 5, 9, 30, 0}));
  EXPECT_FALSE(six.enhanced);
  EXPECT_EQ(saved[1].preview, "");
  EXPECT_EQ(saved[1].length, std::nullopt);
  EXPECT_TRUE(saved[1].enhanced);
  EXPECT_EQ(saved[3].length, 7u);
  EXPECT_EQ(saved[4].length, std::nullopt);
  EXPECT_EQ(saved[0].preview, "second section");
  // Comes from the file's creation time, so it needs a machine clock set to 2026 or later.
  EXPECT_GE(saved[0].time.year, 2026);
  EXPECT_FALSE(saved[0].archived);

  EXPECT_TRUE(saved_in(meetings() / "missing", false).empty());
}

TEST_F(MeetingFoldersTest, ListGivesTheMeetingsThenTheArchive) {
  meeting("Old", "- Started: 2020-01-01 10:00\n");
  meeting("New", "- Started: 2024-01-01 10:00\n");
  testing::write_file(meetings() / "Archived" / "Older" / "notes.md",
                      "- Started: 2019-01-01 10:00\n");
  testing::write_file(meetings() / "Archived" / "Newest" / "notes.md",
                      "- Started: 2025-01-01 10:00\n");
  // Each part is sorted newest first on its own: "Newest" from 2025 still comes after "Old" from
  // 2020, because the archive follows the meetings.
  std::vector<std::pair<std::string, bool>> listed;
  for (const auto& s : list(meetings()))
    listed.emplace_back(s.name, s.archived);
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, bool>>{
                        {"New", false}, {"Old", false}, {"Newest", true}, {"Older", true}}));
}

TEST_F(MeetingFoldersTest, ScreenshotsOpenOnlyFromTheMeetingsScreenshotsFolder) {
  const fs::path m = meeting("M");
  EXPECT_FALSE(has_screenshots(m));
  fs::create_directories(m / "screenshots");
  // An empty screenshots folder counts as having none.
  EXPECT_FALSE(has_screenshots(m));
  testing::write_file(m / "screenshots" / "00.00.01.jpg", "x");
  testing::write_file(m / "screenshots" / "notes.txt", "x");
  fs::create_directories(m / "screenshots" / "folder.png");
  testing::write_file(m / "secret.png", "x");
  // The link lies inside the folder but its target lies outside, so a check of the path's text
  // alone would let it through.
  fs::create_symlink(m / "secret.png", m / "screenshots" / "link.png");
  EXPECT_TRUE(has_screenshots(m));

  EXPECT_EQ(openable_screenshot(m / "screenshots" / "00.00.01.jpg", m),
            fs::canonical(m / "screenshots" / "00.00.01.jpg"));
  // Dots in the path are fine as long as it ends up inside the folder, and the result is the
  // resolved path.
  EXPECT_EQ(openable_screenshot(m / "screenshots" / ".." / "screenshots" / "00.00.01.jpg", m),
            fs::canonical(m / "screenshots" / "00.00.01.jpg"));
  // One case for each reason to refuse: a link leading out, dots leading out, a folder with a
  // picture's name, a file that isn't a picture, and a missing file.
  for (const fs::path& refused :
       {m / "screenshots" / "link.png", m / "screenshots" / ".." / "secret.png",
        m / "screenshots" / "folder.png", m / "screenshots" / "notes.txt",
        m / "screenshots" / "missing.jpg"})
    EXPECT_EQ(openable_screenshot(refused, m), std::nullopt) << refused;

  // The case of the extension doesn't matter. ".png" is refused because a leading dot starts a
  // name, not an extension, and the last entry ends in a byte that isn't valid UTF-8.
  const std::pair<const char*, bool> pictures[] = {
      {"SHOT.JPG", true}, {"a.png", true},        {"b.jpeg", true}, {"a.gif", false},
      {"a.heic", false},  {"noextension", false}, {".png", false},  {"a.\xff", false}};
  for (const auto& [name, picture] : pictures)
    EXPECT_EQ(is_picture(name), picture) << name;
}

TEST_F(MeetingFoldersTest, AppNameIsTheInstalledCopysFolderName) {
  // Without an Info.json beside the bin folder the default name is used; with one, the name is
  // that of the folder holding both.
  EXPECT_EQ(app_name(temp.home() / "build" / "bin" / "quorvel"), "Quorvel");
  testing::write_file(temp.home() / "Quorvel Beta" / "Info.json", "{}");
  EXPECT_EQ(app_name(temp.home() / "Quorvel Beta" / "bin" / "quorvel"), "Quorvel Beta");
}

}  // namespace
}  // namespace quorvel::meeting
