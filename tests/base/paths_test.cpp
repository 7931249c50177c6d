/*
 * Checks two ways of relating paths: equality by components as they are written, and containment
 * with links followed.
 */
#include "base/paths.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quorvel {
namespace {

TEST(SamePath, ComparesComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Doubled slashes, `.` and a trailing slash do not count, but `..` stays a component: if `/usr`
  // were a link, `/usr/../bin` could be another folder than `/bin`.
  const Case cases[] = {
      {"/usr/bin", "/usr/bin/", true},       {"/usr//bin", "/usr/bin", true},
      {"/usr/./bin", "/usr/bin", true},      {"//usr/bin", "/usr/bin", true},
      {"/usr/bin", "/usr/sbin", false},      {"/usr/../bin", "/bin", false},
      {"relative/x", "relative/./x/", true}, {"/a", "a", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(IsWithin, FollowsLinksAndRefusesEscapes) {
  testing::TempHome temp;
  const auto inside = temp.home() / "data" / "file.png";
  testing::write_file(inside, "x");
  std::filesystem::create_directory_symlink(temp.home() / "data", temp.home() / "link");
  EXPECT_TRUE(is_within(inside, temp.home() / "data"));
  EXPECT_TRUE(is_within(temp.home() / "link" / "file.png", temp.home() / "data"));
  // Begins with the folder's own components, then climbs out of it.
  EXPECT_FALSE(is_within(temp.home() / "data" / ".." / "other", temp.home() / "data"));
  // A plain string comparison would accept this one, since `database` starts with `data`.
  EXPECT_FALSE(is_within(temp.home() / "database", temp.home() / "data"));
}

}  // namespace
}  // namespace quorvel
