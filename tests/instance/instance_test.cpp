/*
 * Checks the lock that lets one instance at a time own the data folder; an error and a lock held
 * elsewhere are separate results.
 */
#include "instance/instance.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quorvel::instance {
namespace {

class Claim : public testing::TempHomeTest {};

TEST_F(Claim, SecondClaimFindsTheLockHeldUntilReleased) {
  const auto folder = temp.quorvel_data();
  auto first = claim(folder);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->has_value());
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // The same process asks again and is refused, so the lock belongs to the open file, not to the
  // process.
  auto second = claim(folder);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->has_value());

  first->reset();  // closing the file releases the lock; the file itself stays
  EXPECT_TRUE(std::filesystem::exists(folder / "instance.lock"));
  auto third = claim(folder);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->has_value());
}

TEST_F(Claim, UnusableFolderIsAnError) {
  // A plain file stands where the parent folder should be.
  testing::write_file(temp.home() / "file", "x");
  EXPECT_FALSE(claim(temp.home() / "file" / "Quorvel"));
}

}  // namespace
}  // namespace quorvel::instance
