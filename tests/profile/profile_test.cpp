/*
 * Checks how a profile yields initials and how its name and photo are stored in profile.json. The
 * disk tests run on the ProfileFile fixture, which hands Profile::save a fake image import, so no
 * real picture is decoded and the calls can be counted. Steps inside a test build on one another,
 * since each save starts from the files the previous one left.
 */
#include "profile/profile.h"

#include <sys/stat.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quorvel::profile {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

TEST(Profile, Initials) {
  // The first letters of the first two words are used, so "byron" is ignored. Uppercasing may
  // lengthen a letter: ß gives SS, and the ligature gives FF before the X of the second word. The
  // ß literal is split because the e of "eta" would otherwise be read as another digit of the hex
  // escape.
  const std::pair<std::string, std::string> cases[] = {
      {"ada lovelace byron", "AL"},
      {"mary ann smith", "MA"},
      {"  x  ", "X"},
      {"\xC3\xA9mile", "\xC3\x89"},  // émile: É
      {"\xC3\x9F"
       "eta",
       "SS"},                     // ßeta
      {"\xEF\xAC\x80 x", "FFX"},  // the ligature ﬀ
      {"\t\xE2\x80\x83", "?"},    // white space only, an em space among it
      {"", "?"},
  };
  for (const auto& [name, initials] : cases)
    EXPECT_EQ((Profile{name, std::nullopt}.initials()), initials) << name;
}

class ProfileFile : public testing::TempHomeTest {
 protected:
  fs::path data() const { return temp.quorvel_data(); }

  // Stands in for the image import: records its calls and writes a marker.
  ImageImport import = [this](const fs::path& source, const fs::path& target, int bound) {
    imports.push_back(source);
    // Pins the size bound that save passes on; a mismatch fails the test but lets the import
    // finish.
    EXPECT_EQ(bound, 256);
    write_file(target, "png of " + source.string());
    return Result<>{};
  };
  // The lambda above reaches this list through this. It is declared later, which works because the
  // lambda runs only once a test body calls save.
  std::vector<fs::path> imports;
};

TEST_F(ProfileFile, LoadReadsTheStoredRecord) {
  auto empty = Profile::load();
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(*empty, Profile{});
  EXPECT_EQ(empty->initials(), "?");

  // The unknown key is skipped, and the absent image reads as no photo.
  write_file(data() / "profile.json", R"({"name": "Ada", "colour": 3})");
  auto named = Profile::load();
  ASSERT_TRUE(named) << named.error().text();
  EXPECT_EQ(*named, (Profile{"Ada", std::nullopt}));
}

TEST_F(ProfileFile, UnreadableProfileIsSetAside) {
  // Unlike image, name is required, so a record without it fails at its closing brace, column 26.
  const std::string bad = R"({"image": "/x/avatar.png"})";
  write_file(data() / "profile.json", bad);
  auto refused = Profile::load();
  ASSERT_FALSE(refused);
  const std::string text = refused.error().text();
  const std::string prefix =
      "missing field `name` at line 1 column 26 (the unreadable file was kept as ";
  ASSERT_EQ(text.substr(0, prefix.size()), prefix) << text;
  // Cuts the path out of the message; the extra 1 drops the closing parenthesis.
  const fs::path kept = text.substr(prefix.size(), text.size() - prefix.size() - 1);
  EXPECT_EQ(kept.parent_path(), data());
  EXPECT_EQ(read_file(kept), bad);
  // The file is moved away rather than copied, so the original name is free again.
  EXPECT_FALSE(fs::exists(data() / "profile.json"));
}

TEST_F(ProfileFile, SaveChecksTheName) {
  const std::string eighty(80, 'a');
  // Each é takes two bytes, giving 80 characters in 160 bytes. Accepting it shows that the limit
  // counts characters, not bytes.
  std::string eighty_wide;
  for (int i = 0; i < 80; ++i)
    eighty_wide += "\xC3\xA9";
  struct Case {
    std::string name;
    std::optional<std::string> failure;
  };
  const Case cases[] = {
      {"  Ada  ", std::nullopt},
      {eighty, std::nullopt},
      {eighty_wide, std::nullopt},
      {eighty + "a", "Use a name with at most 80 characters."},
      {" \t\n\xE3\x80\x80", "Enter your name to continue."},  // ideographic space too
  };
  for (const Case& c : cases) {
    auto saved = Profile::save(c.name, std::nullopt, import);
    if (c.failure) {
      ASSERT_FALSE(saved) << c.name;
      EXPECT_EQ(saved.error().text(), *c.failure);
    } else {
      ASSERT_TRUE(saved) << c.name << ": " << saved.error().text();
      // The name is trimmed before it is stored, and the returned record already holds the trimmed
      // form.
      EXPECT_EQ(saved->name, c.name == "  Ada  " ? "Ada" : c.name);
      EXPECT_EQ(Profile::load(), *saved);
    }
  }
}

TEST_F(ProfileFile, SaveStoresThePhoto) {
  const fs::path avatar = data() / "avatar.png";
  auto with_photo = Profile::save("Ada", fs::path("/pictures/me.jpg"), import);
  ASSERT_TRUE(with_photo) << with_photo.error().text();
  // The record points to the imported copy in the data folder, not to the picture the user chose.
  EXPECT_EQ(with_photo->image, avatar);
  EXPECT_EQ(imports, std::vector<fs::path>{"/pictures/me.jpg"});
  EXPECT_EQ(read_file(data() / "profile.json"),
            "{\n  \"name\": \"Ada\",\n  \"image\": \"" + avatar.string() + "\"\n}");
  struct stat info {};
  ::stat((data() / "profile.json").c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The stored photo is kept as it is, however the path is spelled.
  auto same = Profile::save("Ada", data() / "." / "avatar.png", import);
  ASSERT_TRUE(same);
  // The count stays at 1: the path with "." in it is recognised as the stored photo, so it is not
  // imported onto itself.
  EXPECT_EQ(imports.size(), 1u);

  // No photo: null in the file, the old picture stays on disk.
  auto without = Profile::save("Ada", std::nullopt, import);
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->image);
  EXPECT_EQ(read_file(data() / "profile.json"), "{\n  \"name\": \"Ada\",\n  \"image\": null\n}");
  EXPECT_TRUE(fs::exists(avatar));

  // A failed import leaves profile.json as it was.
  const ImageImport broken = [](const fs::path&, const fs::path&, int) -> Result<> {
    return fail("me.gif: unsupported image format");
  };
  auto refused = Profile::save("Grace", fs::path("/pictures/me.gif"), broken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "me.gif: unsupported image format");
  // Still the earlier name, so the import has to succeed before save writes the new record.
  EXPECT_EQ(Profile::load()->name, "Ada");
}

}  // namespace
}  // namespace quorvel::profile
